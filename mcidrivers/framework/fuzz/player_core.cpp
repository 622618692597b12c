// The streaming player's logic fed from outside: a clip's format and
// parameters as a server announces them, planned as the player does, then
// packets with any sequence numbers interleaved with the device finishing
// buffers, start requests and seeks.
#include "playerfakes.h"
#include "audioformat.h"
#include "fuzzinput.h"
#include "packetplan.h"
#include "playercore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input in(data, size);
    const auto format = mcifw::SourceFormat::parse(in.bytes(mcifw::kWaveFormatBytes));
    const auto clip = mcifw::parseClipParameters(in.bytes(mcifw::kClipParametersBytes));
    const auto options = in.number<std::uint8_t>();
    if (!format || !clip || !mcifw::clipParametersUsable(*clip, format->fields()))
        return 0;
    mcifw::PlanInputs inputs;
    inputs.source = format->fields();
    inputs.clip = *clip;
    inputs.latencySeconds = options & 7;
    inputs.totalBytes = in.number<std::uint16_t>();
    inputs.resampling = (options & 8) != 0;
    inputs.codecDecodedBytes = in.number<std::uint16_t>();
    const auto plan = mcifw::planPlayer(inputs);
    // Bounded so that one input runs in well under a millisecond.
    if (!plan || plan->decodedBytes > (1u << 14) || plan->waveBufferBytes > (1u << 14))
        return 0;

    mcifw::PlayerSetup setup;
    setup.plan = *plan;
    setup.source = format->fields();
    setup.samplesPerPacket = clip->samplesPerPacket;
    setup.musicCodecDriver = (options & 16) != 0;
    setup.live = (options & 32) != 0;
    fakes::Codec codec(plan->sourceBufferBytes, plan->decodedBytes);
    fakes::Ring ring(static_cast<int>(plan->bufferCount), plan->waveBufferBytes);
    fakes::Reports reports;
    mcifw::PlayerCore core(setup, codec, ring, reports);
    core.begin();
    for (int steps = 0; !in.empty() && core.isOpen() && steps < 2000; ++steps) {
        switch (in.number<std::uint8_t>() % 6) {
        case 0:
        case 1: {
            const auto sequence = in.number<std::uint16_t>();
            const auto payload = in.bytes(in.number<std::uint16_t>() % (std::size_t{plan->packetBytes} + 2));
            core.packetIn(payload, sequence);
            break;
        }
        case 2:
            core.feed();
            break;
        case 3:
            ring.playOne(core);
            break;
        case 4:
            if (core.requestStart())
                core.onStart();
            break;
        default:
            core.setPosition(in.number<std::uint32_t>());
            break;
        }
        fuzzing::require(!codec.overrun);
    }
    core.close();
    return 0;
}
