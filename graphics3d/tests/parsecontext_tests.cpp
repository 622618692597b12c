// Parse contexts and the stacks that models, blocks and primitives scope:
// what the shape-script reader relies on from the builder.
#include <gtest/gtest.h>

#include "base/globals.h"
#include "materials/material.h"
#include "geometry/vertextable.h"
#include "maths/matrix.h"
#include "modelling/modelling.h"
#include "modellingfixture.h"

namespace {

// These tests open parse contexts, models, prototypes and clump blocks, then close them by ending,
// popping, unwinding or stopping the device. Builder state is compared with values read
// beforehand. A Depths value gathers three stack depths into one comparable snapshot, so an
// unbalanced push or pop on any of them makes two snapshots differ. Blocks belong to the context
// that was current when they were opened, which is why the order of pushes, ends and pops decides
// which block a call acts on.
struct Depths {
    int ctm, joint, material;
    bool operator==(const Depths&) const = default;
};

Depths depthsNow()
{
    return {_qdGetCTMDepth(), _qdGetMatrixStackDepth(_qdJointStack()), _qdCurrentMaterialDepth()};
}

class ParseContexts : public ModellingFixture {
protected:
    // Leaves its block open on purpose: the calling test decides whether it is ended, popped,
    // unwound or abandoned. Calling it again without an end nests a second block in the first. A
    // failed ASSERT here returns from this helper alone, not from the test that called it.
    static void triangleBlock()
    {
        ASSERT_EQ(QdClumpBegin(), 1);
        QdVertex(0, 0, 0);
        QdVertex(1, 0, 0);
        QdVertex(0, 1, 0);
        ASSERT_EQ(QdTriangle(1, 2, 3), 1);
    }
};

TEST_F(ParseContexts, BaseContextExistsFromInitialisation)
{
    QdParseContext* base = _qdCurrentParseContext();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(_qdCountParseContexts(), 1);
    // The base context is told from a pushed one by its line number: -1 here, 0 in a context that
    // was just pushed.
    EXPECT_EQ(base->lineNumber, -1);
    EXPECT_EQ(base->clumpContext, nullptr);
    EXPECT_EQ(base->savedCTMDepth, -1);
    EXPECT_EQ(_qdPopParseContext(), 0) << "the base context stays";
    EXPECT_EQ(_qdCountParseContexts(), 1);
    QdGetError();
}

TEST_F(ParseContexts, PushedContextScopesItsModelAndSettings)
{
    QdParseContext* base = _qdCurrentParseContext();
    const Depths before = depthsNow();
    const int dithering = QdGetTextureDithering();
    QdParseContext* read = _qdPushParseContext();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(_qdCurrentParseContext(), read);
    EXPECT_EQ(read->previous, base);
    EXPECT_EQ(read->lineNumber, 0);
    EXPECT_EQ(_qdCountParseContexts(), 2);

    ASSERT_EQ(QdModelBegin(), 1);
    // The setting is flipped rather than given a fixed value, so the later comparison cannot pass
    // merely because the old and new values were the same.
    QdSetTextureDithering(dithering == QD_DITHERING_OFF ? QD_DITHERING_ON : QD_DITHERING_OFF);
    QdTranslateCTM(1, 2, 3);
    ASSERT_EQ(QdProtoBegin("p"), 1);
    triangleBlock();
    // A read that fails midway: model, prototype and blocks still open.
    ASSERT_EQ(QdClumpBegin(), 1);
    // Without this check the comparison after the pop would also hold if nothing had moved the
    // stacks.
    EXPECT_NE(depthsNow(), before);

    // This single pop has to close two clump blocks, the prototype and the model, none of which
    // was ended, and must do so without raising an error.
    EXPECT_EQ(_qdPopParseContext(), 1);
    EXPECT_EQ(_qdCurrentParseContext(), base);
    EXPECT_EQ(depthsNow(), before);
    EXPECT_EQ(QdGetTextureDithering(), dithering);
    EXPECT_EQ(_qdGlobals.buildingClump, 0);
    EXPECT_EQ(QdGetError(), 0);
}

TEST_F(ParseContexts, BlocksModelsAndFailuresLeaveTheStacksWhereTheyWere)
{
    // Taken once for all cases, so a depth leaked by one case also shows up in those after it.
    const Depths before = depthsNow();
    struct Case {
        const char* what;
        void (*run)();
    };
    const Case cases[] = {
        {"fresh block", [] { triangleBlock(); QdClumpEnd(nullptr); }},
        {"model with two blocks",
         [] {
             QdModelBegin();
             triangleBlock();
             // Nothing in this case ends the transform explicitly; the depth check after the run
             // requires that ending the blocks and the model takes back whatever it pushed.
             QdTransformBegin();
             triangleBlock();
             QdClumpEnd(nullptr);
             QdClumpEnd(nullptr);
             QdModelEnd();
         }},
        {"model ended with a block open", [] { QdModelBegin(); triangleBlock(); triangleBlock(); QdModelEnd(); }},
        {"primitives", [] {
             QdClumpBegin();
             QdSphere(1, 2);
             QdCylinder(1, 1, -1, 8);
             QdBlock(0, 1, 1);
             QdDisc(1, 0, 3);
             QdClumpEnd(nullptr);
         }},
    };
    for (const Case& c : cases) {
        c.run();
        EXPECT_EQ(depthsNow(), before) << c.what;
        EXPECT_EQ(_qdCurrentParseContext()->clumpContext, nullptr) << c.what;
        EXPECT_EQ(_qdGlobals.buildingClump, 0) << c.what;
        QdGetError();
    }
}

TEST_F(ParseContexts, PrimitiveKeepsTheCTMDepthAndAddsOnePart)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    // Read while the block is open and used only until QdClumpEnd, since the context belongs to
    // the open block.
    const QdCreationContext* block = _qdCurrentParseContext()->clumpContext;
    const int ctm = _qdGetCTMDepth();
    EXPECT_EQ(QdCone(1, 1, 5), 1);
    EXPECT_EQ(QdCone(1, 0, 5), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_RANGE);
    EXPECT_EQ(_qdGetCTMDepth(), ctm);
    EXPECT_EQ(block->lastPart, 1) << "part 0 and the cone; the failed cone left nothing";
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    // Five sides give five vertices round the base plus one apex, so 6; the refused cone of radius
    // 0 adds none.
    EXPECT_EQ(QdGetClumpNumVertices(c), 6);
}

// A shape read inside a script (three contexts) is finished with the
// outermost clump; the read's own clump keeps its polygons deferred.
TEST_F(ParseContexts, NestedReadIsFinishedWithTheOutermostClump)
{
    ASSERT_NE(_qdPushParseContext(), nullptr);
    ASSERT_EQ(QdClumpBegin(), 1);
    QdVertex(0, 0, 0);
    ASSERT_NE(_qdPushParseContext(), nullptr);
    triangleBlock();
    QdClump* inner = _qdEndClumpBlock();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(_qdGlobals.buildingClump, 1);
    // Slot 8 is taken as the clump's first vertex. In the outer clump its own lone vertex comes
    // first, so the appended triangle starts one further on, at slot 9.
    const QdVertexRecord* v = &inner->vertexTable->records[8];
    EXPECT_EQ(v->polygonCount, 0) << "still deferred";
    // The pop comes before the append so that the outer read's context, whose block is to receive
    // the part, is current again. The inner clump outlives the pop because it was never stored in
    // finishedClump.
    ASSERT_EQ(_qdPopParseContext(), 1);
    ASSERT_EQ(_qdAppendClumpPart(inner), true);
    QdClump* outer = _qdEndClumpBlock();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(_qdGlobals.buildingClump, 0);
    EXPECT_EQ(QdGetClumpNumVertices(outer), 4);
    EXPECT_EQ(QdGetClumpNumPolygons(outer), 1);
    EXPECT_EQ(outer->vertexTable->records[9].polygonCount, 1) << "attached at the outermost end";
    EXPECT_EQ(_qdPopParseContext(), 1);
    EXPECT_EQ(QdGetError(), 0);
}

// An API block around a shape read: the read's clump is finished, and the
// enclosing block goes on deferring.
TEST_F(ParseContexts, ReadInsideAnApiBlockIsFinishedAndTheBlockStillDefers)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    ASSERT_NE(_qdPushParseContext(), nullptr);
    triangleBlock();
    QdClump* read = _qdEndClumpBlock();
    ASSERT_NE(read, nullptr);
    // The enclosing block belongs to the base context here, not to another read, so the count is
    // already 1 where the nested read above still had 0.
    EXPECT_EQ(read->vertexTable->records[8].polygonCount, 1);
    EXPECT_EQ(_qdGlobals.buildingClump, 1);
    ASSERT_EQ(_qdPopParseContext(), 1);
    EXPECT_EQ(QdInclude(read), 1);
    // QdInclude leaves the source clump with the caller, and the block must keep its polygon after
    // the source is gone.
    QdDestroyClump(read);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QdGetClumpNumPolygons(c), 1);
    EXPECT_EQ(c->vertexTable->records[8].polygonCount, 1) << "linked once, not twice";
}

TEST_F(ParseContexts, UnwindDestroysTheFinishedClumpAndEveryOpenBlock)
{
    QdParseContext* read = _qdPushParseContext();
    ASSERT_NE(read, nullptr);
    const int clumps = QdGetSceneNumClumps(QdDefaultScene());
    triangleBlock();
    triangleBlock();
    triangleBlock();
    read->finishedClump = QdCreateClump(0, 0);
    // Shows that the open parts and the finished clump are counted in the scene; otherwise the
    // equality after the unwind would prove nothing.
    EXPECT_GT(QdGetSceneNumClumps(QdDefaultScene()), clumps);
    // Unwinding empties the context but leaves it on the stack, so its fields can still be read
    // and it still needs its own pop.
    EXPECT_EQ(_qdUnwindParseContext(read), 1);
    EXPECT_EQ(read->clumpContext, nullptr);
    EXPECT_EQ(read->outerClumpContext, nullptr);
    EXPECT_EQ(read->finishedClump, nullptr);
    EXPECT_EQ(QdGetSceneNumClumps(QdDefaultScene()), clumps) << "no part left behind";
    EXPECT_EQ(_qdPopParseContext(), 1);
}

// Stopping the device empties the default scene, where the parts of open
// blocks and the prototypes live: the builder lets go of them first.
TEST_F(ParseContexts, StoppingTheDeviceClosesOpenBlocks)
{
    const Depths before = depthsNow();
    const int gamma = QdGetTextureGammaCorrection() == QD_SETTING_ON ? QD_SETTING_OFF : QD_SETTING_ON;
    QdSetTextureGammaCorrection(gamma);
    const int trace = QdGetDebugScriptState();
    ASSERT_EQ(QdModelBegin(), 1);
    // Changed after QdModelBegin, unlike the gamma setting above, so the two show which side of
    // the model a setting is restored from.
    QdSetDebugScriptState(trace + 1);
    ASSERT_EQ(QdProtoBegin("p"), 1);
    QdVertex(0, 0, 0);
    ASSERT_EQ(QdProtoEnd(), 1);
    triangleBlock();
    triangleBlock();
    ASSERT_EQ(QdStopDisplayDevice(device()), 1);
    EXPECT_EQ(_qdCurrentParseContext()->clumpContext, nullptr);
    EXPECT_EQ(_qdCurrentParseContext()->prototypes, nullptr);
    EXPECT_EQ(_qdCurrentParseContext()->modelOpen, 0);
    EXPECT_EQ(depthsNow().ctm, before.ctm);
    EXPECT_EQ(QdGetTextureGammaCorrection(), gamma) << "set outside the model: kept";
    EXPECT_EQ(QdGetDebugScriptState(), trace) << "set inside the model: undone with it";
    // With every block closed there is nothing to take a vertex, so the call must fail instead of
    // writing to a destroyed part.
    EXPECT_EQ(QdVertex(0, 0, 0), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_NO_CLUMP_BUILT);
    triangleBlock();
    EXPECT_NE(QdClumpEnd(nullptr), nullptr) << "the builder still works";
}

TEST_F(ParseContexts, NestingOfReadsIsBounded)
{
    int pushed = 0;
    // A null push ends the loop before the increment, so pushed counts only the successes; the
    // 1000 keeps the test finite if no limit applies.
    while (_qdPushParseContext() && pushed < 1000)
        ++pushed;
    EXPECT_LT(pushed, 1000) << "a script that includes itself must stop";
    EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_MEMORY);
    // As many pops as successful pushes must leave just the base context, which shows that the
    // refused push added nothing.
    for (int i = 0; i < pushed; ++i)
        EXPECT_EQ(_qdPopParseContext(), 1);
    EXPECT_EQ(_qdCountParseContexts(), 1);
}

}  // namespace
