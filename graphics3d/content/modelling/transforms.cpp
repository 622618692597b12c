// The modelling transforms: the CTM that places each vertex as it is added,
// and the joint transform a block's clump takes as its joint matrix. Each
// new transform acts first, in the frame of those already given.
#include "base/errorstate.h"
#include "maths/matrix.h"
#include "modelling.h"

namespace {

int rotate(QdMatrix* m, float ax, float ay, float az, float degrees)
{
    QdVector axis{ax, ay, az};
    if (!(_qdLengthNormaliseVector(&axis, &axis) > 0.0f))
        return _qdSetError(QD_ERR_ZERO_VECTOR), 0;
    _qdRotateMatrix(m, &axis, degrees, QD_COMBINE_PRECONCAT);
    return 1;
}

int replace(QdMatrix* m, const QdMatrix* by)
{
    if (!_qdCheckArgument(by))
        return 0;
    _qdTransformMatrix(m, by, QD_COMBINE_REPLACE);
    return 1;
}

QdMatrix* jointTop() { return _qdGetMatrixStackTop(_qdJointStack()); }

}  // namespace

extern "C" {

int QDAPI QdTransformBegin() { return _qdPushCTM() ? 1 : 0; }
int QDAPI QdTransformEnd()
{
    _qdPopCTM();
    return 1;
}

int QDAPI QdTranslateCTM(float x, float y, float z)
{
    const QdVector by{x, y, z};
    _qdTranslateMatrix(_qdGetCTM(), &by, QD_COMBINE_PRECONCAT);
    return 1;
}

int QDAPI QdScaleCTM(float x, float y, float z)
{
    const QdVector by{x, y, z};
    _qdScaleMatrix(_qdGetCTM(), &by, QD_COMBINE_PRECONCAT);
    return 1;
}

int QDAPI QdRotateCTM(float ax, float ay, float az, float degrees) { return rotate(_qdGetCTM(), ax, ay, az, degrees); }
int QDAPI QdIdentityCTM()
{
    _qdIdentityMatrix(_qdGetCTM());
    return 1;
}
int QDAPI QdTransformCTM(const QdMatrix* matrix) { return replace(_qdGetCTM(), matrix); }

int QDAPI QdJointTransformBegin() { return _qdPushMatrixStack(_qdJointStack()) ? 1 : 0; }
int QDAPI QdJointTransformEnd()
{
    _qdPopMatrixStack(_qdJointStack());
    return 1;
}
int QDAPI QdRotateJointTM(float ax, float ay, float az, float degrees) { return rotate(jointTop(), ax, ay, az, degrees); }
int QDAPI QdIdentityJointTM()
{
    _qdIdentityMatrix(jointTop());
    return 1;
}
int QDAPI QdTransformJointTM(const QdMatrix* matrix) { return replace(jointTop(), matrix); }

}  // extern "C"
