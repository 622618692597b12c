// Signal-processing library of the 3D-audio engine: one sticky status word,
// vector arithmetic, integer/float sample conversions and real FFTs with a
// packed half spectrum. Failures never come back as return values: they go
// to the status word and to the current error handler.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status: 0 is success, negative codes are errors. */
typedef int32_t VdxStatus;
enum {
    VDX_StatusOk = 0,
    VDX_StatusBacktrace = -1,
    VDX_StatusUnknownError = -2,
    VDX_StatusInternalError = -3,
    VDX_StatusOutOfMemory = -4,
    VDX_StatusBadArgument = -5,
    VDX_StatusUnsupported = -6,
    VDX_StatusNoConvergence = -7,
    VDX_StatusAutotrace = -8
};

/* Error modes of the default handler. */
enum {
    VDX_ErrorModeLeaf = 0,
    VDX_ErrorModeParent = 1,
    VDX_ErrorModeSilent = 2
};

/* Any of the texts may be null. The result goes back to the raiser. */
typedef int (*VdxErrorHandler)(VdxStatus status, const char* function, const char* message,
                               const char* file, int line);

typedef struct VdxComplex {
    float re;
    float im;
} VdxComplex;

/* FFT flags. The transforms read only the direction, VDX_PrepareOnly and
   VDX_NoScale; the other bits are known to vdxCheckFftFlags alone. */
enum {
    VDX_Forw = 0x1,
    VDX_Inv = 0x2,
    VDX_PrepareOnly = 0x4,
    VDX_NoScale = 0x8,
    VDX_NoBitRev = 0x10,
    VDX_InBitRev = 0x20,
    VDX_OutBitRev = 0x40,
    VDX_OutRCPack = 0x80,
    VDX_OutRCPerm = 0x100,
    VDX_InRCPack = 0x200,
    VDX_InRCPerm = 0x400
};

/* Conversion flags: exactly one rounding bit for float to integer. */
enum {
    VDX_Round = 0x80,
    VDX_Trunc = 0x100,
    VDX_Floor = 0x200,
    VDX_Ceil = 0x400,
    VDX_Unsigned = 0x800,
    VDX_Saturate = 0x1000,
    VDX_ReportRange = 0x2000
};

/* ---- Status, error module ---- */
VdxStatus vdxStatusGet(void);
void vdxStatusSet(VdxStatus status);
int vdxErrorModeGet(void);
void vdxErrorModeSet(int mode);
/* Returns the previous handler; null puts vdxReportBox back. */
VdxErrorHandler vdxHandlerSet(VdxErrorHandler handler);
int vdxRaiseError(VdxStatus status, const char* function, const char* message, const char* file,
                  int line);
const char* vdxStatusText(VdxStatus status);
int vdxReportBox(VdxStatus status, const char* function, const char* message, const char* file,
                 int line);
int vdxReportQuiet(VdxStatus status, const char* function, const char* message, const char* file,
                   int line);
const char* vdxVersionInfo(void);
struct VdxState;
struct VdxState* vdxGlobalState(void);

/* ---- Vector arithmetic (a destination may equal a source) ---- */
void vdxsbZero(float* dst, int n);
void vdxsbCopy(const float* src, float* dst, int n);
void vdxcbCopy(const VdxComplex* src, VdxComplex* dst, int n);
void vdxsbMpy1(float val, float* dst, int n);
void vdxsbAdd2(const float* src, float* dst, int n);
void vdxsbAdd3(const float* srcA, const float* srcB, float* dst, int n);
void vdxcbAdd3(const VdxComplex* srcA, const VdxComplex* srcB, VdxComplex* dst, int n);
void vdxcbMpy3(const VdxComplex* srcA, const VdxComplex* srcB, VdxComplex* dst, int n);
/* Sum of a[i] * b[i] without conjugation; ignores the sticky status. */
VdxComplex vdxcDotProd(const VdxComplex* a, const VdxComplex* b, int n);
void vdxcbPolarToCart(const float* mag, const float* phase, VdxComplex* dst, int len);
void vdxsbExp1(float* vec, int len);
/* dst (2n values) = src[0..n) followed by their conjugates in reverse order. */
void vdxcbConjExtend2(const VdxComplex* src, VdxComplex* dst, int n);

/* ---- Conversions (word sizes 8, 16, 32); both clear the status first ---- */
void vdxsbIntToFloat(const void* src, float* dst, int len, int wordSize, int flags);
void vdxsbFloatToInt(const float* src, void* dst, int len, int wordSize, int flags);

/* ---- Scalar helpers ---- */
VdxComplex vdxcSet(float re, float im);
VdxComplex vdxcAdd(VdxComplex a, VdxComplex b);
VdxComplex vdxcSub(VdxComplex a, VdxComplex b);
VdxComplex vdxcMpy(VdxComplex a, VdxComplex b);
VdxComplex vdxcConj(VdxComplex a);
double vdxSinReduced(double x);
float vdxSinReducedF(float x);
double vdxCosReduced(double x);
float vdxCosReducedF(float x);

/* ---- FFTs: N = 2^order real samples; the buffer holds N + 2 floats ---- */
/* Forward: N samples in, N/2 + 1 complex bins (re, im pairs) out. */
void vdxsRealFft(float* samps, int order, int flags);
/* Inverse: N/2 + 1 complex bins in, N samples out (scaled by 1/N with VDX_Inv). */
void vdxsCcsFft(float* samps, int order, int flags);
void vdxcbBitRev1(VdxComplex* vec, int order);
/* Cached tables, built on first request; null on failure. */
VdxComplex* vdxcUndGetFftTwdTbl_great(int order);
int* vdxGetBitRevTbl(int order);
void vdxCalcBitRevTbl(int* tbl, int order);
/* Raises one bad argument per problem found and returns their count. */
int vdxCheckFftFlags(int flags, int checkBitRev, int checkInPack, int checkOutPack,
                     const char* function, int line);
void vdxFreeBitRevTbls(void);
void vdxFreeFftTwdTbls(void);

#ifdef __cplusplus
}
#endif
