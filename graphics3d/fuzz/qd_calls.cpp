// The random call sequences of the model test (tests/callmodel.h), the
// fuzzer's input taken as the generator's choices: a sequence that breaks
// the model, leaks or faults is kept.
#include <cstdio>
#include <cstdlib>

#include "../tests/callmodel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    callmodel::InputChoices choices(data, size);
    const callmodel::Outcome out = callmodel::run(choices, 600);
    if (!out.failure.empty()) {
        std::fprintf(stderr, "%s at step %ld, after:\n%s", out.failure.c_str(), out.steps, out.recent.c_str());
        std::abort();
    }
    return 0;
}
