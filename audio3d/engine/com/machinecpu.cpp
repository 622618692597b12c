// The shipped library identifies the processor it runs on.
#include "cpuprobe_x86.h"

namespace ambio::com {

CpuQueries& ProcessCpu()
{
    static X86Cpu cpu;
    return cpu;
}

}  // namespace ambio::com
