// Developer tool behind train-pitch-taps and make-speech: resamples synthesised
// speech to 8 kHz, and trains the two pitch-tap codebooks on such speech by
// running the encoder over it and refining the tables in closed loop.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "encoder.h"
#include "pitchtaps.h"

namespace {

using kv62::PitchTapEntry;
using kv62::PitchTapTable;
using Taps = std::array<double, 3>;

// ---- speech files -------------------------------------------------------

std::vector<uint8_t> readFile(const char* path)
{
    // A file that can't be opened yields an empty vector, which readWave rejects and trainCommand
    // takes as a clip without samples.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by
// 24 would overflow a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// 16-bit mono PCM of a RIFF wave file; false for anything else.
bool readWave(const std::vector<uint8_t>& f, std::vector<float>& samples, int& rate)
{
    // The chunks start after this 12-byte preamble. They are walked in file order until the first
    // data chunk that follows a format chunk; others are skipped.
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    for (std::size_t at = 12; at + 8 <= f.size();) {
        const uint32_t size = le32(f.data() + at + 4);
        const std::size_t body = at + 8;
        // A chunk may claim more bytes than the file has. Clamping to what is left keeps all reads
        // inside the buffer and lets a truncated recording yield the samples it does hold.
        const std::size_t available = std::min<std::size_t>(size, f.size() - body);
        if (std::memcmp(f.data() + at, "fmt ", 4) == 0 && available >= 16) {
            // Format code 1 is PCM; the other two fields are the channel count and the bits per
            // sample.
            if (le16(f.data() + body) != 1 || le16(f.data() + body + 2) != 1 || le16(f.data() + body + 14) != 16)
                return false;
            rate = static_cast<int>(le32(f.data() + body + 4));
            haveFormat = true;
        } else if (std::memcmp(f.data() + at, "data", 4) == 0 && haveFormat) {
            // An odd last byte can't form a sample and is dropped.
            for (std::size_t i = 0; i + 1 < available; i += 2)
                samples.push_back(static_cast<int16_t>(le16(f.data() + body + i)));
            return true;
        }
        // RIFF pads chunks of odd length to an even offset, and the size field doesn't count the
        // pad byte.
        at = body + available + (available & 1);
    }
    return false;
}

// Windowed-sinc conversion to 8 kHz with the band edge at 3.7 kHz.
std::vector<float> resampleTo8k(const std::vector<float>& x, int rate)
{
    constexpr double kOut = 8000.0, kCutoff = 3700.0;
    constexpr int kHalfWidth = 32;
    // Input samples per output sample: 2 for a 16 kHz file, so 1000 samples become 500. The cutoff
    // on the next line is in cycles per input sample, here 3700 / 16000 = 0.23125.
    const double step = rate / kOut;
    const double fc = kCutoff / rate;
    std::vector<float> y(static_cast<std::size_t>(x.size() / step));
    for (std::size_t m = 0; m < y.size(); ++m) {
        const double t = m * step;
        const long centre = static_cast<long>(t);
        double acc = 0.0;
        for (long k = centre - kHalfWidth; k <= centre + kHalfWidth; ++k) {
            // Samples beyond either end count as silence, so the output fades slightly at its
            // edges.
            if (k < 0 || k >= static_cast<long>(x.size()))
                continue;
            const double d = t - k;
            // At d = 0 the quotient would be 0 / 0; its limit is 2 * fc.
            const double sinc = d == 0.0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * d) / (std::numbers::pi * d);
            // The raised cosine reaches zero at a distance of 33, just outside the samples summed,
            // so the kernel ends without a step.
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * d / (kHalfWidth + 1));
            acc += x[k] * sinc * window;
        }
        y[m] = static_cast<float>(acc);
    }
    return y;
}

int resampleCommand(const char* in, const char* out, double peak)
{
    std::vector<float> samples;
    int rate = 0;
    if (!readWave(readFile(in), samples, rate) || rate <= 8000) {
        std::fprintf(stderr, "%s: not a 16-bit mono wave file above 8 kHz\n", in);
        return 1;
    }
    auto y = resampleTo8k(samples, rate);
    float maxAbs = 0.0f;
    for (float v : y)
        maxAbs = std::max(maxAbs, std::abs(v));
    // Scales the loudest sample to the given fraction of full scale, about 16384 for 0.5. An
    // all-zero signal keeps a gain of 1 to avoid dividing by zero, and the clamp below matters
    // once peak exceeds 1.
    const double gain = maxAbs > 0 ? peak * 32767.0 / maxAbs : 1.0;
    std::vector<int16_t> pcm(y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(std::clamp(y[i] * gain, -32768.0, 32767.0)));
    std::ofstream o(out, std::ios::binary);
    // Headerless samples in the machine's byte order, the form trainCommand copies straight back
    // into int16_t.
    o.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    return o ? 0 : 1;
}

// ---- training -----------------------------------------------------------

struct Sample {
    // In the order centroid reads them: 0 to 2 are the target's correlations with the three tap
    // signals, 3 to 5 the cross terms of taps 0-1, 1-2 and 0-2, and 6 to 8 the tap signals' own
    // energies.
    std::array<double, 9> corr;
    double energy;
};

// The training set of each table: what the pitch-tap search of every
// subframe saw.
struct Collector final : kv62::TapSearchObserver {
    // The encoder reports each search through observe, which files it by lag, because the two
    // tables are trained apart.
    std::vector<Sample> shortLags, longLags;
    void observe(const kv62::TapSearchSample& s) override
    {
        (s.lag < kv62::kLongLagFrom ? shortLags : longLags).push_back({s.correlations, s.targetEnergy});
    }
};

PitchTapEntry entryOf(const Taps& b) { return kv62::pitchTapEntry(b[0], b[1], b[2]); }

// The score is the energy an entry removes from the target, so the remaining error is energy minus
// score and the largest score is the best match.
double score(const PitchTapEntry& e, const Sample& s)
{
    double v = 0.0;
    for (int k = 0; k < 9; ++k)
        v += e[k] * s.corr[k];
    return v;
}

// Both vectors run in parallel and must grow together. A fixed entry competes for samples like the
// others, but its taps are never moved or split.
struct Codebook {
    std::vector<Taps> taps;
    std::vector<bool> fixed;
};

// Nearest entry (largest score) per sample; returns the total error.
double assign(const Codebook& book, const std::vector<Sample>& set, std::vector<int>& cell)
{
    // Taps are expanded once here rather than for each sample. The book must hold at least one
    // entry, since the search starts from entries[0].
    std::vector<PitchTapEntry> entries;
    for (const auto& b : book.taps)
        entries.push_back(entryOf(b));
    cell.assign(set.size(), 0);
    double error = 0.0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        double best = score(entries[0], set[i]);
        for (std::size_t e = 1; e < entries.size(); ++e) {
            const double v = score(entries[e], set[i]);
            // The strict comparison gives ties to the lowest index, which matches the initial cell
            // of 0.
            if (v > best) {
                best = v;
                cell[i] = static_cast<int>(e);
            }
        }
        error += set[i].energy - best;
    }
    return error;
}

// Taps that minimise the summed error of a cell: solve R b = c.
bool centroid(const std::vector<Sample>& set, const std::vector<int>& cell, int which, Taps& b)
{
    // Sums the correlations of the cell's samples into one 3x3 system, whose solution is the
    // least-squares optimum for all of them together.
    double r[3][3] = {}, c[3] = {};
    int count = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (cell[i] != which)
            continue;
        const auto& s = set[i].corr;
        c[0] += s[0], c[1] += s[1], c[2] += s[2];
        r[0][0] += s[6], r[1][1] += s[7], r[2][2] += s[8];
        r[0][1] += s[3], r[1][2] += s[4], r[0][2] += s[5];
        ++count;
    }
    // An empty cell leaves b untouched, so an entry nobody chose keeps its old taps and may win
    // samples in a later iteration.
    if (count == 0)
        return false;
    r[1][0] = r[0][1], r[2][1] = r[1][2], r[2][0] = r[0][2];
    // Strongly periodic speech makes the three tap signals nearly alike and R almost singular. The
    // small diagonal term keeps it solvable, and its constant part covers a cell of pure silence,
    // which then gets zero taps.
    const double ridge = 1e-6 * (r[0][0] + r[1][1] + r[2][2]) + 1e-12;
    for (int i = 0; i < 3; ++i)
        r[i][i] += ridge;
    auto det3 = [](double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double det = det3(r);
    // Written as a negation so that a NaN determinant is refused too.
    if (!(std::abs(det) > 0.0))
        return false;
    // Cramer's rule: tap k is the determinant with column k replaced by c, divided by that of R.
    for (int k = 0; k < 3; ++k) {
        double m[3][3];
        std::memcpy(m, r, sizeof m);
        for (int i = 0; i < 3; ++i)
            m[i][k] = c[i];
        b[k] = det3(m) / det;
    }
    // Keep the predictor tame: a summed tap magnitude above 1.5 only helps
    // onsets and makes concealment ring.
    const double sum = std::abs(b[0]) + std::abs(b[1]) + std::abs(b[2]);
    // Taps of 0.3, 1.5, 0.2 sum to 2.0 and are scaled by 0.75 to 0.225, 1.125, 0.15. A scaled
    // result is no longer the cell's optimum, so an iteration isn't certain to lower the total
    // error.
    if (sum > 1.5)
        for (double& v : b)
            v *= 1.5 / sum;
    return true;
}

// Alternates between assigning samples to entries and moving each free entry to its cell's
// centroid. The cells are settled before any entry moves, so the order of updates doesn't matter.
void lloyd(Codebook& book, const std::vector<Sample>& set, int iterations)
{
    std::vector<int> cell;
    for (int it = 0; it < iterations; ++it) {
        assign(book, set, cell);
        for (std::size_t e = 0; e < book.taps.size(); ++e)
            if (!book.fixed[e])
                centroid(set, cell, static_cast<int>(e), book.taps[e]);
    }
}

// Splits the free entry whose cell holds the most error.
void splitWorst(Codebook& book, const std::vector<Sample>& set)
{
    std::vector<int> cell;
    // The last step of lloyd moved the entries after assigning the samples, so the cells have to
    // be worked out afresh.
    assign(book, set, cell);
    std::vector<double> cellError(book.taps.size(), 0.0);
    std::vector<PitchTapEntry> entries;
    for (const auto& b : book.taps)
        entries.push_back(entryOf(b));
    for (std::size_t i = 0; i < set.size(); ++i)
        cellError[cell[i]] += set[i].energy - score(entries[cell[i]], set[i]);
    // At least one entry must be free, or worst stays -1 and is used as an index; growCodebook
    // sees to that by adding a free entry first.
    int worst = -1;
    for (std::size_t e = 0; e < book.taps.size(); ++e)
        if (!book.fixed[e] && (worst < 0 || cellError[e] > cellError[worst]))
            worst = static_cast<int>(e);
    Taps a = book.taps[worst], b = book.taps[worst];
    for (int k = 0; k < 3; ++k) {
        // The halves are pushed 5% apart each way, plus a shift of the centre tap that separates
        // them even when all taps are zero. A centre tap of 0.5 becomes 0.535 and 0.465.
        a[k] = a[k] * 1.05 + 0.01 * (k == 1);
        b[k] = b[k] * 0.95 - 0.01 * (k == 1);
    }
    // One half takes the old place and the other is appended, so the indices of existing entries
    // hold and the book grows by exactly one.
    book.taps[worst] = a;
    book.taps.push_back(b);
    book.fixed.push_back(false);
}

// Fixed rows: their first three values are given, the taps are half of them.
struct FixedRow {
    // The row in the finished table, which need not be the entry's place in a Codebook.
    int index;
    Taps taps;
};

// Fixed rows go in first, so that the free entries are trained only for what those rows serve
// poorly. Until tableOf puts them in their rows, they sit at the front of the book whatever their
// index.
Codebook growCodebook(const std::vector<Sample>& set, const std::vector<FixedRow>& fixedRows)
{
    Codebook book;
    for (const auto& f : fixedRows) {
        book.taps.push_back(f.taps);
        book.fixed.push_back(true);
    }
    book.taps.push_back({0.0, 0.5, 0.0});
    book.fixed.push_back(false);
    lloyd(book, set, 10);
    // Settling the book after each split lets the next one pick its cell by up-to-date errors.
    while (static_cast<int>(book.taps.size()) < kv62::kPitchTapEntries) {
        splitWorst(book, set);
        lloyd(book, set, 10);
    }
    return book;
}

// Fixed rows at their places, the trained ones between them by summed taps.
PitchTapTable tableOf(const Codebook& book, const std::vector<FixedRow>& fixedRows)
{
    std::vector<Taps> free;
    for (std::size_t e = 0; e < book.taps.size(); ++e)
        if (!book.fixed[e])
            free.push_back(book.taps[e]);
    // The summed taps approximate the gain for a slowly varying signal, so trained rows run from
    // weak to strong prediction.
    std::sort(free.begin(), free.end(), [](const Taps& a, const Taps& b) {
        return a[0] + a[1] + a[2] < b[0] + b[1] + b[2];
    });
    PitchTapTable table{};
    std::vector<bool> taken(kv62::kPitchTapEntries, false);
    for (const auto& f : fixedRows) {
        table[f.index] = entryOf(f.taps);
        taken[f.index] = true;
    }
    // The free entries must number exactly the rows left over; growCodebook and codebookOf both
    // deliver a full book, which guarantees it.
    std::size_t next = 0;
    for (int i = 0; i < kv62::kPitchTapEntries; ++i)
        if (!taken[i])
            table[i] = entryOf(free[next++]);
    return table;
}

// The way back from tableOf, so that a later pass resumes from the last table. Here an entry's
// index is its table row.
Codebook codebookOf(const PitchTapTable& table, const std::vector<FixedRow>& fixedRows)
{
    Codebook book;
    for (int i = 0; i < kv62::kPitchTapEntries; ++i) {
        const auto t = kv62::pitchTaps(table[i]);
        book.taps.push_back({t[0], t[1], t[2]});
        book.fixed.push_back(std::any_of(fixedRows.begin(), fixedRows.end(), [&](const FixedRow& f) { return f.index == i; }));
        // Fixed taps come from the list and not from the table entry, so repeated conversion can't
        // shift them.
        if (book.fixed.back())
            book.taps.back() = std::find_if(fixedRows.begin(), fixedRows.end(), [&](const FixedRow& f) { return f.index == i; })->taps;
    }
    return book;
}

// Written as halves because a table entry's first three values are twice its taps; the numerators
// are what appears in the table.
const std::vector<FixedRow> kShortFixed = {{0, {0.07691 / 2, 0.14471 / 2, 0.21131 / 2}}};
const std::vector<FixedRow> kLongFixed = {{0, {0.03019 / 2, 0.07816 / 2, 0.05989 / 2}},
                                          {31, {-0.33297 / 2, 1.75398 / 2, 0.35182 / 2}}};

// Untrained start: the fixed rows and single taps of rising gain.
PitchTapTable bootstrapTable(const std::vector<FixedRow>& fixedRows)
{
    Codebook book;
    for (int i = 0; i < kv62::kPitchTapEntries; ++i) {
        // The encoder needs tables before there are samples to train on. The centre tap alone
        // rises in even steps, from 0.05 in row 0 to 0.4 in row 10, and the fixed rows then
        // overwrite their places.
        book.taps.push_back({0.0, 0.05 + 0.035 * i, 0.0});
        book.fixed.push_back(false);
    }
    PitchTapTable table{};
    for (int i = 0; i < kv62::kPitchTapEntries; ++i)
        table[i] = entryOf(book.taps[i]);
    for (const auto& f : fixedRows)
        table[f.index] = entryOf(f.taps);
    return table;
}

// Runs the encoder only for what its tap searches report to the collector; each packet is
// overwritten by the next.
Collector encodeCorpus(const std::vector<std::vector<int16_t>>& corpus, const kv62::PitchTapCodebooks& books)
{
    Collector collector;
    std::array<uint8_t, kv62::kLongFrameBytes> packet{};
    for (const auto& clip : corpus) {
        // A new encoder for each clip keeps the end of one recording from influencing the start of
        // the next.
        kv62::Encoder encoder(books, &collector);
        // Only whole frames are encoded; a shorter remainder at the end of a clip is left out.
        for (std::size_t at = 0; at + kv62::kFrame <= clip.size(); at += kv62::kFrame)
            encoder.encodeFrame(std::span<const int16_t, kv62::kFrame>(clip.data() + at, kv62::kFrame), packet);
    }
    return collector;
}

// Prediction gain of a table over a set, in dB.
double predictionGain(const PitchTapTable& table, const std::vector<Sample>& set)
{
    // Energies are summed before the ratio is taken, so loud subframes weigh more than in a mean
    // of dB values. An energy of 100 with an error of 25 gives 6.02 dB; an empty set gives 0.
    double energy = 0.0, error = 0.0;
    for (const auto& s : set) {
        double best = score(table[0], s);
        for (const auto& e : table)
            best = std::max(best, score(e, s));
        energy += s.energy;
        error += s.energy - best;
    }
    return error > 0 ? 10.0 * std::log10(energy / error) : 0.0;
}

void writeTable(std::FILE* f, const PitchTapTable& table)
{
    for (const auto& e : table) {
        std::fprintf(f, "        {");
        for (int k = 0; k < 9; ++k)
            std::fprintf(f, "%s%.7gf", k ? ", " : "", e[k]);
        std::fprintf(f, "},\n");
    }
}

// A note as "// " lines of at most 100 columns.
void writeComment(std::FILE* f, const std::string& text)
{
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // The limit of 97 leaves room for the three characters of the prefix. Words are never
        // broken, so one longer than that gets an overlong line of its own.
        if (!line.empty() && line.size() + 1 + word.size() > 97) {
            std::fprintf(f, "// %s\n", line.c_str());
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    if (!line.empty())
        std::fprintf(f, "// %s\n", line.c_str());
}

int trainCommand(const char* out, const char* origin, int argc, char** files)
{
    std::vector<std::vector<int16_t>> corpus;
    std::size_t total = 0;
    for (int i = 0; i < argc; ++i) {
        const auto bytes = readFile(files[i]);
        // The files are headerless 16-bit samples, as resampleCommand writes them; an odd last
        // byte is ignored.
        std::vector<int16_t> clip(bytes.size() / 2);
        std::memcpy(clip.data(), bytes.data(), clip.size() * 2);
        total += clip.size();
        corpus.push_back(std::move(clip));
    }
    if (total == 0) {
        std::fprintf(stderr, "no speech to train on\n");
        return 1;
    }

    constexpr int kPasses = 6;
    kv62::PitchTapCodebooks books{bootstrapTable(kShortFixed), bootstrapTable(kLongFixed)};
    double shortGain = 0.0, longGain = 0.0;
    std::size_t shortCount = 0, longCount = 0;
    // The loop is closed: the tables influence what the encoder does, and so which samples the
    // next pass collects. Each pass therefore encodes the whole corpus again with the tables of
    // the pass before.
    for (int pass = 0; pass < kPasses; ++pass) {
        const Collector c = encodeCorpus(corpus, books);
        // The first pass grows a book from scratch, as the bootstrap table only served to get
        // samples. Later passes refine the previous table, which keeps what has been learnt.
        Codebook s = pass == 0 ? growCodebook(c.shortLags, kShortFixed) : codebookOf(books.shortLags, kShortFixed);
        Codebook l = pass == 0 ? growCodebook(c.longLags, kLongFixed) : codebookOf(books.longLags, kLongFixed);
        lloyd(s, c.shortLags, 20);
        lloyd(l, c.longLags, 20);
        books = {tableOf(s, kShortFixed), tableOf(l, kLongFixed)};
        // Measured with the new tables on samples gathered under the old ones. The values are
        // overwritten in each pass, so the generated note quotes the last.
        shortGain = predictionGain(books.shortLags, c.shortLags);
        longGain = predictionGain(books.longLags, c.longLags);
        shortCount = c.shortLags.size();
        longCount = c.longLags.size();
        std::fprintf(stderr, "pass %d: short lags %zu subframes %.2f dB, long lags %zu subframes %.2f dB\n", pass,
                     shortCount, shortGain, longCount, longGain);
    }

    char figures[1024];
    std::snprintf(figures, sizeof figures,
                  "; %zu clips, %.1f s at 8 kHz. The encoder ran over the corpus %d times; the first run, on "
                  "untrained single-tap tables, grew each table by splitting (LBG) from one entry, and every run "
                  "then refined it by 20 Lloyd iterations: each entry moves to the taps that minimise the weighted "
                  "error of the subframes that chose it, with the summed tap magnitude held to 1.5. Short-lag "
                  "entry 0 and long-lag entries 0 and 31 are fixed rows and were not trained; the trained entries "
                  "lie between them in order of summed taps. Prediction gain on the corpus in the last run: short "
                  "lags %.2f dB over %zu subframes, long lags %.2f dB over %zu subframes.",
                  corpus.size(), total / 8000.0, kPasses, shortGain, shortCount, longGain, longCount);
    // Opened only after training, so a run that stops for lack of speech leaves an existing table
    // file as it was.
    std::FILE* f = std::fopen(out, "w");
    if (!f)
        return 1;
    std::fprintf(f, "// Pitch-tap codebooks of the coder. Generated by speechcoder/tools/train-pitch-taps;\n"
                    "// rerun it rather than editing.\n");
    writeComment(f, "How they were made: " + std::string(origin) + figures);
    std::fprintf(f, "#include \"pitchtaps.h\"\n\nnamespace kv62 {\n\nconst PitchTapCodebooks kPitchTaps = {\n    {{\n");
    writeTable(f, books.shortLags);
    std::fprintf(f, "    }},\n    {{\n");
    writeTable(f, books.longLags);
    std::fprintf(f, "    }}};\n\n} // namespace kv62\n");
    // Buffered output may not reach the disk until the file is closed, so the result of fclose
    // decides the exit code.
    return std::fclose(f) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // PEAK is optional and defaults to half of full scale. Exit code 2 means wrong usage, while
    // the commands themselves return 1 on failure.
    if (argc >= 4 && std::strcmp(argv[1], "resample") == 0)
        return resampleCommand(argv[2], argv[3], argc >= 5 ? std::atof(argv[4]) : 0.5);
    // At least one clip is required; everything from argv[4] on is a clip path.
    if (argc >= 5 && std::strcmp(argv[1], "train") == 0)
        return trainCommand(argv[2], argv[3], argc - 4, argv + 4);
    std::fprintf(stderr,
                 "usage: taptrainer resample IN.wav OUT.raw [PEAK]\n"
                 "       taptrainer train OUT.cpp ORIGIN CLIP.raw...\n");
    return 2;
}
