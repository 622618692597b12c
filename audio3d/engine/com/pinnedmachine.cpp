// The test build of the library identifies the processor the test pinned,
// and runs the vector form the test named (the whole process: the engine's
// kernels and the transforms).
#include "cpuprobe_x86.h"
#include "pinnedcpu.h"
#include "pinnedvectorform.h"

namespace ambio::com {

CpuQueries& ProcessCpu()
{
    static pinned::PinnedCpu cpu(pinned::Current());
    // A form this processor cannot run, or none named, leaves the widest:
    // the test program skips such a run itself.
    static const bool pinnedForm =
        vdxUseVectorForm(pinned::NamedVectorForm().value_or(VdxVectorForm::Automatic));
    static_cast<void>(pinnedForm);
    return cpu;
}

}  // namespace ambio::com
