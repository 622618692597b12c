// Which instruction-set form the vector kernels run: this library's
// transforms and the render engine's 16-bit kernels all ask here, so one
// choice (the processor's widest, or the form a test pinned) holds for all.
#pragma once

enum class VdxVectorForm { Automatic, Sse2, Avx2 };

// Whether this processor can execute a form. Avx2 means AVX2 with BMI2 and
// FMA, the instructions of the widest kernels.
bool vdxVectorFormRuns(VdxVectorForm form);
// Every kernel runs this form from now on (tests and benchmarks pin one);
// Automatic returns to the processor's widest. False, and no change, when
// the processor cannot run the form.
bool vdxUseVectorForm(VdxVectorForm form);
// Whether kernels on 256-bit vectors may run now: those of AVX2 and BMI2, or
// those that also need FMA. Unpinned, each asks for what it uses only.
bool vdxWideVectors(bool withFma);

// The lower-case names tests select forms by, and the instructions a form needs.
inline const char* vdxVectorFormName(VdxVectorForm form)
{
    return form == VdxVectorForm::Sse2 ? "sse2" : form == VdxVectorForm::Avx2 ? "avx2" : "automatic";
}
inline const char* vdxVectorFormNeeds(VdxVectorForm form)
{
    return form == VdxVectorForm::Avx2 ? "AVX2, BMI2 and FMA" : "SSE2";
}
