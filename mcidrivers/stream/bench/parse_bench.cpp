// Parsing what a server or a metafile hands the driver, at growing sizes:
// the INFO list (each item goes to the head of the list) and the keys of a
// profile section (each key once). Ten times the items should cost about
// ten times the work; the peers are the forms that cost a hundred times: a
// vector inserted at its front, and every key compared with every key kept.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytereader.h"
#include "infolist.h"
#include "profile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// N "ICMT" items of no data, as a reply of the kind carries them.
Bytes infoReply(std::int64_t items)
{
    Bytes data;
    for (std::int64_t i = 0; i < items; ++i) {
        const char item[8] = {'I', 'C', 'M', 'T', 0, 0, 0, 0};
        data.insert(data.end(), item, item + 8);
    }
    return data;
}

std::vector<mcistream::InfoItem> headInsertPeer(std::span<const std::uint8_t> data)
{
    std::vector<mcistream::InfoItem> items;
    mcifw::ByteReader in(data);
    while (in.remaining() >= 8) {
        const auto id = in.bytes(4);
        const std::uint32_t size = in.u32();
        const auto body = in.bytes(size);
        if (!in.ok())
            break;
        std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        text = text.substr(0, text.find('\0'));
        items.insert(items.begin(), mcistream::InfoItem{std::string(id.begin(), id.end()), std::string(text)});
        if (size & 1)
            in.bytes(in.remaining() > 0 ? 1 : 0);
    }
    return items;
}

void infoListOurs(benchmark::State& state)
{
    const Bytes data = infoReply(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(mcistream::parseInfoList(data));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void infoListPeer(benchmark::State& state)
{
    const Bytes data = infoReply(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(headInsertPeer(data));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A section of N distinct keys, each given twice in another case.
mcistream::ProfileText section(std::int64_t keys)
{
    std::string text = "[Timeline]\n";
    for (int pass = 0; pass < 2; ++pass)
        for (std::int64_t i = 0; i < keys / 2; ++i)
            text += (pass ? "K" : "k") + std::to_string(i) + "=http://x/\n";
    return mcistream::ProfileText::parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::string> pairwisePeer(const mcistream::ProfileText& profile)
{
    std::vector<std::string> out;
    for (const auto& e : profile.entries("Timeline"))  // already once each: the peer's work is its compares
        out.push_back(e.key);
    std::vector<std::string> kept;
    for (const std::string& key : out) {
        bool seen = false;
        for (const std::string& k : kept)
            seen = seen || mcistream::equalNoCase(k, key);
        if (!seen)
            kept.push_back(key);
    }
    return kept;
}

void keysOurs(benchmark::State& state)
{
    const auto profile = section(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(profile.keys("Timeline"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void keysPeer(benchmark::State& state)
{
    const auto profile = section(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(pairwisePeer(profile));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(infoListOurs)->Name("infolist/ours")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
// The peers' largest size takes seconds a run, and so runs once a repetition.
BENCHMARK(infoListPeer)->Name("infolist/peer-headinsert")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(keysOurs)->Name("profilekeys/ours")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(keysPeer)->Name("profilekeys/peer-pairwise")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
