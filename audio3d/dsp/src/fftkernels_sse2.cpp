// The FFT kernels on 4-float vectors: the forms every processor runs.
#include "fftkernels_impl.h"

const VdxFftKernelSet vdxFftKernelsSse2 = kernelSetOf<Narrow>();
