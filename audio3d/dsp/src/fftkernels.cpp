// Which kernel family the transforms run: the wide one where the vector
// form allows it (the processor's widest, unless a test pinned one).
#include "vdxinternal.h"
#include "vectorform.h"

const VdxFftKernelSet& vdxFftKernels()
{
    return vdxWideVectors(true) ? vdxFftKernelsAvx2 : vdxFftKernelsSse2;
}
