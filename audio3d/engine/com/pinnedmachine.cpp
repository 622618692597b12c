// The test build of the library identifies the processor the test pinned.
#include "cpuprobe_x86.h"
#include "pinnedcpu.h"

namespace ambio::com {

CpuQueries& ProcessCpu()
{
    static pinned::PinnedCpu cpu(pinned::Current());
    return cpu;
}

}  // namespace ambio::com
