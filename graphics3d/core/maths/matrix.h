// Matrices: the three combine types, products, inversion, orthonormalisation,
// look-at and look-up rows, rigid combines, and the matrix stacks (the CTM
// stack, the scratch stack and stacks of other modules).
#pragma once

#include <cstdint>

#include "qddevice.h"

// Matrix records handed out by the API come from this module's free list.
QdMatrix* _qdNewMatrix();
void _qdFreeMatrix(QdMatrix* matrix);

void _qdIdentityMatrix(QdMatrix* matrix);
namespace qdmatrix {
extern std::uint64_t writes;
}
// Every write that sets a matrix's changed flag goes through here; setting a
// clear flag is counted, so a count unchanged since a look means no flag was
// set since. Inline: it is on every matrix write.
inline void _qdMarkMatrixChanged(QdMatrix* matrix)
{
    // A branch, not an add of the comparison: the add read and wrote the
    // count on every call, chaining one matrix write to the next.
    if (matrix->changed == 0)
        ++qdmatrix::writes;
    matrix->changed = 1;
}
inline std::uint64_t _qdMatrixWrites() { return qdmatrix::writes; }
// Copies the 16 floats and the identity flag; sets changed.
void _qdCopyMatrix(const QdMatrix* source, QdMatrix* destination);
// result := a . b (the result may be either argument).
void _qdMatrixProduct(const QdMatrix* a, const QdMatrix* b, QdMatrix* result);
// Combines without argument checks; false for an unknown combine type.
bool _qdTransformMatrix(QdMatrix* matrix, const QdMatrix* transform, int combine);
bool _qdTranslateMatrix(QdMatrix* matrix, const QdVector* by, int combine);
bool _qdScaleMatrix(QdMatrix* matrix, const QdVector* by, int combine);
// The axis is taken as given (unit length expected).
bool _qdRotateMatrix(QdMatrix* matrix, const QdVector* axis, float degrees, int combine);
bool _qdRotateMatrixSinCos(QdMatrix* matrix, const QdVector* axis, float oneMinusCos, float sine, int combine);
// Divides by |determinant|: a mirroring matrix gives the negated 3 x 3 inverse.
void _qdInvertMatrix(const QdMatrix* source, QdMatrix* destination);
void _qdOrthonormaliseMatrix(const QdMatrix* source, QdMatrix* destination);
// Multiplies by the cofactor matrix and normalises; NULL for a zero result.
QdVector* _qdTransformNormal(QdVector* normal, const QdMatrix* matrix);
float _qdMatrixDeterminant(const QdMatrix* matrix);

void _qdSetMatrixPosition(QdMatrix* matrix, const QdVector* position);
void _qdGetMatrixPosition(const QdMatrix* matrix, QdVector* position);
void _qdGetMatrixLookAt(const QdMatrix* matrix, QdVector* at);
void _qdGetMatrixLookUp(const QdMatrix* matrix, QdVector* up);
// Row 2 (or row 1) from a direction, the other rows rebuilt around it; on
// failure (error 32 or 7) the matrix is unchanged.
bool _qdSetMatrixLookAt(QdMatrix* matrix, const QdVector* direction);
bool _qdSetMatrixLookUp(QdMatrix* matrix, const QdVector* direction);
// Combine, orthonormalise and accept only a proper rotation (error 7).
bool _qdRigidTransformMatrix(QdMatrix* target, const QdMatrix* transform, int combine);

struct QdMatrixStack {
    QdMatrix** items;
    std::int32_t capacity;
    std::int32_t top;
};

QdMatrixStack* _qdCreateMatrixStack(int capacity);
QdMatrixStack* _qdDestroyMatrixStack(QdMatrixStack* stack);
QdMatrix* _qdPushMatrixStack(QdMatrixStack* stack);
QdMatrix* _qdPopMatrixStack(QdMatrixStack* stack);
QdMatrix* _qdGetMatrixStackTop(const QdMatrixStack* stack);
int _qdGetMatrixStackDepth(const QdMatrixStack* stack);

QdMatrix* _qdPushCTM();
QdMatrix* _qdPopCTM();
QdMatrix* _qdGetCTM();
int _qdGetCTMDepth();

bool _qdInitMatrices();
void _qdReleaseMatrices();
