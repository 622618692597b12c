// Matrices: combine types, element access, rotations and their query,
// inversion, orthonormalisation, look-at, rigid combines and the stacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "maths/matrix.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

// Each test gets a started library and its own identity matrix m. gtest skips the test body when
// SetUp fails fatally but still runs TearDown, which therefore must not touch m.
class Matrices : public testing::Test {
protected:
    void SetUp() override
    {
        // The library has to be running before a matrix can be asked of it, so this is asserted
        // first.
        ASSERT_EQ(QdInitialize(nullptr), 1);
        m = QdCreateMatrix();
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override
    {
        // The pending error is read after the release, so one left by a test or by the release
        // itself does not reach the next test, which may expect 0.
        QdRelease();
        QdGetError();
    }
    QdMatrix* m = nullptr;
};

// QdTransformPoint works in place. Taking p by value leaves the caller's point alone and lets
// calls nest, as in the round trip through a matrix and its inverse.
QdVector transformed(QdVector p, const QdMatrix* matrix)
{
    QdTransformPoint(&p, matrix);
    return p;
}

// The tolerance is absolute and applies to each component, not to the distance between the points.
void expectNear(const QdVector& a, const QdVector& b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Compares all four rows of the first three columns, so the translation in row 3 counts too.
// Column 3 is not looked at.
void expectSame3x3(const QdMatrix* a, const QdMatrix* b, float tolerance = 1e-4f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a->m[r][c], b->m[r][c], tolerance) << r << "," << c;
}

TEST_F(Matrices, PreConcatenationActsInTheLocalFrame)
{
    // The quarter turn takes x to y. Pre-concatenated, the translation acts first: the origin goes
    // to (1, 0, 0) and is then turned to (0, 1, 0). Post-concatenated, the turn leaves the origin
    // where it is and the step along x follows.
    QdRotateMatrix(m, 0, 0, 1, 90, QD_COMBINE_REPLACE);
    // A copy, because m itself is needed unmoved for the post-concatenation below.
    QdMatrix* local = QdDuplicateMatrix(m);
    QdTranslateMatrix(local, 1, 0, 0, QD_COMBINE_PRECONCAT);
    expectNear(transformed({0, 0, 0}, local), {0, 1, 0});
    QdTranslateMatrix(m, 1, 0, 0, QD_COMBINE_POSTCONCAT);
    expectNear(transformed({0, 0, 0}, m), {1, 0, 0});

    // Scaling: pre scales the local axes, post the results (translation too).
    QdTranslateMatrix(m, 0, 0, 5, QD_COMBINE_REPLACE);
    // z becomes (1 + 5) * 4 = 24, the translation being scaled along with the point.
    QdScaleMatrix(m, 2, 3, 4, QD_COMBINE_POSTCONCAT);
    expectNear(transformed({1, 1, 1}, m), {2, 3, 24});
    QdTranslateMatrix(m, 0, 0, 5, QD_COMBINE_REPLACE);
    // Here the scale comes first, so z becomes 1 * 4 + 5 = 9.
    QdScaleMatrix(m, 2, 3, 4, QD_COMBINE_PRECONCAT);
    expectNear(transformed({1, 1, 1}, m), {2, 3, 9});

    // The general product agrees with the short cuts.
    QdMatrix* t = QdCreateMatrix();
    QdRotateMatrix(t, 1, 1, 0, 30, QD_COMBINE_REPLACE);
    QdTranslateMatrix(t, 1, 2, 3, QD_COMBINE_POSTCONCAT);
    QdMatrix* product = QdCreateMatrix();
    // t times m applies t first and then m. It must be computed before the next call, which
    // overwrites m with the same product.
    QdMultiplyMatrix(t, m, product);
    QdTransformMatrix(m, t, QD_COMBINE_PRECONCAT);
    expectSame3x3(m, product);
    QdMatrix* identity = QdCreateMatrix();
    QdTransformMatrix(identity, t, QD_COMBINE_POSTCONCAT);
    expectSame3x3(identity, t);
    // A product with an identity still has to clear the flag, or the result would pass for an
    // identity although it holds t.
    EXPECT_EQ(identity->isIdentity, 0);
}

TEST_F(Matrices, ElementIndicesOutsideZeroToThreeAreRefusedByBothCalls)
{
    // One index past either end, in the row, the column or both.
    struct Case {
        int row, column;
    };
    QdIdentityMatrix(m);
    for (Case c : {Case{4, 0}, Case{0, 4}, Case{-1, 0}, Case{0, -1}, Case{4, 4}, Case{-1, -1}}) {
        // Drains any earlier error, so that the code read after the set can only come from the
        // set.
        QdGetError();
        EXPECT_EQ(QdSetMatrixElement(m, c.row, c.column, 9.0f), nullptr) << c.row << "," << c.column;
        EXPECT_EQ(QdGetError(), 11) << "set " << c.row << "," << c.column;
        // 0 is also a legal element value, so only the error code tells a refused read from a real
        // one.
        EXPECT_EQ(QdGetMatrixElement(m, c.row, c.column), 0.0f) << c.row << "," << c.column;
        EXPECT_EQ(QdGetError(), 11) << "get " << c.row << "," << c.column;
    }
    // An accepted set clears this flag, as the next test shows, so a flag still set means that no
    // refused call got as far as writing.
    EXPECT_EQ(m->isIdentity, 1) << "nothing was written";
    // The corners of the part that reads back as stored. Column 3 is left out because its reads do
    // not depend on what was written.
    for (Case c : {Case{0, 0}, Case{3, 0}, Case{0, 2}, Case{3, 2}}) {
        EXPECT_EQ(QdSetMatrixElement(m, c.row, c.column, 7.0f), m) << c.row << "," << c.column;
        EXPECT_EQ(QdGetMatrixElement(m, c.row, c.column), 7.0f) << c.row << "," << c.column;
        EXPECT_EQ(QdGetError(), 0) << c.row << "," << c.column;
    }
}

TEST_F(Matrices, ElementAccessAndArgumentErrors)
{
    // A write to column 3 is accepted and clears the identity flag, although reading the element
    // back gives the fixed value.
    QdSetMatrixElement(m, 0, 3, 9.0f);
    QdSetMatrixElement(m, 3, 3, 9.0f);
    EXPECT_EQ(QdGetMatrixElement(m, 0, 3), 0.0f) << "column 3 reads (0, 0, 0, 1) whatever is stored";
    EXPECT_EQ(QdGetMatrixElement(m, 3, 3), 1.0f);
    EXPECT_EQ(m->isIdentity, 0);
    EXPECT_EQ(QdGetMatrixElement(m, 4, 0), 0.0f);
    EXPECT_EQ(QdGetError(), 11);
    EXPECT_EQ(QdSetMatrixElement(m, 0, -1, 1.0f), nullptr);
    EXPECT_EQ(QdGetError(), 11);

    // Sixteen different values, so a swapped or transposed element would show. The block calls
    // return column 3 as stored (back[3] is 3), unlike the single element read.
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = static_cast<float>(i);
    QdSetMatrixElements(m, values);
    float back[16];
    QdGetMatrixElements(m, back);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back[i], values[i]);

    // Neither 4 nor 0 is a combine type. Each refusal is read at once, so every code belongs to
    // the call just above it.
    EXPECT_EQ(QdTranslateMatrix(m, 1, 2, 3, 4), nullptr);
    EXPECT_EQ(QdGetError(), 2);
    EXPECT_EQ(QdTransformMatrix(m, m, 0), nullptr);
    EXPECT_EQ(QdGetError(), 2);
    EXPECT_EQ(QdIdentityMatrix(nullptr), nullptr);
    EXPECT_EQ(QdGetError(), 1);
    // An axis of zero length gives no direction to turn about, which has a code of its own.
    EXPECT_EQ(QdRotateMatrix(m, 0, 0, 0, 10, QD_COMBINE_REPLACE), nullptr);
    EXPECT_EQ(QdGetError(), 32);
    EXPECT_EQ(QdIdentityMatrix(m)->isIdentity, 1);
    EXPECT_EQ(QdDestroyMatrix(m), m);
    // The pointer that came back names a destroyed matrix, so the member is cleared to keep it
    // from being used again.
    m = nullptr;
}

TEST_F(Matrices, RotationsByCosineAndTheirQuery)
{
    // The cosine -1 is a half turn, so x and y both change sign. The axis has length 2, which must
    // not scale the result.
    ASSERT_NE(QdRotateMatrixCos(m, 0, 0, 2, -1.0f, 1.0f, QD_COMBINE_REPLACE), nullptr);
    expectNear(transformed({1, 0, 0}, m), {-1, 0, 0});
    expectNear(transformed({0, 1, 0}, m), {0, -1, 0});
    // No angle has a cosine of 1.5. The value is refused rather than clamped to 1.
    EXPECT_EQ(QdRotateMatrixCos(m, 0, 0, 1, 1.5f, 1.0f, QD_COMBINE_REPLACE), nullptr);
    EXPECT_EQ(QdGetError(), 11);
    EXPECT_EQ(QdRotateMatrixCos(m, 0, 0, 0, 0.5f, 1.0f, QD_COMBINE_REPLACE), nullptr);
    EXPECT_EQ(QdGetError(), 32);

    // A rotation of 60 degrees about z, by cosine with either sign of the sine.
    QdRotateMatrixCos(m, 0, 0, 1, 0.5f, -1.0f, QD_COMBINE_REPLACE);
    QdMatrix* byDegrees = QdCreateMatrix();
    // The cosine 0.5 fits both 60 and -60 degrees. The last number before the combine type picks
    // the sign of the sine, and -1 gives the negative turn.
    QdRotateMatrix(byDegrees, 0, 0, 1, -60, QD_COMBINE_REPLACE);
    expectSame3x3(m, byDegrees);

    struct Case {
        QdVector axis;
        float degrees;
    };
    // The angles near and at 180 matter most: the sine goes to zero there, so the axis can no
    // longer be taken from the antisymmetric part of the matrix.
    for (Case c : {Case{{0, 0, 1}, 90}, Case{{1, 2, 3}, 45}, Case{{0, 1, 0}, 179.9f}, Case{{1, 1, 0}, 180}}) {
        QdRotateMatrix(m, c.axis.x, c.axis.y, c.axis.z, c.degrees, QD_COMBINE_REPLACE);
        QdVector axis, centre;
        float degrees;
        ASSERT_EQ(QdQueryRotateMatrix(m, &axis, &degrees, &centre), m);
        QdVector unit = c.axis;
        QdNormalize(&unit);
        // At 180 degrees an axis and its opposite describe the same turn, so the axis found is
        // brought to the expected side before it is compared.
        const float sign = QdDotProduct(&axis, &unit) < 0 ? -1.0f : 1.0f;
        expectNear({axis.x * sign, axis.y * sign, axis.z * sign}, unit, 2e-3f);
        EXPECT_NEAR(degrees, c.degrees, 0.1f);
        // A rotation without translation keeps the origin fixed, so the centre is the origin
        // itself.
        expectNear(centre, {0, 0, 0});
    }
}

TEST_F(Matrices, RotationCentreIsThePointOfTheAxisNearestTheOrigin)
{
    // A turn about the axis (1, 1, 1) through c: translate by -c, rotate, translate back.
    const QdVector c{2, -1, 4};
    // The order matters: the first step brings c to the origin, the turn keeps it there and the
    // last step puts it back, so c and the whole axis through it stay fixed.
    QdTranslateMatrix(m, -c.x, -c.y, -c.z, QD_COMBINE_REPLACE);
    QdRotateMatrix(m, 1, 1, 1, 70, QD_COMBINE_POSTCONCAT);
    QdTranslateMatrix(m, c.x, c.y, c.z, QD_COMBINE_POSTCONCAT);
    QdVector axis, centre;
    float degrees;
    QdQueryRotateMatrix(m, &axis, &degrees, &centre);
    EXPECT_NEAR(degrees, 70, 0.1f);
    // The point of the line c + t (1, 1, 1) nearest the origin: t = -5/3.
    expectNear(centre, {2 - 5.0f / 3, -1 - 5.0f / 3, 4 - 5.0f / 3}, 1e-3f);
    // Being on the axis, the centre must be a fixed point of the matrix.
    expectNear(transformed(centre, m), centre, 1e-3f);
    // The nearest point is the foot of the perpendicular from the origin. Here it is (1/3, -8/3,
    // 7/3), whose components add up to 0 along (1, 1, 1).
    EXPECT_NEAR(QdDotProduct(&centre, &axis), 0, 1e-3f);
}

TEST_F(Matrices, InversionSignedAndByTheAbsoluteDeterminant)
{
    // A mirror has determinant -1 and is its own inverse, so the signed inversion must give m
    // back.
    QdScaleMatrix(m, -1, 1, 1, QD_COMBINE_REPLACE);
    QdMatrix* inverse = QdCreateMatrix();
    QdInvertMatrix(m, inverse);
    expectSame3x3(inverse, m);
    // Dividing by the absolute determinant, 1 instead of -1, flips every sign of the 3x3 part: the
    // diagonal becomes (1, -1, -1).
    _qdInvertMatrix(m, inverse);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(inverse->m[r][col], -m->m[r][col], 1e-6f);

    QdRotateMatrix(m, 1, 2, 3, 33, QD_COMBINE_REPLACE);
    // Uneven scaling after a turn makes the inverse differ from the transpose, so a mere transpose
    // would fail the round trip.
    QdScaleMatrix(m, 2, 0.5f, 3, QD_COMBINE_POSTCONCAT);
    QdTranslateMatrix(m, 4, 5, 6, QD_COMBINE_POSTCONCAT);
    QdInvertMatrix(m, inverse);
    const QdVector p{1, -2, 3};
    expectNear(transformed(transformed(p, m), inverse), p, 1e-4f);
    EXPECT_EQ(QdInvertMatrix(m, m), m) << "in place";
    expectSame3x3(m, inverse);

    QdMatrix* singular = QdCreateMatrix();
    // Scaling y by 0 makes the determinant 0. The check asks only that no infinity or NaN comes
    // out, not for particular values.
    QdScaleMatrix(singular, 1, 0, 1, QD_COMBINE_REPLACE);
    QdInvertMatrix(singular, inverse);
    EXPECT_TRUE(std::isfinite(inverse->m[0][0]));
}

TEST_F(Matrices, OrthonormalisationKeepsThePairClosestToPerpendicular)
{
    // Rows 0 and 1 are perpendicular; row 2 leans towards both.
    const float rows[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0.3f, 0.2f, 1, 0, 7, 8, 9, 1};
    // The pair (0, 1) has a zero dot product, so those rows are only brought to unit length. Row 2
    // is replaced by the direction perpendicular to both, (0, 0, 1), and the translation row
    // passes through unchanged.
    QdSetMatrixElements(m, rows);
    QdMatrix* out = QdCreateMatrix();
    QdOrthoNormalizeMatrix(m, out);
    const float expected[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {7, 8, 9}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out->m[r][c], expected[r][c], 2e-3f) << r << "," << c;
    EXPECT_NEAR(_qdMatrixDeterminant(out), 1.0f, 2e-3f);

    QdMatrix* zeroRow = QdCreateMatrix();
    // With row 0 empty, the other two are y and z, and y cross z gives x, hence 1 in the first
    // element.
    const float degenerate[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    QdSetMatrixElements(zeroRow, degenerate);
    QdOrthoNormalizeMatrix(zeroRow, zeroRow);
    EXPECT_NEAR(zeroRow->m[0][0], 1.0f, 2e-3f) << "a zero row is rebuilt from the other two";
}

TEST_F(Matrices, LookAtAndRigidCombines)
{
    const QdVector zero{0, 0, 0};
    // Remembered to show that a refused direction leaves the matrix as it was.
    const float before = m->m[2][2];
    EXPECT_FALSE(_qdSetMatrixLookAt(m, &zero));
    EXPECT_EQ(QdGetError(), 32);
    EXPECT_EQ(m->m[2][2], before) << "nothing changes";
    // Not of unit length: divided by the square root of 2 it becomes (0.7071, 0, 0.7071).
    const QdVector along{1, 0, 1};
    ASSERT_TRUE(_qdSetMatrixLookAt(m, &along));
    QdVector at, up;
    _qdGetMatrixLookAt(m, &at);
    _qdGetMatrixLookUp(m, &up);
    expectNear(at, {0.7071f, 0, 0.7071f}, 2e-3f);
    EXPECT_NEAR(QdDotProduct(&at, &up), 0, 2e-3f);
    EXPECT_NEAR(_qdMatrixDeterminant(m), 1.0f, 5e-3f);

    QdMatrix* mirror = QdCreateMatrix();
    // A mirror keeps lengths but has determinant -1, so it does not count as rigid. The call must
    // refuse it and leave camera equal to m.
    QdScaleMatrix(mirror, -1, 1, 1, QD_COMBINE_REPLACE);
    QdMatrix* camera = QdDuplicateMatrix(m);
    EXPECT_FALSE(_qdRigidTransformMatrix(camera, mirror, QD_COMBINE_POSTCONCAT));
    EXPECT_EQ(QdGetError(), 7);
    expectSame3x3(camera, m);
    QdMatrix* turn = QdCreateMatrix();
    QdRotateMatrix(turn, 0, 1, 0, 30, QD_COMBINE_REPLACE);
    EXPECT_TRUE(_qdRigidTransformMatrix(camera, turn, QD_COMBINE_POSTCONCAT));
}

TEST_F(Matrices, NormalsFollowTheInverseTranspose)
{
    // The inverse transpose scales y by 1/4, so (0, 1, 1) becomes (0, 0.25, 1) and, at unit
    // length, (0, 0.2425, 0.9701). The matrix itself would have given (0, 4, 1).
    QdScaleMatrix(m, 1, 4, 1, QD_COMBINE_REPLACE);
    QdVector normal{0, 1, 1};
    ASSERT_NE(_qdTransformNormal(&normal, m), nullptr);
    expectNear(normal, {0, 0.2425f, 0.9701f}, 2e-3f);
    // A matrix of zeros has no inverse to take normals through, so the call returns null.
    QdScaleMatrix(m, 0, 0, 0, QD_COMBINE_REPLACE);
    EXPECT_EQ(_qdTransformNormal(&normal, m), nullptr);
}

// The product reads both arguments in full before it writes: into either
// argument (or a matrix times itself, in place) it is bit for bit the product
// into a third matrix, and a write is counted only when the flag was clear.
TEST_F(Matrices, AProductIntoEitherArgumentIsTheProductIntoAThird)
{
    QdMatrix a, b;
    // Plain locals hold nothing defined, unlike matrices from QdCreateMatrix, so they are filled
    // before other calls use them.
    _qdIdentityMatrix(&a);
    _qdIdentityMatrix(&b);
    QdRotateMatrix(&a, 1, 2, 3, 40, QD_COMBINE_REPLACE);
    QdTranslateMatrix(&a, 4, -5, 6, QD_COMBINE_POSTCONCAT);
    QdScaleMatrix(&b, 2, 3, 0.5f, QD_COMBINE_REPLACE);
    QdRotateMatrix(&b, 0, 1, 1, -25, QD_COMBINE_POSTCONCAT);
    QdTranslateMatrix(&b, -1, 7, 2, QD_COMBINE_POSTCONCAT);
    // Zeroed, so the changed flag starts clear and the 1 expected below must come from the
    // product.
    QdMatrix ab{}, aa{};
    _qdMatrixProduct(&a, &b, &ab);
    _qdMatrixProduct(&a, &a, &aa);
    // Compares the elements alone, bit by bit. This is stricter than ==, which would take 0 and -0
    // for equal.
    const auto sameElements = [](const QdMatrix& x, const QdMatrix& y) {
        return std::memcmp(x.m, y.m, sizeof x.m) == 0;
    };
    // Copies, because each call below overwrites one of its own arguments while a and b are still
    // needed as they are.
    QdMatrix intoFirst = a, intoSecond = b, square = a;
    _qdMatrixProduct(&intoFirst, &b, &intoFirst);
    _qdMatrixProduct(&a, &intoSecond, &intoSecond);
    _qdMatrixProduct(&square, &square, &square);
    EXPECT_TRUE(sameElements(intoFirst, ab));
    EXPECT_TRUE(sameElements(intoSecond, ab));
    EXPECT_TRUE(sameElements(square, aa));
    for (const QdMatrix* p : {&ab, &intoFirst, &intoSecond, &square}) {
        EXPECT_EQ(p->isIdentity, 0);
        EXPECT_EQ(p->changed, 1);
        EXPECT_EQ(p->m[0][3], 0.0f);
        EXPECT_EQ(p->m[2][3], 0.0f);
        EXPECT_EQ(p->m[3][3], 1.0f);
    }

    QdMatrix result{};
    // The counter runs on across calls, so only the difference from here is meaningful.
    const std::uint64_t before = _qdMatrixWrites();
    _qdMatrixProduct(&a, &b, &result);
    EXPECT_EQ(_qdMatrixWrites(), before + 1) << "a clear flag: one write";
    _qdMatrixProduct(&a, &b, &result);
    EXPECT_EQ(_qdMatrixWrites(), before + 1) << "a set flag: no further write";
}

// The inverse and the orthonormalisation build their result in the
// destination itself, so reading all of the source before the first write is
// what keeps an in-place call right.
TEST_F(Matrices, AnInverseOrOrthonormalisationInPlaceIsTheOneIntoAThird)
{
    struct Source {
        const char* name;
        float elements[16];
    };
    // Each source takes a different path: the mirrored one has determinant -0.9, where the two
    // inversions differ in sign; the singular one has row 1 equal to twice row 0; the last has an
    // empty row to rebuild.
    const Source sources[] = {
        {"general", {0.8f, 0.3f, -0.5f, 0, -0.2f, 1.7f, 0.4f, 0, 0.6f, -0.1f, 2.5f, 0, 4, -5, 6, 1}},
        {"mirrored", {-1, 0.2f, 0, 0, 0.1f, 1, 0.3f, 0, 0, 0.4f, 1, 0, 1, 2, 3, 1}},
        {"singular", {1, 2, 3, 0, 2, 4, 6, 0, 0, 1, 1, 0, -7, 8, 9, 1}},
        {"zero row", {0, 0, 0, 0, 0, 1, 0, 0, 0.3f, 0, 1, 0, 5, 5, 5, 1}},
    };
    struct Operation {
        const char* name;
        void (*apply)(const QdMatrix*, QdMatrix*);
    };
    // QdInvertMatrix returns a matrix while the table holds functions returning nothing, so it is
    // wrapped in a lambda.
    const Operation operations[] = {
        {"QdInvertMatrix", [](const QdMatrix* s, QdMatrix* d) { QdInvertMatrix(s, d); }},
        {"_qdInvertMatrix", _qdInvertMatrix},
        {"orthonormalise", _qdOrthonormaliseMatrix},
    };
    for (const Source& source : sources)
        for (const Operation& operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + " of " + source.name);
            QdMatrix a;
            _qdIdentityMatrix(&a);
            QdSetMatrixElements(&a, source.elements);
            QdMatrix third;
            _qdIdentityMatrix(&third);
            // Filled with a value other than 0 to show that the operation clears these fields
            // itself.
            third.reserved[0] = third.reserved[1] = 7;
            operation.apply(&a, &third);
            // Copied from a, so both calls start from the same elements.
            QdMatrix inPlace = a;
            inPlace.reserved[0] = inPlace.reserved[1] = 7;
            operation.apply(&inPlace, &inPlace);
            EXPECT_EQ(std::memcmp(inPlace.m, third.m, sizeof third.m), 0);
            for (const QdMatrix* p : {&third, &inPlace}) {
                EXPECT_EQ(p->isIdentity, 0);
                EXPECT_EQ(p->changed, 1);
                EXPECT_EQ(p->reserved[0] | p->reserved[1], 0);
                EXPECT_EQ(p->m[1][3], 0.0f);
                EXPECT_EQ(p->m[3][3], 1.0f);
            }
            const std::uint64_t before = _qdMatrixWrites();
            operation.apply(&a, &third);
            EXPECT_EQ(_qdMatrixWrites(), before) << "a set flag: no further write";
            // Cleared by hand, so the same operation counts once more.
            third.changed = 0;
            operation.apply(&a, &third);
            EXPECT_EQ(_qdMatrixWrites(), before + 1) << "a clear flag: one write";
        }
}

TEST_F(Matrices, StacksGrowByHalfAndNeverPopTheBottom)
{
    // With nothing pushed, a pop leaves the bottom matrix current and returns it instead of null.
    EXPECT_EQ(QdPopScratchMatrix(), QdScratchMatrix());
    QdTranslateMatrix(QdScratchMatrix(), 1, 2, 3, QD_COMBINE_REPLACE);
    QdMatrix* pushed = QdPushScratchMatrix();
    EXPECT_EQ(pushed->m[3][1], 2.0f) << "a push copies the top";
    EXPECT_EQ(QdPopScratchMatrix()->m[3][2], 3.0f);

    QdMatrixStack* stack = _qdCreateMatrixStack(16);
    ASSERT_NE(stack, nullptr);
    // The bottom matrix takes a slot but is not part of the depth: 16 pushes give depth 16 and
    // need 17 slots, so the capacity grows to 16 + 8 = 24.
    for (int i = 0; i < 16; ++i)
        ASSERT_NE(_qdPushMatrixStack(stack), nullptr);
    EXPECT_EQ(stack->capacity, 24) << "the sixteenth push (seventeenth slot) grows 16 to 24";
    EXPECT_EQ(_qdGetMatrixStackDepth(stack), 16);
    // The first slot above the bottom. After all the pops the next push lands there again.
    QdMatrix* reused = stack->items[1];
    for (int i = 0; i < 16; ++i)
        _qdPopMatrixStack(stack);
    EXPECT_EQ(_qdGetMatrixStackDepth(stack), 0);
    EXPECT_EQ(_qdPushMatrixStack(stack), reused) << "slots above the top keep their matrices";
    _qdDestroyMatrixStack(stack);

    // Half of 1 is 0 in whole numbers, so growing by half alone would never add a slot. Two pushes
    // over the bottom need three.
    QdMatrixStack* tiny = _qdCreateMatrixStack(1);
    ASSERT_NE(tiny, nullptr);
    EXPECT_NE(_qdPushMatrixStack(tiny), nullptr);
    EXPECT_NE(_qdPushMatrixStack(tiny), nullptr);
    EXPECT_GE(tiny->capacity, 3);
    _qdDestroyMatrixStack(tiny);

    EXPECT_EQ(_qdGetCTMDepth(), 0);
    // A push returns the new top, which is at once the current matrix.
    QdMatrix* top = _qdPushCTM();
    EXPECT_EQ(top, _qdGetCTM());
    EXPECT_EQ(_qdGetCTMDepth(), 1);
}

}  // namespace
