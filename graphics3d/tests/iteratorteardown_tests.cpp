// An iterator's (or finder's) callback that tears something down: the item
// it is handed, the next item, what is walked (the scene, clump, parent or
// dictionary), the library or its device. The walk hands on only what is
// still there; what would stop the library under it is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "renderfixture.h"
#ifndef _WIN32
#include "base/iteration.h"
#endif

namespace walkteardown {

// Runs each pairing of seven walks and nine teardowns as its own test, 63 in all. The fixture
// records the items with a harmless walk, then the test repeats the walk with a callback that does
// the teardown on the first item it is handed. What was handed on is compared with the record by
// address. State reaches the static callbacks through their void pointer or, in the nested-walk
// tests, through a static pointer to the running fixture. Plain tests over 41 and 4000 clumps
// cover longer walks.
enum class Walk { polygons, hierarchy, sceneClumps, lights, userDraws, namedTextures, findClump };
// The order of the enumerators carries meaning: the five stops come first with the values of
// LibraryStop, refused() splits the list after openDevice, and nameOf() and allCases() count
// through it.
enum class Teardown {
    close,           // QdClose
    release,         // QdRelease
    stopDevice,      // QdStopDisplayDevice: the default scene's clumps and the cameras go
    closeDevice,     // QdCloseDisplayDevice
    openDevice,      // another device opened over this one
    destroyHanded,   // the item the callback is handed
    destroyNext,     // the item after it
    replaceNext,     // the item after it, and a new one made (in the memory it had)
    destroyWalked,   // the scene, clump, parent or dictionary walked
};

// tearDown() casts a Teardown to LibraryStop by value, so the two lists must number the stops
// alike; an entry added to just one of them before openDevice breaks the build here.
static_assert(static_cast<int>(Teardown::openDevice) == static_cast<int>(LibraryStop::openDevice));
// openDevice is 4, so values 0 to 4 are refused, while destroyHanded, 5, and those after it must
// go through.
bool refused(Teardown t) { return t <= Teardown::openDevice; }

struct Case {
    Walk walk;
    Teardown teardown;
};

// Both tables are indexed by enumerator value and must keep the enums' order. A walk of lights
// with destroyNext gives "LightsDestroyNext"; googletest needs each such name to be unique and
// without spaces.
std::string nameOf(const testing::TestParamInfo<Case>& info)
{
    static const char* const walks[] = {"Polygons", "Hierarchy", "SceneClumps", "Lights",
                                        "UserDraws", "NamedTextures", "FindClump"};
    static const char* const teardowns[] = {"Close",         "Release",     "StopDevice",  "CloseDevice",  "OpenDevice",
                                            "DestroyHanded", "DestroyNext", "ReplaceNext", "DestroyWalked"};
    return std::string(walks[static_cast<int>(info.param.walk)]) + teardowns[static_cast<int>(info.param.teardown)];
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    // The bounds name the last enumerator of each enum, so one added after it is not tested until
    // the bound moves too.
    for (int w = 0; w <= static_cast<int>(Walk::findClump); ++w)
        for (int t = 0; t <= static_cast<int>(Teardown::destroyWalked); ++t)
            cases.push_back({static_cast<Walk>(w), static_cast<Teardown>(t)});
    return cases;
}

// Three is the fewest that gives an item to hand over, a next one to destroy and one beyond it
// that shows the walk went on.
constexpr int kItems = 3;

class IteratorTeardown : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // A fatal assertion in a helper returns from that helper only; the wrapper makes SetUp
        // stop as well instead of building on a device that did not start.
        ASSERT_NO_FATAL_FAILURE(startOnRecordingDevice(&device));
        ASSERT_EQ(QdStartDisplayDevice(device, nullptr), 1);
        ASSERT_NO_FATAL_FAILURE(build());
        ASSERT_EQ(items.size(), static_cast<std::size_t>(kItems));
        // Reading the error clears it, so nothing left by the setup is pending when the walk
        // begins.
        QdGetError();
    }
    void TearDown() override
    {
        // The test body closes the library itself when it runs to its end; this release is for a
        // body that stopped early with the library still up.
        if (QdGetDisplayDevices())
            QdRelease();
        QdGetError();
    }

    // Three items of the walk's kind, in the order it visits them.
    void build()
    {
        switch (GetParam().walk) {
        case Walk::polygons: {
            clump = squareAhead();
            // The square brings one polygon of its own, so two more over the same four corners
            // make the three that SetUp checks for.
            for (int i = 0; i < kItems - 1; ++i) {
                int indices[] = {1, 2, 3, 4};
                ASSERT_NE(QdAddPolygonToClump(clump, 4, indices), nullptr);
            }
            // The order is taken from a walk, not from the order of creation, so items[1] is what
            // the walk visits second however the library keeps its list.
            QdForAllPolygonsInClumpPointer(clump, onPolygon, &items);
            break;
        }
        case Walk::hierarchy:
        case Walk::findClump:
            // Children come before the root in a walk, so the root is not an
            // item: destroying the walked clump takes every item with it.
            clump = squareAhead();
            for (int i = 0; i < kItems; ++i)
                ASSERT_EQ(QdAddChildToClump(clump, squareAhead()), clump);
            QdForAllClumpsInHierarchyPointer(clump, onClump, &items);
            // The walk collected four clumps, three children and then the root; dropping the last
            // leaves the three children.
            items.pop_back();
            break;
        case Walk::sceneClumps:
            scene = QdCreateScene();
            ASSERT_NE(scene, nullptr);
            for (int i = 0; i < kItems; ++i)
                ASSERT_EQ(QdAddClumpToScene(scene, squareAhead()), scene);
            QdForAllClumpsInScenePointer(scene, onClump, &items);
            break;
        case Walk::lights:
            scene = QdCreateScene();
            ASSERT_NE(scene, nullptr);
            for (int i = 0; i < kItems; ++i)
                ASSERT_EQ(QdAddLightToScene(scene, QdCreateLight(QD_LIGHT_POINT, 0, 0, 0, 1)), scene);
            QdForAllLightsInScenePointer(scene, onLight, &items);
            break;
        case Walk::userDraws:
            clump = squareAhead();
            for (int i = 0; i < kItems; ++i)
                QdAddUserDrawToClump(clump,
                                     QdCreateUserDraw(QD_USERDRAW_VIEWPORT, 0, 0, 0, 8, 8, drawNothing));
            QdForAllUserDrawsInClumpPointer(clump, onUserDraw, &items);
            break;
        case Walk::namedTextures:
            ASSERT_EQ(QdTextureDictBegin(), 1);
            for (int i = 0; i < kItems; ++i) {
                const std::string name = "tex" + std::to_string(i);
                QdTexture* t = QdCreateTexture(QdCreateRaster(64, 64));
                ASSERT_NE(t, nullptr);
                ASSERT_EQ(QdAddTextureToDict(name.c_str(), t), t);
            }
            QdForAllNamedTexturesPointer(onTexture, &items);
            break;
        }
    }

    static QdPolygonRecord* QDAPI onPolygon(QdPolygonRecord* p, void* to) { return collect(p, to), p; }
    static QdClump* QDAPI onClump(QdClump* c, void* to) { return collect(c, to), c; }
    static QdLight* QDAPI onLight(QdLight* l, void* to) { return collect(l, to), l; }
    static QdUserDraw* QDAPI onUserDraw(QdUserDraw* u, void* to) { return collect(u, to), u; }
    static QdTexture* QDAPI onTexture(QdTexture* t, void* to) { return collect(t, to), t; }
    static QdUserDraw* QDAPI drawNothing(QdUserDraw* u, QdRaster*, const QdRect*, intptr_t) { return u; }
    // The pointer must be the address of a vector of void pointers, as build() passes; another
    // type here would compile and corrupt memory.
    static void collect(void* item, void* to) { static_cast<std::vector<void*>*>(to)->push_back(item); }

    static QdPolygonRecord* QDAPI tearPolygon(QdPolygonRecord* p, void* self) { return visit(p, self), p; }
    static QdClump* QDAPI tearClump(QdClump* c, void* self) { return visit(c, self), c; }
    // A find goes on while its callback returns 0, so this one never matches and the search runs
    // through what is left, ending in null.
    static int QDAPI tearAndGoOn(QdClump* c, void* self) { return visit(c, self), 0; }
    static QdLight* QDAPI tearLight(QdLight* l, void* self) { return visit(l, self), l; }
    static QdUserDraw* QDAPI tearUserDraw(QdUserDraw* u, void* self) { return visit(u, self), u; }
    static QdTexture* QDAPI tearTexture(QdTexture* t, void* self) { return visit(t, self), t; }

    // Records the item before the teardown, so a length of 1 marks the first item and the teardown
    // runs once per walk. From then on the recorded pointers may be stale and serve for comparison
    // only.
    static void visit(void* item, void* self)
    {
        auto* test = static_cast<IteratorTeardown*>(self);
        // For scenes, lights and textures clump stays null, so nothing is skipped in those walks.
        if (item == test->clump)
            return;  // the root of a hierarchy, not one of the items
        test->handed.push_back(item);
        if (test->handed.size() == 1)
            test->tearDown(item);
    }

    void tearDown(void* item)
    {
        // Drops any earlier error, so that the one read at the end comes from the teardown.
        QdGetError();
        if (refused(GetParam().teardown))
            result = stopLibrary(static_cast<LibraryStop>(GetParam().teardown), device);
        switch (GetParam().teardown) {
        case Teardown::destroyHanded:
            result = destroyItem(item);
            break;
        case Teardown::destroyNext:
            result = destroyItem(items[1]);
            break;
        case Teardown::replaceNext:
            // The new item is made only if the old one was destroyed, and result is 1 only if both
            // worked. The new item may get the old address, in which case handing it on would look
            // like handing on items[1].
            result = destroyItem(items[1]) && makeItem();
            break;
        case Teardown::destroyWalked:
            result = destroyWalked();
            break;
        default:  // a call that would stop the library, made above
            break;
        }
        error = QdGetError();  // else a refusal would stop the walk
    }

    // The void pointer is cast back by the kind of walk, so only an item that this same walk
    // produced may be passed in.
    int destroyItem(void* item)
    {
        switch (GetParam().walk) {
        case Walk::polygons:
            return QdDestroyPolygon(static_cast<QdPolygonRecord*>(item));
        case Walk::hierarchy:
        case Walk::sceneClumps:
        case Walk::findClump:
            return QdDestroyClump(static_cast<QdClump*>(item));
        case Walk::lights:
            return QdDestroyLight(static_cast<QdLight*>(item));
        case Walk::userDraws:
            return QdDestroyUserDraw(static_cast<QdUserDraw*>(item));
        case Walk::namedTextures:
            return QdDestroyTexture(static_cast<QdTexture*>(item));
        }
        return 0;
    }

    // One more item where the walk's items are; the walk started without it.
    bool makeItem()
    {
        switch (GetParam().walk) {
        case Walk::polygons: {
            int indices[] = {1, 2, 3, 4};
            return QdAddPolygonToClump(clump, 4, indices) != nullptr;
        }
        case Walk::hierarchy:
        case Walk::findClump:
            return QdAddChildToClump(clump, squareAhead()) == clump;
        case Walk::sceneClumps:
            return QdAddClumpToScene(scene, squareAhead()) == scene;
        case Walk::lights:
            return QdAddLightToScene(scene, QdCreateLight(QD_LIGHT_POINT, 0, 0, 0, 1)) == scene;
        case Walk::userDraws:
            return QdAddUserDrawToClump(clump, QdCreateUserDraw(QD_USERDRAW_VIEWPORT, 0, 0, 0, 8, 8, drawNothing)) ==
                   clump;
        case Walk::namedTextures: {
            QdTexture* t = QdCreateTexture(QdCreateRaster(64, 64));
            // The name differs from tex0 to tex2, so the texture is added beside them and does not
            // compete with one of them.
            return QdAddTextureToDict("late", t) == t;
        }
        }
        return false;
    }

    // Destroys the container and, with it, the items not yet visited. The pointer kept in scene or
    // clump is stale afterwards and must not be used for another call.
    int destroyWalked()
    {
        switch (GetParam().walk) {
        case Walk::sceneClumps:
        case Walk::lights:
            return QdDestroyScene(scene);
        case Walk::namedTextures:
            return QdTextureDictEnd();
        default:
            return QdDestroyClump(clump);
        }
    }

    // True means the walk reported a normal end: its container handed back, 1 for the dictionary,
    // or null for a find without a match. After destroyWalked() the container is gone, and the
    // comparison looks only at the pointer's value.
    bool walk()
    {
        switch (GetParam().walk) {
        case Walk::polygons:
            return QdForAllPolygonsInClumpPointer(clump, tearPolygon, this) == clump;
        case Walk::hierarchy:
            return QdForAllClumpsInHierarchyPointer(clump, tearClump, this) == clump;
        case Walk::findClump:
            return QdFindClumpPointer(clump, tearAndGoOn, this) == nullptr;
        case Walk::sceneClumps:
            return QdForAllClumpsInScenePointer(scene, tearClump, this) == scene;
        case Walk::lights:
            return QdForAllLightsInScenePointer(scene, tearLight, this) == scene;
        case Walk::userDraws:
            return QdForAllUserDrawsInClumpPointer(clump, tearUserDraw, this) == clump;
        case Walk::namedTextures:
            return QdForAllNamedTexturesPointer(tearTexture, this) == 1;
        }
        return false;
    }

    QdDevice* device = nullptr;
    QdScene* scene = nullptr;
    QdClump* clump = nullptr;  // what a clump's walks walk
    // items is the expected order from build(); handed is what the tearing walk really passed on.
    std::vector<void*> items, handed;
    // -1 is neither the 1 of success nor the 0 of a refusal, so a teardown that never ran fails in
    // both branches of the test.
    int result = -1, error = -1;
};

TEST_P(IteratorTeardown, HandsOnOnlyWhatIsStillThereAndRefusesToStopTheLibrary)
{
    const Case c = GetParam();
    const bool completed = walk();
    const std::vector<void*>& seen = handed;
    if (refused(c.teardown)) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, QD_ERR_RENDERING);
        EXPECT_TRUE(completed) << "the refusal's error was not the callback's";
        EXPECT_EQ(seen, items) << "every item handed on, once";
        // Nothing changed: the library still works and can be closed now.
        ASSERT_NE(QdGetDisplayDevices(), nullptr);
        // The stop that was refused inside the callback has to succeed once the walk is over,
        // which shows that the refusal ends with the walk.
        EXPECT_EQ(QdStopDisplayDevice(device), 1);
        EXPECT_EQ(QdClose(), 1);
        return;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(completed);
    switch (c.teardown) {
    case Teardown::destroyHanded:
        EXPECT_EQ(seen, items) << "the walk went on past the item destroyed";
        break;
    case Teardown::destroyNext:
    case Teardown::replaceNext:
        // Any heir shows up here, either at the address of items[1] or as an extra entry at a new
        // one.
        EXPECT_EQ(seen, (std::vector<void*>{items[0], items[2]})) << "the destroyed item, or its heir, was handed on";
        break;
    default:
        // Only destroyWalked gets here. The first item was handed over before its container went,
        // and the other two went with it.
        EXPECT_EQ(seen, std::vector<void*>{items[0]}) << "items destroyed with what is walked were handed on";
        break;
    }
    EXPECT_EQ(QdClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(Walks, IteratorTeardown, testing::ValuesIn(allCases()), nameOf);

// A long walk whose callback destroys the clump it is handed and the next
// one: past a few items what is destroyed is looked up, not scanned for.
struct LongWalk {
    std::vector<void*> items, handed;
};

QdClump* QDAPI collectClump(QdClump* c, void* walk)
{
    static_cast<LongWalk*>(walk)->items.push_back(c);
    return c;
}

// Each call removes two clumps, so a walk that skips what is destroyed hands on indexes 0, 2, 4
// and so on. The returned pointer is stale and serves only as the non-null value that keeps the
// walk going.
QdClump* QDAPI destroyItAndTheNext(QdClump* c, void* walk)
{
    auto* w = static_cast<LongWalk*>(walk);
    w->handed.push_back(c);
    const auto at = std::find(w->items.begin(), w->items.end(), c);
    // The last clump has no successor; with 41 clumps index 40 is handed on and destroys just
    // itself.
    if (at != w->items.end() && at + 1 != w->items.end())
        QdDestroyClump(static_cast<QdClump*>(at[1]));
    QdDestroyClump(c);
    return c;
}

TEST(LongIteratorTeardown, NoDestroyedClumpIsHandedOn)
{
    ASSERT_NO_FATAL_FAILURE(startOnRecordingDevice());
    QdScene* scene = QdCreateScene();
    ASSERT_NE(scene, nullptr);
    // An odd count makes the walk end on a clump without a next one: 21 are handed on, and the 20
    // between them are destroyed before their turn.
    for (int i = 0; i < 41; ++i)
        ASSERT_EQ(QdAddClumpToScene(scene, squareAhead()), scene);
    LongWalk walk;
    QdForAllClumpsInScenePointer(scene, collectClump, &walk);
    ASSERT_EQ(walk.items.size(), 41u);

    EXPECT_EQ(QdForAllClumpsInScenePointer(scene, destroyItAndTheNext, &walk), scene);
    std::vector<void*> evens;
    for (std::size_t i = 0; i < walk.items.size(); i += 2)
        evens.push_back(walk.items[i]);
    EXPECT_EQ(walk.handed, evens);
    EXPECT_EQ(QdGetSceneNumClumps(scene), 0);
    EXPECT_EQ(QdClose(), 1);
}

#ifndef _WIN32
// The same walk at a size where a scan for each strike would cost n^2/2
// looks: the entries looked at stay within n log n.
TEST(LongIteratorTeardown, AStrikeIsALookupNotAScan)
{
    ASSERT_NO_FATAL_FAILURE(startOnRecordingDevice());
    QdScene* scene = QdCreateScene();
    ASSERT_NE(scene, nullptr);
    // An even count pairs the clumps exactly, so 2000 are handed on. They are created empty, which
    // keeps the setup cheap.
    constexpr int kClumps = 4000;
    for (int i = 0; i < kClumps; ++i)
        ASSERT_EQ(QdAddClumpToScene(scene, QdCreateClump(0, 0)), scene);
    LongWalk walk;
    QdForAllClumpsInScenePointer(scene, collectClump, &walk);
    // The counter is read before and after, and only the difference belongs to this walk.
    const long long before = _qdWalkStrikeProbes();
    EXPECT_EQ(QdForAllClumpsInScenePointer(scene, destroyItAndTheNext, &walk), scene);
    EXPECT_EQ(walk.handed.size(), static_cast<std::size_t>(kClumps / 2));
    // The limit is 120,000 looks. For 4000 items n log n is about 48,000 and n^2/2 is 8,000,000,
    // so the limit leaves room for a constant factor yet fails a scan.
    EXPECT_LT(_qdWalkStrikeProbes() - before, 30LL * kClumps);
    EXPECT_EQ(QdClose(), 1);
}
#endif

// Walks of more items than are searched in place, whose callbacks destroy
// items the walk (or an outer walk) has yet to visit: a nested walk of the
// same kind, and the outer walk once the inner one is over.
class WalkAhead : public testing::Test {
protected:
    // Hides the namespace's kItems of 3 within this fixture.
    static constexpr int kItems = 24;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startOnRecordingDevice());
        // The callbacks are static and get a null data pointer, so they reach the fixture through
        // this one; it must be set before a walk with them starts.
        the = this;
        for (QdScene*& s : scenes) {
            s = QdCreateScene();
            ASSERT_NE(s, nullptr);
        }
        for (int i = 0; i < kItems; ++i) {
            for (int s = 0; s < 2; ++s) {
                QdClump* c = QdCreateClump(0, 0);
                ASSERT_EQ(QdAddClumpToScene(scenes[s], c), scenes[s]);
            }
        }
        outer = collect(scenes[0]);
        inner = collect(scenes[1]);
        // The test calls SetUp again for each row on the same object, so the record of the row
        // before has to go.
        handed.clear();
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
        the = nullptr;
    }
    static std::vector<QdClump*> collect(QdScene* s)
    {
        std::vector<QdClump*> items;
        QdForAllClumpsInScenePointer(
            s, [](QdClump* c, void* v) { return static_cast<std::vector<QdClump*>*>(v)->push_back(c), c; }, &items);
        return items;
    }

    // Tells where the targets are destroyed: in the outer callback itself, in the callback of a
    // walk nested in it, or in the outer callback after a nested walk has ended.
    enum class Inside { none, innerWalkDestroys, destroyAfterInnerWalk };
    static QdClump* QDAPI onOuter(QdClump* c, void*)
    {
        the->handed.push_back(c);
        // Only the first clump triggers the destruction; a second round would destroy the targets
        // again.
        if (the->handed.size() != 1)
            return c;
        switch (the->inside) {
        case Inside::none:
            for (const int k : the->targets)
                EXPECT_EQ(QdDestroyClump(the->outer[k]), 1);
            break;
        case Inside::innerWalkDestroys:
            // The inner walk runs over the other scene while its callback destroys clumps of the
            // outer one, so the destruction must reach the list of a walk that is not the
            // innermost.
            EXPECT_EQ(QdForAllClumpsInScenePointer(the->scenes[1], onInner, nullptr), the->scenes[1]);
            break;
        case Inside::destroyAfterInnerWalk:
            // This inner walk changes nothing; it shows that its end leaves the outer walk still
            // informed of what is destroyed.
            EXPECT_EQ(QdForAllClumpsInScenePointer(the->scenes[1], [](QdClump* k, void*) { return k; }, nullptr),
                      the->scenes[1]);
            for (const int k : the->targets)
                EXPECT_EQ(QdDestroyClump(the->outer[k]), 1);
            break;
        }
        return c;
    }
    static QdClump* QDAPI onInner(QdClump* c, void*)
    {
        if (c == the->inner[0]) {
            for (const int k : the->targets)
                EXPECT_EQ(QdDestroyClump(the->outer[k]), 1);
        }
        return c;
    }

    static inline WalkAhead* the = nullptr;
    QdScene* scenes[2] = {};
    std::vector<QdClump*> outer, inner, handed;
    // Indexes into outer, from 1 to 23. Index 0 would not fit: that clump is already recorded as
    // handed on when the targets are destroyed, while the expected list would leave it out.
    std::vector<int> targets;
    Inside inside = Inside::none;
};

TEST_F(WalkAhead, AnItemDestroyedBeforeItsTurnIsNotHandedOn)
{
    const struct {
        Inside inside;
        std::vector<int> targets;
        const char* name;
    } rows[] = {
        {Inside::none, {17}, "one far ahead"},
        {Inside::none, {kItems - 1}, "the last"},
        {Inside::none, {20, 3, 11}, "several out of order"},
        {Inside::innerWalkDestroys, {9}, "from a nested walk of the same kind"},
        {Inside::innerWalkDestroys, {kItems - 1, 2}, "two from a nested walk"},
        {Inside::destroyAfterInnerWalk, {9}, "after a nested walk returned"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a fresh library and full scenes. Googletest has already run SetUp before
        // the first row and runs TearDown after the last, so the calls stay paired.
        TearDown();
        SetUp();
        // A fatal failure in the SetUp above returns only from SetUp, so the count is checked
        // before outer is indexed.
        ASSERT_EQ(outer.size(), static_cast<std::size_t>(kItems));
        inside = row.inside;
        targets = row.targets;
        EXPECT_EQ(QdForAllClumpsInScenePointer(scenes[0], onOuter, nullptr), scenes[0]);
        // The expected list keeps the walk's order without the targets: 20, 3 and 11 leave 21
        // clumps, whatever the order they were destroyed in.
        std::vector<QdClump*> expected;
        for (int i = 0; i < kItems; ++i)
            if (std::find(targets.begin(), targets.end(), i) == targets.end())
                expected.push_back(outer[i]);
        EXPECT_EQ(handed, expected);
        EXPECT_EQ(QdGetSceneNumClumps(scenes[0]), kItems - static_cast<int>(targets.size()));
    }
}

}  // namespace walkteardown
