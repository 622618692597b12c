// The modelling API as a client sees it: clump blocks, models, the CTM and
// joint transforms, prototypes, inclusion and surface settings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "modellingfixture.h"

namespace {

using Modelling = ModellingFixture;

// The smallest complete block: vertices are numbered from 1 in the order given, and polygons name
// them by those numbers. Every polygon property read here is a default, since no surface call is
// made.
TEST_F(Modelling, QuadBlockOutsideAModel)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    EXPECT_EQ(QdVertex(0, 0, 0), 1);
    EXPECT_EQ(QdVertex(1, 0, 0), 2);
    EXPECT_EQ(QdVertex(1, 1, 0), 3);
    EXPECT_EQ(QdVertex(0, 1, 0), 4);
    ASSERT_EQ(QdQuad(1, 2, 3, 4), 1);
    QdClump* out = nullptr;
    // The clump comes back both as the result and through the argument, which may also be null.
    QdClump* c = QdClumpEnd(&out);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(out, c);
    EXPECT_EQ(QdGetClumpNumVertices(c), 4);
    ASSERT_EQ(QdGetClumpNumPolygons(c), 1);
    QdPolygonRecord* p = polygonsOf(c)[0];
    EXPECT_EQ(QdGetPolygonGeometrySampling(p), QD_GEOMETRY_SOLID);
    EXPECT_EQ(QdGetPolygonLightSampling(p), QD_LIGHT_SAMPLING_FACET);
    EXPECT_EQ(QdGetPolygonTextureModes(p), QD_TEXTURE_MODE_LIT);
    EXPECT_EQ(QdGetPolygonOpacity(p), 1.0f);
    EXPECT_EQ(QdGetPolygonTexture(p), nullptr);
    // Attached at the end: the vertices know their polygon and its normal.
    QdVector n{};
    ASSERT_NE(QdGetClumpVertexNormal(c, 3, &n), nullptr);
    expectNear(n, {0, 0, 1});
    EXPECT_EQ(QdGetError(), 0);
}

TEST_F(Modelling, CallsThatNeedABlockFailWithoutOne)
{
    // A real clump, so that the include call can fail only for want of a block and not because of
    // its argument.
    QdClump* other = QdCreateClump(0, 0);
    // Each entry would be acceptable or at least harmless inside a block. std::function is used
    // because the include entry captures a local.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"vertex", [] { return QdVertex(0, 0, 0); }},
        {"vertex ext", [] { return QdVertexExt(0, 0, 0, nullptr, nullptr); }},
        {"triangle", [] { return QdTriangle(1, 2, 3); }},
        {"polygon", [] {
             const int i[] = {1, 2, 3};
             return QdPolygon(3, i);
         }},
        {"tag", [] { return QdSetTag(3); }},
        {"hints", [] { return QdSetHints(QD_HINT_HS); }},
        {"add hint", [] { return QdAddHint(QD_HINT_HS); }},
        {"axis alignment", [] { return QdSetAxisAlignment(QD_AXIS_XYZ); }},
        {"include", [&] { return QdInclude(other); }},
        {"block", [] { return QdBlock(1, 1, 1); }},
        {"cylinder", [] { return QdCylinder(1, 1, 1, 4); }},
        {"disc", [] { return QdDisc(0, 1, 4); }},
        {"sphere", [] { return QdSphere(1, 0); }},
        {"hemisphere", [] { return QdHemisphere(1, 1); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), 0) << name;
        // Reading the code also clears it for the next entry.
        EXPECT_EQ(QdGetError(), QD_ERR_NO_CLUMP_BUILT) << name;
    }
    // Ending a block that was never begun has its own code, different from that of the calls that
    // need one.
    EXPECT_EQ(QdClumpEnd(nullptr), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_NOTHING_OPEN);
    // Transforms and surfaces work on the library's stacks outside a block.
    EXPECT_EQ(QdTranslateCTM(1, 0, 0), 1);
    EXPECT_EQ(QdSetSurfaceColor(1, 0, 0), 1);
    EXPECT_EQ(QdGetError(), 0);
}

// CTM := T . CTM for each call: the last call acts first on the vertex.
TEST_F(Modelling, TransformsActInTheFrameOfThoseBefore)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    // Saves the CTM, so everything up to the matching end can be undone in one step.
    ASSERT_EQ(QdTransformBegin(), 1);
    QdRotateCTM(0, 0, 2, 90); // axis of any length
    QdTranslateCTM(1, 0, 0);
    EXPECT_EQ(QdVertex(0, 0, 0), 1);
    // Affects only the vertices given after it. Vertex 1 was placed when it was given and does not
    // move.
    QdScaleCTM(2, 1, 1);
    // Traced from the last call to the first: (1, 0, 0) scaled is (2, 0, 0), translated (3, 0, 0),
    // turned (0, 3, 0).
    EXPECT_EQ(QdVertex(1, 0, 0), 2);
    ASSERT_EQ(QdTransformEnd(), 1);
    EXPECT_EQ(QdVertex(1, 0, 0), 3);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    expectNear(vertexOf(c, 1), {0, 1, 0}); // translated, then turned
    expectNear(vertexOf(c, 2), {0, 3, 0}); // scaled, translated, turned
    expectNear(vertexOf(c, 3), {1, 0, 0}); // the push was undone
}

TEST_F(Modelling, TransformErrors)
{
    // An axis without length is refused for the CTM and for the joint transform alike.
    EXPECT_EQ(QdRotateCTM(0, 0, 0, 30), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_ZERO_VECTOR);
    EXPECT_EQ(QdRotateJointTM(0, 0, 0, 30), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_ZERO_VECTOR);
    EXPECT_EQ(QdTransformCTM(nullptr), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
    // With no matching begin, the call still succeeds and leaves the bottom matrix in place, so a
    // surplus end is not reported as an error.
    EXPECT_EQ(QdTransformEnd(), 1) << "never below the bottom";
}

// Unlike vertices, a nested block is not transformed point by point. The CTM in force at its begin
// becomes the placement of the child, and its own vertices start again in a fresh space.
TEST_F(Modelling, InnerBlockBecomesAChildPlacedByTheCTM)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    // Given before the CTM changes and counted for the outer block alone, which is why that block
    // still has one vertex at the end.
    QdVertex(5, 5, 5);
    QdRotateCTM(0, 0, 1, 90);
    QdTranslateCTM(1, 0, 0);
    // The CTM now translates by 1 along x and then turns x to y. That is what places the child.
    ASSERT_EQ(QdClumpBegin(), 1);
    EXPECT_EQ(QdVertex(0, 0, 0), 1) << "the inner block counts its own vertices";
    QdVertex(1, 0, 0);
    QdClump* inner = QdClumpEnd(nullptr);
    ASSERT_NE(inner, nullptr);
    QdClump* outer = QdClumpEnd(nullptr);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(QdGetClumpParent(inner), outer);
    EXPECT_EQ(QdGetClumpNumChildren(outer), 1);
    EXPECT_EQ(QdGetClumpNumVertices(outer), 1);
    expectNear(vertexOf(inner, 2), {1, 0, 0}) << "vertices stay in the block's space";
    expectNear(worldOf(inner, 1), {0, 1, 0});
    // In the world, (1, 0, 0) moves to (2, 0, 0) and is then turned to (0, 2, 0).
    expectNear(worldOf(inner, 2), {0, 2, 0});
}

TEST_F(Modelling, ModelMovesItsClumpByTheCTMBeforeTheBlock)
{
    ASSERT_EQ(QdModelBegin(), 1);
    // Set after the model begins but before the block, so it goes into the clump's matrix and
    // leaves the vertices alone.
    QdTranslateCTM(1, 0, 0);
    // The joint turn is kept in a matrix of its own, read back separately below.
    QdRotateJointTM(0, 1, 0, 90);
    ASSERT_EQ(QdClumpBegin(), 1);
    QdVertex(2, 3, 4);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(QdModelEnd(), 1);
    QdMatrix* m = QdCreateMatrix();
    QdGetClumpMatrix(c, m);
    // Row 3 holds the translation.
    EXPECT_FLOAT_EQ(QdGetMatrixElement(m, 3, 0), 1.0f);
    EXPECT_FLOAT_EQ(QdGetMatrixElement(m, 3, 1), 0.0f);
    QdGetClumpJointMatrix(c, m);
    // For a quarter turn about y the cosine in (0, 0) is 0 and the sine in (0, 2) is 1 in size.
    // Its sign is left open.
    EXPECT_NEAR(QdGetMatrixElement(m, 0, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(QdGetMatrixElement(m, 0, 2)), 1.0f, 1e-6f);
    QdDestroyMatrix(m);
    // Still the coordinates as given. Had the CTM been applied to the vertex as well, x would be
    // 3.
    expectNear(vertexOf(c, 1), {2, 3, 4});
}

TEST_F(Modelling, ModelErrors)
{
    EXPECT_EQ(QdModelEnd(), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_NOTHING_OPEN);
    ASSERT_EQ(QdModelBegin(), 1);
    // Models do not nest. The refused begin leaves the open model as it was, so the blocks below
    // still belong to it.
    EXPECT_EQ(QdModelBegin(), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_MODEL_OPEN);
    ASSERT_EQ(QdClumpBegin(), 1);
    ASSERT_EQ(QdClumpBegin(), 1);
    // Two blocks are still open, so the end reports failure, yet it closes both of them and the
    // model. The calls that follow show that nothing is left open.
    EXPECT_EQ(QdModelEnd(), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_LEFT_OPEN);
    EXPECT_EQ(QdVertex(0, 0, 0), 0) << "no block left open";
    EXPECT_EQ(QdGetError(), QD_ERR_NO_CLUMP_BUILT);
    EXPECT_EQ(QdModelBegin(), 1) << "and no model";
    EXPECT_EQ(QdModelEnd(), 1);
    // A block outside a model cannot begin one.
    ASSERT_EQ(QdClumpBegin(), 1);
    // The block is open without a model, and the refusal uses the same code as a second model
    // does.
    EXPECT_EQ(QdModelBegin(), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_MODEL_OPEN);
}

TEST_F(Modelling, PrototypesAreFoundByTheNewestExactName)
{
    ASSERT_EQ(QdModelBegin(), 1);
    ASSERT_EQ(QdProtoBegin("part"), 1);
    // The name is known but its definition is not finished, which is told apart from a name not
    // found.
    EXPECT_EQ(QdProtoInstance("part"), 0) << "inside its own definition";
    EXPECT_EQ(QdGetError(), QD_ERR_PROTOTYPE_UNFINISHED);
    triangle();
    ASSERT_EQ(QdProtoEnd(), 1);
    // The same name again is allowed. The first has 3 vertices and this one 4, so the count shows
    // which of them an instance uses.
    ASSERT_EQ(QdProtoBegin("part"), 1);
    quadOf(1);
    ASSERT_EQ(QdProtoEnd(), 1);
    // Inside a model with no prototype open, the error says that nothing is open. Outside a model,
    // further down, the same call reports the missing model instead.
    EXPECT_EQ(QdProtoEnd(), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_NOTHING_OPEN);

    ASSERT_EQ(QdClumpBegin(), 1);
    // A prototype cannot be defined inside an ordinary block, though it can be instanced there.
    EXPECT_EQ(QdProtoBegin("inner"), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_PROTOTYPE_IN_CLUMP);
    EXPECT_EQ(QdProtoInstance("Part"), 0) << "names match case";
    EXPECT_EQ(QdGetError(), QD_ERR_PROTOTYPE_NOT_FOUND);
    // The CTM places the instance, whose vertices become vertices of the block: (1, 0, 0) turns up
    // at (1, 0, 10).
    QdTranslateCTM(0, 0, 10);
    EXPECT_EQ(QdProtoInstance("part"), 1);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QdGetClumpNumVertices(c), 4) << "the newer definition";
    EXPECT_EQ(QdGetClumpNumPolygons(c), 1);
    expectNear(vertexOf(c, 1), {1, 0, 10});
    ASSERT_EQ(QdModelEnd(), 1);

    EXPECT_EQ(QdProtoBegin("late"), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_NO_MODEL);
    EXPECT_EQ(QdProtoEnd(), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_NO_MODEL);
    ASSERT_EQ(QdModelBegin(), 1);
    // A null name is refused even with a model open and everything else in order.
    EXPECT_EQ(QdProtoBegin(nullptr), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QdProtoInstance("part"), 0) << "prototypes end with their model";
    EXPECT_EQ(QdGetError(), QD_ERR_PROTOTYPE_NOT_FOUND);
    EXPECT_EQ(QdModelEnd(), 1);
}

// A prototype of `vertices` vertices under the name: its instances are told
// apart by their vertex count.
void definePrototype(const std::string& name, int vertices)
{
    ASSERT_EQ(QdProtoBegin(name.c_str()), 1) << name;
    for (int i = 0; i < vertices; ++i)
        QdVertex(static_cast<float>(i), static_cast<float>(i & 1), 0);
    ASSERT_EQ(QdTriangle(1, 2, 3), 1);
    ASSERT_EQ(QdProtoEnd(), 1) << name;
}

// The vertex count of a block holding one instance of the name, or -1 with
// the error of the refused instance in `error`.
int instanceVertices(const std::string& name, int* error = nullptr)
{
    if (QdClumpBegin() != 1)
        return -2;
    const int made = QdProtoInstance(name.c_str());
    // Read before the block is ended, so that a later call cannot change the code. A successful
    // instance counts as 0.
    const int refusal = made ? 0 : QdGetError();
    // The block is ended after a refusal too. Left open, it would make the next prototype fail.
    QdClump* c = QdClumpEnd(nullptr);
    const int vertices = c ? QdGetClumpNumVertices(c) : -2;
    // Only the count is wanted, and thousands of calls would otherwise pile up clumps.
    if (c)
        QdDestroyClump(c);
    if (error)
        *error = refusal;
    return made ? vertices : -1;
}

// Prototypes defined and redefined at random over many names and several
// models (a model's end takes its prototypes away): every instance is the
// newest prototype of its name, and a name not defined in the model open is
// not found.
TEST_F(Modelling, EveryInstanceIsTheNewestPrototypeOfItsName)
{
    // A fixed seed makes every run take the same steps, so a failure at a given step can be
    // repeated.
    std::mt19937 random(17);
    // The model to check against: the vertex count of the latest definition of each name.
    std::map<std::string, int> newest;
    ASSERT_EQ(QdModelBegin(), 1);
    for (int step = 0; step < 3000; ++step) {
        // Only 100 names for 3000 steps, so redefinitions and repeated lookups are frequent.
        const std::string name = "p" + std::to_string(random() % 100);
        const unsigned action = random() % 1000;
        // 2 values in 1000 start a new model, about 6 times in a run. Nearly half define a
        // prototype and the other half make an instance.
        if (action < 2) {
            ASSERT_EQ(QdModelEnd(), 1);
            ASSERT_EQ(QdModelBegin(), 1);
            // Must follow the model's end, since from then on all names count as undefined.
            newest.clear();
        } else if (action < 500) {
            // Between 3 and 42, so two definitions of one name seldom have the same count.
            const int vertices = 3 + static_cast<int>(random() % 40);
            ASSERT_NO_FATAL_FAILURE(definePrototype(name, vertices));
            newest[name] = vertices;
        } else {
            const auto at = newest.find(name);
            int error = 0;
            const int vertices = instanceVertices(name, &error);
            if (at == newest.end()) {
                EXPECT_EQ(vertices, -1) << name << " at step " << step;
                EXPECT_EQ(error, QD_ERR_PROTOTYPE_NOT_FOUND) << name << " at step " << step;
            } else {
                EXPECT_EQ(vertices, at->second) << name << " at step " << step;
            }
        }
    }
    ASSERT_EQ(QdModelEnd(), 1);
}

// Past the index's first table (64 prototypes and more), a name never
// defined is not found at once; the names of an ended model are not found
// in the next, however many there were.
TEST_F(Modelling, NamesNeverDefinedOrOfAnEndedModelAreNotFound)
{
    // Just below, at and just above 64, and then well past it.
    for (const int count : {63, 64, 65, 200}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(QdModelBegin(), 1);
        // Counts run from 3 to 7 by the index, so an instance of the wrong prototype usually
        // shows.
        for (int i = 0; i < count; ++i)
            ASSERT_NO_FATAL_FAILURE(definePrototype("old" + std::to_string(i), 3 + i % 5));
        int error = 0;
        EXPECT_EQ(instanceVertices("never", &error), -1);
        EXPECT_EQ(error, QD_ERR_PROTOTYPE_NOT_FOUND);
        // The last name defined must be found whatever the size: for 200 it is old199, with 3 +
        // 199 % 5 = 7 vertices.
        EXPECT_EQ(instanceVertices("old" + std::to_string(count - 1)), 3 + (count - 1) % 5);
        ASSERT_EQ(QdModelEnd(), 1);
        ASSERT_EQ(QdModelBegin(), 1);
        // The new model gets a prototype of its own, so the old names are looked for in an index
        // in use and not an empty one.
        ASSERT_NO_FATAL_FAILURE(definePrototype("new", 3));
        // The first, a middle and the last of the old names.
        for (const int i : {0, count / 2, count - 1}) {
            EXPECT_EQ(instanceVertices("old" + std::to_string(i), &error), -1) << i;
            EXPECT_EQ(error, QD_ERR_PROTOTYPE_NOT_FOUND) << i;
        }
        EXPECT_EQ(instanceVertices("new"), 3);
        ASSERT_EQ(QdModelEnd(), 1);
    }
}

TEST_F(Modelling, BlockEndedInsteadOfItsPrototypeIsRefused)
{
    ASSERT_EQ(QdModelBegin(), 1);
    ASSERT_EQ(QdProtoBegin("p"), 1);
    triangle();
    // The block belongs to the prototype, so only QdProtoEnd may end it. The refusal leaves the
    // prototype open.
    EXPECT_EQ(QdClumpEnd(nullptr), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_LEFT_OPEN);
    // Fails because the prototype is still open, but clears everything away, so the next model can
    // begin.
    EXPECT_EQ(QdModelEnd(), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_LEFT_OPEN);
    // A block nested in the prototype's must end before the prototype.
    ASSERT_EQ(QdModelBegin(), 1);
    ASSERT_EQ(QdProtoBegin("q"), 1);
    ASSERT_EQ(QdClumpBegin(), 1);
    // Refused without harm: once the inner block is ended, the same call succeeds.
    EXPECT_EQ(QdProtoEnd(), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_LEFT_OPEN);
    ASSERT_NE(QdClumpEnd(nullptr), nullptr);
    EXPECT_EQ(QdProtoEnd(), 1);
    EXPECT_EQ(QdModelEnd(), 1);
}

// The included clump keeps its own placement and is then placed by the CTM,
// as a vertex given at that point would be.
TEST_F(Modelling, IncludedHierarchyIsPlacedByTheCTM)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    triangle();
    QdClump* source = QdClumpEnd(nullptr);
    ASSERT_NE(source, nullptr);
    QdTranslateMatrix(scratch(), 1, 0, 0, QD_COMBINE_REPLACE);
    // The translation goes into the clump's own matrix. Its vertices stay as given, as the check
    // on the source shows.
    QdTransformClump(source, scratch(), QD_COMBINE_REPLACE);

    ASSERT_EQ(QdClumpBegin(), 1);
    QdRotateCTM(0, 0, 1, 90);
    // The source's vertices join this block, with both placements worked into them: (0, 0, 0)
    // moves to (1, 0, 0) and turns to (0, 1, 0), and (1, 0, 0) ends at (0, 2, 0).
    ASSERT_EQ(QdInclude(source), 1);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QdGetClumpNumVertices(c), 3);
    expectNear(vertexOf(c, 1), {0, 1, 0});
    expectNear(vertexOf(c, 2), {0, 2, 0});
    expectNear(vertexOf(source, 1), {0, 0, 0}) << "the source is left alone";
    // No block is open by now, yet the error names the argument, so the null is checked before the
    // block.
    EXPECT_EQ(QdInclude(nullptr), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
}

// A clump's own placement comes before the CTM's: with turns on both sides
// (a quarter about z in the clump, a quarter about x in the CTM) x goes to
// y and then to z; the other order would leave it at y.
TEST_F(Modelling, AnIncludedClumpIsTurnedByItsOwnPlacementBeforeTheCTM)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    triangle();
    QdClump* source = QdClumpEnd(nullptr);
    ASSERT_NE(source, nullptr);
    // Two turns about different axes do not commute, so the result tells the order, which a turn
    // with a translation of the origin alone might not show so plainly.
    QdRotateMatrix(scratch(), 0, 0, 1, 90, QD_COMBINE_REPLACE);
    QdTransformClump(source, scratch(), QD_COMBINE_REPLACE);

    ASSERT_EQ(QdClumpBegin(), 1);
    QdRotateCTM(1, 0, 0, 90);
    ASSERT_EQ(QdInclude(source), 1);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    // The source's vertex is still on x in its own space, since the turn is held in its matrix.
    expectNear(vertexOf(source, 2), {1, 0, 0});
    expectNear(worldOf(c, 2), {0, 0, 1});
}

// A prototype's joint turn belongs to it and comes before the CTM of the
// instance, as a clump's own placement does.
TEST_F(Modelling, AnInstanceIsTurnedByItsPrototypeBeforeTheCTM)
{
    ASSERT_EQ(QdModelBegin(), 1);
    ASSERT_EQ(QdJointTransformBegin(), 1);
    // The joint turn has to be in force when the prototype begins, to be taken up by it.
    ASSERT_EQ(QdRotateJointTM(0, 0, 1, 90), 1);
    ASSERT_EQ(QdProtoBegin("turned"), 1);
    triangle();
    ASSERT_EQ(QdProtoEnd(), 1);
    // Ended before any instance is made, so a turn seen in the instance can only have come with
    // the prototype.
    ASSERT_EQ(QdJointTransformEnd(), 1);
    ASSERT_EQ(QdClumpBegin(), 1);
    QdRotateCTM(1, 0, 0, 90);
    ASSERT_EQ(QdProtoInstance("turned"), 1);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    expectNear(worldOf(c, 2), {0, 0, 1});
    ASSERT_EQ(QdModelEnd(), 1);
}

TEST_F(Modelling, IncludedChildrenKeepTheirPlace)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    // Places the inner clump 2 up in y under the source.
    QdTranslateCTM(0, 2, 0);
    ASSERT_EQ(QdClumpBegin(), 1);
    triangle();
    ASSERT_NE(QdClumpEnd(nullptr), nullptr);
    QdClump* source = QdClumpEnd(nullptr);
    ASSERT_NE(source, nullptr);

    ASSERT_EQ(QdClumpBegin(), 1);
    QdRotateCTM(0, 0, 1, 90);
    QdInclude(source);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    // A child of the included clump becomes a child of the new one instead of being flattened into
    // it.
    QdClump* child = QdGetFirstChildClump(c);
    ASSERT_NE(child, nullptr);
    // Vertex 2 of the child is at (1, 0, 0), in the source at (1, 2, 0), and the quarter turn
    // about z takes it to (-2, 1, 0).
    expectNear(worldOf(child, 2), {-2, 1, 0});
}

TEST_F(Modelling, IncludeGeometryTakesTheCurrentMaterial)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    QdSetSurfaceColor(0, 0, 1);
    triangle();
    QdClump* source = QdClumpEnd(nullptr);
    ASSERT_NE(source, nullptr);
    // Within a model, the colour set before the block carries into it. Outside one, a block would
    // start from the default material.
    ASSERT_EQ(QdModelBegin(), 1);
    QdSetSurfaceColor(0, 1, 0);
    ASSERT_EQ(QdClumpBegin(), 1);
    // The plain include keeps the blue of the source; the geometry include below takes only the
    // shape and gives it the current green.
    QdInclude(source);
    QdIncludeGeometry(source);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    QdModelEnd();
    const std::vector<QdPolygonRecord*> ps = polygonsOf(c);
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_GT(colourOf(ps[0]).b, 0.9f);
    EXPECT_GT(colourOf(ps[1]).g, 0.9f);
}

TEST_F(Modelling, SurfaceChangesInsideAMaterialPairLeaveEarlierPolygons)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    quadOf(0);
    // Saves the current material. The matching end brings it back, so the third quad looks like
    // the first.
    ASSERT_EQ(QdMaterialBegin(), 1);
    // Each polygon keeps the material current when it was made. If the change reached the one
    // already in use, the first quad would turn red as well.
    ASSERT_EQ(QdSetSurfaceColor(1, 0, 0), 1);
    ASSERT_EQ(QdSetSurface(0.1f, 0.5f, 0.25f), 1);
    quadOf(4);
    ASSERT_EQ(QdMaterialEnd(), 1);
    quadOf(8);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    const std::vector<QdPolygonRecord*> ps = polygonsOf(c);
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(colourOf(ps[0]).r, 0.0f);
    EXPECT_GT(colourOf(ps[1]).r, 0.9f);
    // The middle argument of QdSetSurface is the diffuse part.
    EXPECT_NEAR(QdGetPolygonDiffuse(ps[1]), 0.5f, 1e-6f);
    EXPECT_EQ(colourOf(ps[2]).r, 0.0f);
    EXPECT_EQ(QdGetPolygonDiffuse(ps[2]), 0.0f);
}

TEST_F(Modelling, FreshBlockStartsFromTheDefaultMaterial)
{
    // Set outside any model and before the block, so neither the colour nor the mode may reach the
    // triangle.
    QdSetSurfaceColor(1, 1, 0);
    QdSetSurfaceMaterialModes(QD_MATERIAL_MODE_DOUBLE);
    ASSERT_EQ(QdClumpBegin(), 1);
    triangle();
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    QdPolygonRecord* p = polygonsOf(c)[0];
    EXPECT_EQ(colourOf(p).r, 0.0f);
    EXPECT_EQ(QdGetPolygonMaterialModes(p), 0);
    QdRGB rgb{};
    // The block only sets the caller's material aside, and its end puts it back.
    QdGetMaterialColor(QdCurrentMaterial(), &rgb);
    EXPECT_GT(rgb.r, 0.9f) << "the caller's material is back after the block";
}

TEST_F(Modelling, SurfaceSettingErrors)
{
    struct Case {
        const char* what;
        std::function<int()> call;
        int error; // -1: any
    };
    // Expected error 0 means that the call must succeed and return 1. For the textures not found
    // any error will do, while a null texture is valid.
    const Case cases[] = {
        {"texture modes", [] { return QdSetSurfaceTextureModes(0x08); }, QD_ERR_BAD_TEXTURE_MODES},
        {"add texture mode", [] { return QdAddTextureModeToSurface(0x20); }, QD_ERR_BAD_TEXTURE_MODES},
        {"material modes", [] { return QdSetSurfaceMaterialModes(0x01); }, QD_ERR_BAD_MATERIAL_MODES},
        {"geometry sampling", [] { return QdSetSurfaceGeometrySampling(5); }, QD_ERR_BAD_GEOMETRY_SAMPLING},
        {"light sampling", [] { return QdSetSurfaceLightSampling(3); }, QD_ERR_BAD_LIGHT_SAMPLING},
        {"unknown texture", [] { return QdSetSurfaceTexture("nowhere-to-be-found"); }, -1},
        {"unknown masked texture", [] { return QdSetSurfaceTextureExt("nowhere", "nomask"); }, -1},
        {"no texture", [] { return QdSetSurfaceTexture(nullptr); }, 0},
        {"valid modes", [] { return QdSetSurfaceTextureModes(QD_TEXTURE_MODE_LIT | QD_TEXTURE_MODE_FILTER); }, 0},
        {"valid material modes", [] { return QdAddMaterialModeToSurface(QD_MATERIAL_MODE_DECAL); }, 0},
    };
    for (const Case& c : cases) {
        const int result = c.call();
        // Read at once and for successes too, so no code is carried over to the next case.
        const int error = QdGetError();
        EXPECT_EQ(result, c.error == 0 ? 1 : 0) << c.what;
        if (c.error < 0)
            EXPECT_NE(error, 0) << c.what;
        else
            EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(Modelling, VertexOptionsFollowTheCTM)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    QdRotateCTM(0, 0, 1, 90);
    const float uv[] = {0.5f, 2.0f};
    // Of length 3 and along x: the stored normal must be turned to y by the CTM and brought to
    // unit length.
    const QdVector normal{3, 0, 0};
    ASSERT_EQ(QdVertexExt(1, 0, 0, uv, &normal), 1);
    QdVertex(0, 1, 0);
    QdVertex(0, 0, 1);
    QdTriangle(1, 2, 3);
    // A negative u is out of range. The vertex is made before its options are looked at, so it
    // stays and the count is 4.
    const float badUV[] = {-1.0f, 0.0f};
    EXPECT_EQ(QdVertexExt(0, 0, 0, badUV, nullptr), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_RANGE);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QdGetClumpNumVertices(c), 4) << "a refused uv leaves the vertex";
    QdVector n{};
    QdGetClumpVertexNormal(c, 1, &n);
    // The triangle's facet normal points along (-1, 1, 1), so this also shows that a normal given
    // with the vertex is not replaced by it.
    expectNear(n, {0, 1, 0});
    float read[2] = {};
    ASSERT_NE(QdGetClumpVertexUV(c, 1, read), nullptr);
    EXPECT_NEAR(read[0], 0.5f, 1e-3f);
    EXPECT_NEAR(read[1], 2.0f, 1e-3f);
}

// Index counts about the side limit (255): each is copied whole, on the
// stack or in library memory (the sanitizer sees a copy that overruns).
TEST_F(Modelling, IndexCountsAroundTheSideLimitAreCopiedWhole)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    for (int i = 0; i < 3; ++i)
        QdVertex(static_cast<float>(i & 1), static_cast<float>(i >> 1), 0);
    // Two counts up to the limit and three beyond it. Each list is 1, 2 and then 3 repeated, so
    // every one comes down to a triangle and is accepted despite its length.
    for (const int count : {254, 255, 256, 257, 258}) {
        std::vector<int> indices(static_cast<size_t>(count), 3);
        indices[0] = 1;
        indices[1] = 2;
        EXPECT_EQ(QdPolygon(count, indices.data()), 1) << count << " indices, a triangle once collapsed";
        // The last element is the one a wrong copy or rewrite would be likely to reach.
        EXPECT_EQ(indices.back(), 3);
    }
    EXPECT_EQ(QdGetError(), 0);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    // One polygon for each count.
    EXPECT_EQ(QdGetClumpNumPolygons(c), 5);
    QdDestroyClump(c);
}

TEST_F(Modelling, PolygonsKeepTheCallersIndicesAndTheirTags)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    // The corners of a unit square, row by row: 3 is above 1 and 4 above 2. Going round it is
    // therefore 1, 2, 4, 3.
    for (int i = 0; i < 4; ++i)
        QdVertex(static_cast<float>(i & 1), static_cast<float>(i >> 1), 0);
    // The repeated 1 at the start and the 1 that closes the loop both drop out, leaving 1, 2, 4.
    int indices[] = {1, 1, 2, 4, 1};
    EXPECT_EQ(QdPolygonExt(5, indices, 0x12345), 1);
    EXPECT_EQ(indices[1], 1) << "the caller's array is not rewritten";
    EXPECT_EQ(indices[4], 1);
    // Two different corners make no polygon. The call succeeds and adds none, as the total of 3
    // below confirms.
    EXPECT_EQ(QdTriangle(1, 1, 2), 1) << "collapses to nothing, no error";
    EXPECT_EQ(QdGetError(), 0);
    // Only 4 vertices exist. An index past them is an error, unlike a repeated one.
    EXPECT_EQ(QdTriangle(1, 2, 9), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_INDEX);
    std::vector<int> many(300);
    // Runs 1, 2, 3, 4 over and over, with no neighbours alike even where the end meets the start,
    // so all 300 sides remain and exceed 255.
    for (int i = 0; i < 300; ++i)
        many[i] = 1 + i % 4;
    EXPECT_EQ(QdPolygon(300, many.data()), 0) << "more sides than the side count holds";
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
    // The first two entries stay 1 and 2, so the same length now collapses to three sides.
    for (int i = 2; i < 300; ++i)
        many[i] = 3;
    EXPECT_EQ(QdPolygon(300, many.data()), 1) << "a triangle once the repeats collapse";
    EXPECT_EQ(many[299], 3) << "the caller's array is not rewritten";
    EXPECT_EQ(QdQuadExt(1, 2, 4, 3, 7), 1);
    ASSERT_EQ(QdSetTag(42), 1);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QdGetClumpTag(c), 42);
    const std::vector<QdPolygonRecord*> ps = polygonsOf(c);
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(QdGetPolygonNumSides(ps[0]), 3);
    // 0x12345 loses its top digit when cut to 16 bits.
    EXPECT_EQ(QdGetPolygonTag(ps[0]), 0x2345) << "tags are 16 bits";
    EXPECT_EQ(QdGetPolygonNumSides(ps[1]), 3);
    EXPECT_EQ(QdGetPolygonTag(ps[2]), 7);
}

TEST_F(Modelling, ClumpAttributesComeFromTheBlock)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    triangle();
    // Set replaces the hints, add puts one more beside them and remove takes one away, so only the
    // container hint is left.
    ASSERT_EQ(QdSetHints(QD_HINT_EDITABLE), 1);
    ASSERT_EQ(QdAddHint(QD_HINT_CONTAINER), 1);
    ASSERT_EQ(QdRemoveHint(QD_HINT_EDITABLE), 1);
    ASSERT_EQ(QdSetAxisAlignment(QD_AXIS_Z_ORIENT_Y), 1);
    // An unknown bit is refused and the hints stay as they were, which the final check relies on.
    EXPECT_EQ(QdSetHints(0x100), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_HINTS);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QdGetClumpHints(c), QD_HINT_CONTAINER);
    EXPECT_EQ(QdGetClumpAxisAlignment(c), QD_AXIS_Z_ORIENT_Y);
}

}  // namespace
