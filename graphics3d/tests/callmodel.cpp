// The model is kept in the order things were made, so that a choice picks
// the same object however the memory is laid out. A destruction asked for
// from a render callback is noted and applied when the render returns, to
// what the object then holds; what will go is not drawn meanwhile.
#include "callmodel.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "materials/material.h"
#include "nativedevice.h"
#include "pipeline/renderguard.h"
#include "qddevice.h"
#include "qdlib.h"

namespace callmodel {

// Drives the library with a stream of chosen calls and keeps a model of what it should then hold.
// The choices come from a seeded generator or from input bytes, so a run can be repeated. Runner
// makes one top-level call a step, follows it in the model if it succeeded, and then compares the
// two. Callbacks enter the same methods again from inside renders and walks, where destructions
// may have to wait in a list. Allocations are made to fail now and then, and the blocks still out
// are counted after the library is released.
unsigned SeededChoices::below(unsigned bound)
{
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<unsigned>(z % bound);
}

// Takes two bytes, high one first, and reads 0 for bytes past the end. Bytes 1 and 44 make 300,
// and below(22) then gives 14. An input that has run out therefore chooses 0, which makes chance()
// true. The bound must not be 0.
unsigned InputChoices::below(unsigned bound)
{
    unsigned v = 0;
    for (int i = 0; i < 2; ++i)
        v = v << 8 | (pos_ < size_ ? data_[pos_++] : 0);
    return v % bound;
}

namespace {

// Memory functions that fail the n-th allocation from now, or every one.
namespace memory {
// Blocks handed out and not yet given back. go() expects 0 once the library is released.
long live = 0;
// How many allocations still succeed before one fails; negative when none is to fail.
int failIn = -1;
bool failAll = false;

// With failIn at 2, two calls find 2 and 1 and succeed, the third finds 0 and fails, and the count
// is left at -1, so a single allocation fails. failAll is looked at first and leaves the count as
// it is.
bool fails()
{
    if (failAll)
        return true;
    if (failIn < 0)
        return false;
    return failIn-- == 0;
}
void* allocate(size_t size)
{
    if (fails())
        return nullptr;
    ++live;
    // A size of 0 asks for one byte, since malloc(0) may return null, which would look like a
    // failure.
    return std::malloc(size ? size : 1);
}
void* allocateCleared(size_t size, size_t count)
{
    if (fails())
        return nullptr;
    ++live;
    return std::calloc(count ? count : 1, size ? size : 1);
}
// A forced failure returns before realloc, so the old block stays whole and counted. Growing a
// null block makes a new one, hence the count goes up in that case alone. A size of 0 becomes 1,
// because realloc to 0 may free the block.
void* reallocate(void* block, size_t size)
{
    if (fails())
        return nullptr;
    live += block == nullptr;
    return std::realloc(block, size ? size : 1);
}
// Releasing null is allowed and must not lower the count.
void release(void* block)
{
    live -= block != nullptr;
    std::free(block);
}
const QdMemoryFunctions functions{allocate, allocateCleared, reallocate, release};
void stopFailing() { failIn = -1, failAll = false; }
}  // namespace memory

// The limits keep a check of the whole model after a step affordable. kMaxOthers is the limit for
// several kinds; materials may reach twice as many and stereo cameras half.
constexpr int kMaxClumps = 48;
constexpr int kMaxOthers = 6;

// Placement in doubles, points as row vectors: p' = p . M.
using Matrix = std::array<double, 16>;
constexpr Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// With row vectors, product(a, b) applies a first and then b. The order matters wherever
// placements are combined below.
Matrix product(const Matrix& a, const Matrix& b)
{
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
    return r;
}

// What the library should hold for one clump. The scene is meaningful while parent is null; for a
// child it may be stale or null, so it is read through sceneOf, which climbs to the root. A child
// appears once in its parent's list, and the two links have to be changed together.
struct Node {
    QdClump* parent = nullptr;
    std::vector<QdClump*> children;
    QdScene* scene = nullptr; // a root's; its descendants are where it is
    int tag = 0;
    Matrix modelling = kIdentity;
    Matrix joint = kIdentity;
    std::vector<QdPolygonRecord*> polygons; // parents, in the clump's order
    int copiedUserDraws = 0; // the copies of its source's user-draws a duplicate holds
};

// Who holds a material: the client (until it destroys it), the current
// material stack, and the polygons that show it.
struct Held {
    bool client = false;
    bool stack = false;
    // What the material shows. It is no holder of the material, and it becomes null when the
    // texture goes.
    QdTexture* texture = nullptr;
};

// One entry of a texture dictionary.
struct Entry {
    QdTexture* texture;
    // False for a texture entered with a null name. Its name is then empty and lookups pass it by.
    bool named;
    std::string name;
};

// Upper and lower case are mixed, so lookups in other letters have something to match.
// verifyTextures looks up each of these names after a step.
const char* const kTextureNames[] = {"stone", "Wood", "tex2", "Glass", "x"};

// The sizes are compared first, as std::equal takes the second range to be as long as the first.
// The casts are needed because tolower is undefined for negative char values.
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char p, char q) {
               return std::tolower(static_cast<unsigned char>(p)) == std::tolower(static_cast<unsigned char>(q));
           });
}

// An eye becomes null when it is destroyed by itself; the entry stays until the main camera or the
// stereo camera goes.
struct Stereo {
    QdCamera* left;
    QdCamera* right;
};

enum class Kind { clump, scene, camera, stereo, raster };
// A destruction the library accepted under a render. The kind tells applyAsked what type to cast
// the pointer back to.
struct Asked {
    Kind kind;
    void* object;
};

// Removes each equal value and does nothing if there is none. x must not refer to an element of v,
// since remove moves other values over it while still comparing.
template <typename T>
void eraseValue(std::vector<T>& v, const T& x)
{
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}
template <typename T>
bool contains(const std::vector<T>& v, const T& x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

// One run from start to release. The methods share a pattern: note the call, make it, and change
// the model only when it took effect. depth_ decides whether a destruction is modelled at once or
// put in asked_. Since callbacks may run during a library call, the model has to be whole before
// such a call is made.
class Runner {
public:
    Runner(Choices& choices) : in_(choices) {}

    Outcome go(long steps);

    // The library takes plain functions, so the callbacks are static and find the run through the
    // global named running.
    static QdClump* QDAPI onWalk(QdClump* c, void* self);
    static void QDAPI onImmediate(QdGlobals* globals, QdClump* c);
    static QdUserDraw* QDAPI onUserDraw(QdUserDraw* d, QdRaster* image, const QdRect* rect, intptr_t data);

private:
    // Choices.
    bool chance(unsigned oneIn) { return in_.below(oneIn) == 0; }
    // Gives null for an empty list, and then uses up no choice. Callers have to test the result.
    template <typename T>
    T pickFrom(const std::vector<T>& v)
    {
        return v.empty() ? T{} : v[in_.below(static_cast<unsigned>(v.size()))];
    }
    QdClump* anyClump() { return pickFrom(clumps_); }
    // With withDefault set, the default scene is chosen one time in three, and whenever there is
    // no other. Without it the result is null while no scene has been made.
    QdScene* anyScene(bool withDefault)
    {
        if (withDefault && (scenes_.empty() || chance(3)))
            return QdDefaultScene();
        return pickFrom(scenes_);
    }

    // Reporting.
    // Before each call: what it leaves pending is its own.
    void note(const std::string& call)
    {
        QdGetError();
        // Two spaces of indent for each render under way, so calls made from a callback stand
        // under the render that led to them.
        recent_.push_back(std::string(static_cast<std::size_t>(depth_ * 2), ' ') + call);
        // Written before the call is made, so the last line of a trace names the call a crash
        // happened in.
        if (tracing_)
            std::fprintf(stderr, "%s\n", recent_.back().c_str());
        if (recent_.size() > 60)
            recent_.pop_front();
    }
    void fail(const std::string& what)
    {
        // The first failure is kept, as later ones may merely follow from it. go() stops after the
        // step that set it.
        if (failure_.empty()) {
            failure_ = what;
            if (tracing_)
                std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        }
    }
    // Both values must have one type, so pointers of different types are compared as
    // expectEq<void*>, which also prints them as addresses.
    template <typename T>
    void expectEq(const T& got, const T& wanted, const char* what)
    {
        if (!(got == wanted)) {
            std::ostringstream s;
            s << what << ": got " << got << ", wanted " << wanted;
            fail(s.str());
        }
    }
    // A call that may fail only for memory: false (and nothing to model) if it did.
    bool succeeded(bool ok, const char* what)
    {
        // Read on success too, so that no error is left pending for a later check.
        const int error = QdGetError();
        if (ok)
            return true;
        // Allocations are made to fail on purpose, so running out of memory is an accepted
        // outcome. A failure with another error ends the run.
        if (error != QD_ERR_OUT_OF_MEMORY)
            fail(std::string(what) + " failed with error " + std::to_string(error));
        return false;
    }
    // Running out of memory also counts as a refusal, because a call may meet a failing allocation
    // before it gets to the check that would refuse it. Success does not count, whatever error is
    // pending.
    void expectRefused(bool ok, int error, const char* what)
    {
        // A code past the public ones reads as the last public one; the
        // library keeps the code itself.
        int got = QdGetError();
        if (got == kQdMaxPublicError)
            got = QdGetInternalError();
        if (ok)
            fail(std::string(what) + " was not refused");
        else if (got != error && got != QD_ERR_OUT_OF_MEMORY)
            fail(std::string(what) + " refused with error " + std::to_string(got) + ", wanted " +
                 std::to_string(error));
    }

    // The model.
    bool alive(QdClump* c) const { return nodes_.count(c) != 0; }
    // The clump must be in the model: at() throws for one that is not. Callers that get a clump
    // from the library test alive first.
    QdClump* rootOf(QdClump* c) const
    {
        while (nodes_.at(c).parent)
            c = nodes_.at(c).parent;
        return c;
    }
    QdScene* sceneOf(QdClump* c) const { return nodes_.at(rootOf(c)).scene; }
    // A clump counts as within itself, which is how addChild comes to expect a refusal when a
    // clump is added to itself.
    bool within(QdClump* c, QdClump* top) const
    {
        for (; c; c = nodes_.at(c).parent)
            if (c == top)
                return true;
        return false;
    }
    // The list grows while it is walked, so the loop goes by index; push_back could invalidate an
    // iterator. Parents come before their children, and the result is a copy that stays usable
    // while nodes are erased.
    std::vector<QdClump*> subtree(QdClump* top) const
    {
        std::vector<QdClump*> out{top};
        for (std::size_t i = 0; i < out.size(); ++i)
            for (QdClump* k : nodes_.at(out[i]).children)
                out.push_back(k);
        return out;
    }
    bool asked(Kind kind, const void* object) const
    {
        for (const Asked& a : asked_)
            if (a.kind == kind && a.object == object)
                return true;
        return false;
    }
    // Judged by the links as they are now. A child taken out of a parent that waits to be
    // destroyed is no longer going, unless its scene is, and it is then expected to be drawn and
    // to survive.
    bool going(QdClump* c) const
    {
        for (QdClump* k = c; k; k = nodes_.at(k).parent)
            if (asked(Kind::clump, k))
                return true;
        return asked(Kind::scene, sceneOf(c));
    }
    void unlink(QdClump* c)
    {
        Node& n = nodes_.at(c);
        if (n.parent) {
            // Has to come before the parent is cleared: sceneOf climbs through it. The clump
            // becomes a root in the scene its old root was in. For a root, unlink does nothing.
            n.scene = sceneOf(c);
            eraseValue(nodes_.at(n.parent).children, c);
            n.parent = nullptr;
        }
    }
    void forgetClumpTree(QdClump* top)
    {
        // Takes the top out of its parent's list first; the parent stays in the model and must not
        // keep a pointer to a clump that has gone.
        unlink(top);
        for (QdClump* c : subtree(top)) {
            // User-draws attached to the clump go with it. The order list is updated before the
            // map entry is erased, since its key is read from that entry.
            for (auto it = userDraws_.begin(); it != userDraws_.end();)
                if (it->second == c)
                    eraseValue(userDrawOrder_, it->first), it = userDraws_.erase(it);
                else
                    ++it;
            for (QdPolygonRecord* p : nodes_.at(c).polygons)
                dropPolygon(p);
            eraseValue(clumps_, c);
            nodes_.erase(c);
        }
    }
    // Materials and textures.
    int users(const QdMaterial* m) const
    {
        // Counted anew from the polygon map, so there is no second number to keep in step.
        // verifyMaterials sets the result against the library's own counts.
        int n = 0;
        for (const auto& [p, shown] : polygonMaterial_)
            n += shown == m;
        return n;
    }
    // A material nobody holds any more is gone.
    void settle(QdMaterial* m)
    {
        // Has to be called after a hold was given up, not before, or the hold would still be
        // counted and the material would stay. The current material survives having no users
        // through its stack hold.
        const Held& h = materials_.at(m);
        if (!h.client && !h.stack && users(m) == 0)
            materials_.erase(m), eraseValue(materialOrder_, m);
    }
    void dropPolygon(QdPolygonRecord* p)
    {
        QdMaterial* m = polygonMaterial_.at(p);
        // Erased before settle, which would otherwise still find this polygon among the material's
        // users.
        polygonMaterial_.erase(p);
        settle(m);
    }
    // Serves for a new polygon, which has no old material, and for one that changes. The new
    // material is entered first, so the old one is settled with this polygon no longer counted.
    // The old one may vanish from the model here if the client had let go of it.
    void showMaterial(QdPolygonRecord* p, QdMaterial* m)
    {
        QdMaterial* old = polygonMaterial_.count(p) ? polygonMaterial_.at(p) : nullptr;
        polygonMaterial_[p] = m;
        if (old && old != m)
            settle(old);
    }
    // Where a texture is entered: its dictionary's level and place, or -1.
    std::pair<int, int> entryOf(const QdTexture* t) const
    {
        for (std::size_t d = 0; d < dicts_.size(); ++d)
            for (std::size_t i = 0; i < dicts_[d].size(); ++i)
                if (dicts_[d][i].texture == t)
                    return {static_cast<int>(d), static_cast<int>(i)};
        return {-1, -1};
    }
    void forgetTexture(QdTexture* t)
    {
        const auto [d, i] = entryOf(t);
        if (d >= 0)
            dicts_[static_cast<std::size_t>(d)].erase(dicts_[static_cast<std::size_t>(d)].begin() + i);
        eraseValue(textures_, t);
        // Materials outlive the textures they show, and are expected to show none afterwards.
        for (auto& [m, h] : materials_)
            if (h.texture == t)
                h.texture = nullptr;
    }
    // What a lookup of the name should find: the searched dictionaries from
    // the top down, each in entry order, by the name's base name.
    QdTexture* expectedLookup(const std::string& query) const
    {
        // For "C:\maps\stone.bmp" the part after the last backslash or colon is "stone.bmp", and
        // cutting at the last dot leaves "stone". An entry matches if its name equals the query as
        // given or this base.
        std::string base = query.substr(query.find_last_of("\\:") == std::string::npos ? 0 : query.find_last_of("\\:") + 1);
        if (const auto dot = base.find_last_of('.'); dot != std::string::npos)
            base.resize(dot);
        // With three dictionaries and the whole stack searched, lowest is 0 and d runs 2, 1, 0.
        // With the top one only, lowest is 2 and d is 2 alone. The first match ends the search, so
        // a name in an upper dictionary hides the same name below.
        const std::size_t lowest = searchTopOnly_ ? dicts_.size() - 1 : 0;
        for (std::size_t d = dicts_.size(); d-- > lowest;)
            for (const Entry& e : dicts_[d])
                if (e.named && (sameName(e.name, query) || sameName(e.name, base)))
                    return e.texture;
        return nullptr;
    }
    // Placement.
    // Memoised for one check of every clump.
    Matrix ltmOf(QdClump* c)
    {
        // The cache knows nothing of moves made since it was filled, so callers clear ltms_ before
        // a new round of checks.
        if (const auto at = ltms_.find(c); at != ltms_.end())
            return at->second;
        const Node& n = nodes_.at(c);
        // A point goes through the joint matrix, then the modelling matrix, then the parent's
        // whole placement.
        const Matrix local = product(n.joint, n.modelling);
        return ltms_[c] = n.parent ? product(local, ltmOf(n.parent)) : local;
    }
    void forgetScene(QdScene* s)
    {
        // The roots are collected first because forgetClumpTree takes clumps out of the list being
        // walked. Children need no search of their own, as they go with their root.
        std::vector<QdClump*> roots;
        for (QdClump* c : clumps_)
            if (!nodes_.at(c).parent && nodes_.at(c).scene == s)
                roots.push_back(c);
        for (QdClump* r : roots)
            forgetClumpTree(r);
        // Lights in the scene go with it, unlike cameras, which are in no scene in this model.
        for (auto it = lights_.begin(); it != lights_.end();)
            if (it->second == s)
                eraseValue(lightOrder_, it->first), it = lights_.erase(it);
            else
                ++it;
        eraseValue(scenes_, s);
    }
    void forgetStereo(QdCamera* main)
    {
        // The eyes are held in this entry and nowhere else, so they leave the model with it.
        stereo_.erase(main);
        eraseValue(stereoMains_, main);
    }
    void forgetCamera(QdCamera* c)
    {
        // Three cases: a main camera takes its eyes along, an eye leaves a null behind in its
        // entry, and a plain camera leaves the list. A camera already gone matches none of them
        // and changes nothing, which applyAsked relies on.
        if (stereo_.count(c))
            return forgetStereo(c);
        for (auto& [main, s] : stereo_) {
            if (s.left == c)
                s.left = nullptr;
            if (s.right == c)
                s.right = nullptr;
        }
        eraseValue(cameras_, c);
    }
    bool cameraAlive(QdCamera* c) const
    {
        if (contains(cameras_, c) || stereo_.count(c))
            return true;
        for (const auto& [main, s] : stereo_)
            if (s.left == c || s.right == c)
                return true;
        return false;
    }
    void applyAsked()
    {
        // The list is emptied before the work starts. The clear is needed because a moved-from
        // vector has no promised content.
        const std::vector<Asked> list = std::move(asked_);
        asked_.clear();
        for (const Asked& a : list) {
            switch (a.kind) {
            case Kind::clump:
                // An earlier entry may have taken this one along. If a scene and then a clump in
                // it were destroyed under one render, the clump has left the model by the time its
                // own entry is reached.
                if (alive(static_cast<QdClump*>(a.object)))
                    forgetClumpTree(static_cast<QdClump*>(a.object));
                break;
            case Kind::scene:
                if (contains(scenes_, static_cast<QdScene*>(a.object)))
                    forgetScene(static_cast<QdScene*>(a.object));
                break;
            case Kind::camera:
                forgetCamera(static_cast<QdCamera*>(a.object));
                break;
            case Kind::stereo:
                forgetStereo(static_cast<QdCamera*>(a.object));
                break;
            case Kind::raster:
                eraseValue(rasters_, static_cast<QdRaster*>(a.object));
                break;
            }
        }
    }

    // Destructions, done at once or asked for under a render.
    template <typename Call, typename Forget>
    void destroy(Kind kind, void* object, const char* name, Call&& call, Forget&& forgetNow)
    {
        // The call comes first and the model follows. If it failed for memory the object is still
        // there, and it must be neither forgotten nor entered as waiting.
        if (!succeeded(call() == 1, name))
            return;
        // Only renders make a destruction wait. Under a client walk alone depth_ is 0 and the
        // object leaves the model at once.
        if (depth_ > 0)
            asked_.push_back({kind, object});
        else
            forgetNow();
    }
    void destroyClump(QdClump* c)
    {
        // Noted before the call, while the node that holds the tag is still in the model.
        note("QdDestroyClump #" + std::to_string(nodes_.at(c).tag));
        destroy(Kind::clump, c, "QdDestroyClump", [&] { return QdDestroyClump(c); }, [&] { forgetClumpTree(c); });
    }
    void destroyScene(QdScene* s)
    {
        note("QdDestroyScene");
        destroy(Kind::scene, s, "QdDestroyScene", [&] { return QdDestroyScene(s); }, [&] { forgetScene(s); });
    }
    void destroyCamera(QdCamera* c)
    {
        note("QdDestroyCamera");
        destroy(Kind::camera, c, "QdDestroyCamera", [&] { return QdDestroyCamera(c); }, [&] { forgetCamera(c); });
    }
    void destroyStereo(QdCamera* main)
    {
        note("QdDestroyStereoCamera");
        // Under a render the stereo camera stays in the model until applyAsked, so it can be
        // chosen a second time. That second call is expected to return 0, where a waiting clump
        // may be destroyed again with success.
        const bool gone = asked(Kind::stereo, main); // for the caller already
        const int result = QdDestroyStereoCamera(main);
        if (gone)
            return expectEq(result, 0, "QdDestroyStereoCamera of one whose destruction waits");
        if (!succeeded(result == 1, "QdDestroyStereoCamera"))
            return;
        if (depth_ > 0)
            asked_.push_back({Kind::stereo, main});
        else
            forgetStereo(main);
        // Gone for the caller at once.
        expectEq<void*>(QdGetLeftStereoCamera(main), nullptr, "left eye of a stereo camera destroyed");
        QdGetError();
    }
    void destroyRaster(QdRaster* r)
    {
        note("QdDestroyRaster");
        destroy(Kind::raster, r, "QdDestroyRaster", [&] { return QdDestroyRaster(r); },
                [&] { eraseValue(rasters_, r); });
    }

    // Calls that change at once, in or out of a render.
    QdClump* makeClump(QdScene* into);
    void addChild();
    void removeChild();
    void moveToScene();
    void duplicate();
    void destroySomething();
    void createOther();
    void refusedCalls();
    void transform();
    void transform(QdClump* c);
    void materialCall();
    void textureCall();
    void dictionaryCall();
    static QdPolygonRecord* QDAPI collectPolygon(QdPolygonRecord* p, void* out);
    std::vector<QdPolygonRecord*> polygonsOf(QdClump* c);
    void checkLTM(QdClump* c, const char* where);
    void verifyMaterials();
    void verifyTextures();
    void verifyRecords();
    // Renders, picks and walks (with their callbacks).
    void render();
    void walkTextures();
    static QdTexture* QDAPI onTexture(QdTexture* t, void* self);
    void pick();
    void walk();
    void callbackAction();
    void act();
    void polygonCall();
    void step();
    void verify();

    Choices& in_;
    // Setting the variable prints calls as they are made; otherwise the recent ones are handed
    // back with the outcome.
    const bool tracing_ = std::getenv("QD_CALLMODEL_TRACE") != nullptr;
    // The last 60 calls at most, oldest first.
    std::deque<std::string> recent_;
    std::string failure_;
    int depth_ = 0;        // renders under way
    int walkDepth_ = 0;    // client walks under way
    int actions_ = 0;      // by the callbacks of one top-level call
    // Tags are handed out once in a run, so a number in the log stands for one clump even when an
    // address is used again.
    int nextTag_ = 1;
    QdCamera* drawing_ = nullptr; // the camera (or stereo main camera) of the render under way
    QdCamera* current_ = nullptr; // the camera the last immediate callback was drawn through
    // In the order asked for. render() applies it once the outermost render has returned, and
    // again after the camera update has ended.
    std::vector<Asked> asked_;
    std::unordered_map<QdClump*, Node> nodes_;
    // The same clumps as the keys of nodes_, so both must change together. Choices are made from
    // this list because the order of the map depends on addresses.
    std::vector<QdClump*> clumps_;
    std::vector<QdScene*> scenes_;
    std::vector<QdCamera*> cameras_;
    std::vector<QdCamera*> stereoMains_;
    std::unordered_map<QdCamera*, Stereo> stereo_;
    std::vector<QdRaster*> rasters_;
    std::vector<QdLight*> lightOrder_;
    std::unordered_map<QdLight*, QdScene*> lights_;
    std::vector<QdUserDraw*> userDrawOrder_;
    // The clump a user-draw is attached to, or null if attaching it failed. Copies made by
    // duplicating a clump are not here; nodes count those.
    std::unordered_map<QdUserDraw*, QdClump*> userDraws_;
    std::vector<QdMaterial*> materialOrder_;
    std::unordered_map<QdMaterial*, Held> materials_;
    // One entry for each polygon in the nodes' lists. The number of users of a material is derived
    // from it.
    std::unordered_map<QdPolygonRecord*, QdMaterial*> polygonMaterial_;
    std::vector<QdTexture*> textures_;
    std::vector<std::vector<Entry>> dicts_; // the bottom one first
    bool searchTopOnly_ = false;
    long ltmChecks_ = 0;
    // Placements worked out so far in the present check; they go stale as soon as something moves.
    std::unordered_map<QdClump*, Matrix> ltms_;
    QdMatrix* move_ = nullptr;     // written for each move
    QdMatrix* identity_ = nullptr; // never written: known as the identity
};

// Set by go() for the length of a run. The callbacks depend on it, so two runs cannot overlap.
Runner* running = nullptr;

QdClump* Runner::makeClump(QdScene* into)
{
    if (clumps_.size() >= kMaxClumps)
        return nullptr;
    note("QdCreateClump");
    QdClump* c = QdCreateClump(4, 1);
    if (!succeeded(c != nullptr, "QdCreateClump"))
        return nullptr;
    // A new clump is expected in the default scene with both matrices the identity. The tag
    // entered here is the one given to the library two lines below, before the number moves on.
    nodes_[c] = {nullptr, {}, QdDefaultScene(), nextTag_, kIdentity, kIdentity, {}};
    clumps_.push_back(c);
    QdSetClumpTag(c, nextTag_++);
    QdSetClumpImmediateCallBack(c, onImmediate);
    // A square somewhere ahead of the cameras; a vertex may not be had.
    const float x = static_cast<float>(in_.below(7)) - 3.5f, z = -4.0f - static_cast<float>(in_.below(4));
    const float corners[4][2] = {{x, -1}, {x + 1, -1}, {x + 1, 1}, {x, 1}};
    bool whole = true;
    // The call stands before && so that the other vertices are still tried after one has failed.
    // With a vertex missing, no polygon is added, since the indices below name four.
    for (const auto& p : corners)
        whole = QdAddVertexToClump(c, p[0], p[1], z) > 0 && whole;
    int indices[] = {1, 2, 3, 4};
    // Each polygon shows the current material; some clumps have two.
    for (int sides = 4; whole && sides >= 3; sides = chance(3) ? sides - 1 : 0)
        if (QdPolygonRecord* p = QdAddPolygonToClump(c, sides, indices)) {
            // A polygon that could not be had is left out without a failure, and the clump remains
            // valid with fewer.
            nodes_.at(c).polygons.push_back(p);
            showMaterial(p, QdCurrentMaterial());
        }
    QdGetError();
    if (into && into != QdDefaultScene()) {
        note("QdAddClumpToScene");
        // If the move fails for memory, the clump stays modelled in the default scene.
        if (succeeded(QdAddClumpToScene(into, c) == into, "QdAddClumpToScene"))
            nodes_[c].scene = into;
    }
    return c;
}

void Runner::addChild()
{
    QdClump* parent = anyClump();
    // Chosen apart from the parent, so both may be the same clump or the child may hold the
    // parent. Those are the refusals tested below.
    QdClump* child = anyClump();
    if (!parent)
        return;
    note("QdAddChildToClump #" + std::to_string(nodes_.at(parent).tag) + " #" + std::to_string(nodes_.at(child).tag));
    QdClump* r = QdAddChildToClump(parent, child);
    if (within(parent, child)) {
        expectRefused(r != nullptr, QD_ERR_BAD_ARGUMENT, "QdAddChildToClump under its own subtree");
        return;
    }
    if (!succeeded(r == parent, "QdAddChildToClump"))
        return;
    // Leaves the old parent's list before entering the new one. Adding a child to the parent it
    // already has therefore moves it to the end of the list, and verify compares that order.
    unlink(child);
    nodes_.at(child).parent = parent;
    nodes_.at(parent).children.push_back(child);
}

void Runner::removeChild()
{
    QdClump* c = anyClump();
    if (!c)
        return;
    note("QdRemoveChildFromClump #" + std::to_string(nodes_.at(c).tag));
    // Asked of roots as well: the call is still expected to return the clump, and unlink leaves a
    // root as it is.
    if (succeeded(QdRemoveChildFromClump(c) == c, "QdRemoveChildFromClump"))
        unlink(c);
}

void Runner::moveToScene()
{
    QdClump* c = anyClump();
    if (!c)
        return;
    const bool toDefault = chance(3);
    QdScene* s = toDefault ? QdDefaultScene() : anyScene(false);
    if (!s)
        return;
    const bool hasParent = nodes_.at(c).parent != nullptr;
    if (toDefault) {
        note("QdRemoveClumpFromScene #" + std::to_string(nodes_.at(c).tag));
        QdClump* r = QdRemoveClumpFromScene(c);
        // This test comes before the one for a parent, as it fixes which error is wanted: a child
        // whose root is in the default scene should give QD_ERR_DEFAULT_SCENE, not
        // QD_ERR_HAS_PARENT.
        if (sceneOf(c) == QdDefaultScene())
            return expectRefused(r != nullptr, QD_ERR_DEFAULT_SCENE, "QdRemoveClumpFromScene in the default scene");
        if (hasParent)
            return expectRefused(r != nullptr, QD_ERR_HAS_PARENT, "QdRemoveClumpFromScene of a child");
        if (succeeded(r == c, "QdRemoveClumpFromScene"))
            nodes_.at(c).scene = s;
        return;
    }
    note("QdAddClumpToScene #" + std::to_string(nodes_.at(c).tag));
    QdScene* r = QdAddClumpToScene(s, c);
    if (hasParent)
        return expectRefused(r != nullptr, QD_ERR_HAS_PARENT, "QdAddClumpToScene of a child");
    if (succeeded(r == s, "QdAddClumpToScene"))
        nodes_.at(c).scene = s;
}

void Runner::duplicate()
{
    QdClump* source = anyClump();
    // Counts the whole subtree, because the copy has as many clumps: with 45 clumps and a subtree
    // of 4 nothing is done, as 49 is over the limit of 48.
    if (!source || clumps_.size() + subtree(source).size() > kMaxClumps)
        return;
    note("QdDuplicateClump #" + std::to_string(nodes_.at(source).tag));
    QdClump* copy = QdDuplicateClump(source);
    if (!succeeded(copy != nullptr, "QdDuplicateClump"))
        return;
    // The copy follows the source's shape: walk both in step.
    struct Pair {
        QdClump* from;
        QdClump* to;
        QdClump* toParent;
    };
    std::vector<Pair> work{{source, copy, nullptr}};
    for (std::size_t i = 0; i < work.size(); ++i) {
        // Copied out of the list, since the push_back further down may move its elements.
        const Pair p = work[i];
        if (!p.to)
            return fail("a copy lacks a clump of its source");
        // Checked before the copy gets a tag of its own, which would wipe out the evidence.
        expectEq(QdGetClumpTag(p.to), nodes_.at(p.from).tag, "tag of a copy");
        // Remains valid while copies are added to nodes_: an unordered_map may rehash but does not
        // move its elements.
        const Node& src = nodes_.at(p.from);
        // The top of the copy becomes a root in the source's scene even if the source is a child.
        // Clumps below it get a null scene, as theirs is read from the root.
        nodes_[p.to] = {p.toParent, {}, p.toParent ? nullptr : sceneOf(source), nextTag_, src.modelling, src.joint, {}};
        // Copies of copies count too. A source that came with one copied user-draw and was given
        // two by the client yields three.
        nodes_.at(p.to).copiedUserDraws =
            src.copiedUserDraws + static_cast<int>(std::count_if(userDraws_.begin(), userDraws_.end(), [&](const auto& u) {
                return u.second == p.from;
            }));
        // The copy's polygons show its source's materials, in order.
        const std::vector<QdPolygonRecord*> copied = polygonsOf(p.to);
        if (copied.size() != src.polygons.size())
            return fail("a copy has " + std::to_string(copied.size()) + " polygons, its source " +
                        std::to_string(src.polygons.size()));
        // Paired by position, which relies on the copy keeping its source's polygon order.
        for (std::size_t i = 0; i < copied.size(); ++i)
            showMaterial(copied[i], polygonMaterial_.at(src.polygons[i]));
        nodes_.at(p.to).polygons = copied;
        QdSetClumpTag(p.to, nextTag_++);
        QdSetClumpImmediateCallBack(p.to, onImmediate);
        clumps_.push_back(p.to);
        if (p.toParent)
            nodes_.at(p.toParent).children.push_back(p.to);
        // Both lists of children are walked in step. If the copy runs out first, null is queued
        // and reported when its turn comes; one left over at the end is reported after the loop.
        QdClump* k = QdGetFirstChildClump(p.to);
        for (QdClump* from : nodes_.at(p.from).children) {
            work.push_back({from, k, p.to});
            k = k ? QdGetNextClump(k) : nullptr;
        }
        if (k)
            return fail("a copy has more children than its source");
    }
    QdGetError();
}

QdPolygonRecord* QDAPI Runner::collectPolygon(QdPolygonRecord* p, void* out)
{
    static_cast<std::vector<QdPolygonRecord*>*>(out)->push_back(p);
    return p;
}

std::vector<QdPolygonRecord*> Runner::polygonsOf(QdClump* c)
{
    std::vector<QdPolygonRecord*> out;
    // Hands the polygons over in the clump's order, so the result can be compared directly with a
    // node's list.
    QdForAllPolygonsInClumpPointer(c, collectPolygon, &out);
    QdGetError();
    return out;
}

// A translation, a rotation, a scaling near 1 or the identity, combined in
// one of the three ways into the modelling or the joint matrix.
void Runner::transform()
{
    // Now and then the same clump is moved again at once, with nothing
    // else written in between (a few times at most: an input that has run
    // out always chooses 0).
    if (QdClump* c = anyClump())
        for (int moves = 0; moves < 4 && alive(c); ++moves) {
            transform(c);
            if (!chance(3))
                break;
        }
}

void Runner::transform(QdClump* c)
{
    float e[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const unsigned kind = in_.below(4);
    if (kind == 0) {
        for (int i = 0; i < 3; ++i)
            e[12 + i] = static_cast<float>(in_.below(9)) * 0.5f - 2.0f;
    } else if (kind == 1) {
        const int axis = static_cast<int>(in_.below(3));
        const double angle = static_cast<double>(in_.below(360)) * 3.14159265358979 / 180.0;
        // The two axes the rotation turns. For axis 2 they are 0 and 1: the cosine goes to
        // elements 0 and 5, the sine to 1 and the negated sine to 4. Element 5 * p is on the
        // diagonal.
        const int p = (axis + 1) % 3, q = (axis + 2) % 3;
        e[5 * p] = e[5 * q] = static_cast<float>(std::cos(angle));
        e[4 * p + q] = static_cast<float>(std::sin(angle));
        e[4 * q + p] = -e[4 * p + q];
    } else if (kind == 2) {
        // 0.8 and 1.25 are each other's inverse, so repeated scalings tend to cancel and the
        // numbers stay small enough to compare.
        for (int i = 0; i < 3; ++i)
            e[5 * i] = chance(2) ? 0.8f : 1.25f;
    }
    // Matrices kept from the start: making one is itself a matrix write,
    // which would hide a move the library failed to count.
    QdMatrix* t = kind < 3 ? QdSetMatrixElements(move_, e) : identity_;
    Matrix m;
    for (int i = 0; i < 16; ++i)
        m[static_cast<std::size_t>(i)] = e[i];
    const int combine = static_cast<int>(in_.below(3)) + 1;
    const bool joint = chance(4);
    Node& n = nodes_.at(c);
    note(std::string(joint ? "QdTransformClumpJoint #" : "QdTransformClump #") + std::to_string(n.tag) + " kind " +
         std::to_string(kind) + " combine " + std::to_string(combine));
    QdClump* r = joint ? QdTransformClumpJoint(c, t, combine) : QdTransformClump(c, t, combine);
    if (!succeeded(r == c, "QdTransformClump"))
        return;
    Matrix& target = joint ? n.joint : n.modelling;
    // Preconcat puts the new matrix in front, so points meet it before what was there; otherwise
    // it comes after. Replace drops the old value. The model changes only when the call succeeded,
    // or it would drift from the library at a failed allocation.
    target = combine == QD_COMBINE_REPLACE ? m : combine == QD_COMBINE_PRECONCAT ? product(m, target) : product(target, m);
}

void Runner::checkLTM(QdClump* c, const char* where)
{
    QdMatrix got;
    if (!QdGetClumpLTM(c, &got))
        return fail(std::string("QdGetClumpLTM failed ") + where);
    const Matrix wanted = ltmOf(c);
    // The allowed difference grows with the largest element, as the library's floats lose absolute
    // precision there. With a largest element of 40 it is 0.04; below 1 it stays at 0.001.
    double size = 1;
    for (double v : wanted)
        size = std::max(size, std::abs(v));
    ++ltmChecks_;
    // The comparison is negated rather than turned round so that a NaN, for which <= is false,
    // fails the check.
    for (int i = 0; i < 16; ++i)
        if (!(std::abs(got.m[i / 4][i % 4] - wanted[static_cast<std::size_t>(i)]) <= 1e-3 * size)) {
            std::ostringstream text;
            text << "LTM " << where << " of clump #" << nodes_.at(c).tag << ", element " << i << ": got "
                 << got.m[i / 4][i % 4] << ", wanted " << wanted[static_cast<std::size_t>(i)];
            return fail(text.str());
        }
}

// Materials made, shown by polygons, given textures and let go of.
void Runner::materialCall()
{
    switch (in_.below(4)) {
    case 0:
        if (materialOrder_.size() < kMaxOthers * 2) {
            note("QdCreateMaterial");
            if (QdMaterial* m = QdCreateMaterial(); succeeded(m != nullptr, "QdCreateMaterial")) {
                materialOrder_.push_back(m);
                // The client's hold alone; it is enough to keep the material with no polygon
                // showing it.
                materials_[m].client = true;
            }
        }
        break;
    case 1: {
        QdClump* c = anyClump();
        // This may be a material the client has already destroyed, as long as polygons or the
        // stack still hold it. Showing it on more polygons is expected to work.
        QdMaterial* m = pickFrom(materialOrder_);
        if (!c || !m || nodes_.at(c).polygons.empty())
            break;
        QdPolygonRecord* p = pickFrom(nodes_.at(c).polygons);
        note("QdSetPolygonMaterial of #" + std::to_string(nodes_.at(c).tag));
        if (succeeded(QdSetPolygonMaterial(p, m) == p, "QdSetPolygonMaterial"))
            showMaterial(p, m);
        break;
    }
    case 2: {
        // The client lets go; polygons showing it keep it.
        std::vector<QdMaterial*> own;
        // Only materials the client still holds may be destroyed; a second destruction would give
        // up a hold the client no longer has.
        for (QdMaterial* m : materialOrder_)
            if (materials_.at(m).client)
                own.push_back(m);
        if (QdMaterial* m = pickFrom(own)) {
            note("QdDestroyMaterial with " + std::to_string(users(m)) + " users");
            if (succeeded(QdDestroyMaterial(m) == 1, "QdDestroyMaterial")) {
                // The hold is cleared before settle, which then drops the material if neither the
                // stack nor a polygon keeps it.
                materials_.at(m).client = false;
                settle(m);
            }
        }
        break;
    }
    case 3:
        if (QdMaterial* m = pickFrom(materialOrder_)) {
            QdTexture* t = chance(4) ? nullptr : pickFrom(textures_);
            note(t ? "QdSetMaterialTexture" : "QdSetMaterialTexture none");
            if (succeeded(QdSetMaterialTexture(m, t) == m, "QdSetMaterialTexture"))
                materials_.at(m).texture = t;
        }
        break;
    }
}

// Polygons added to a clump (showing the current material) and destroyed,
// also in the clump being drawn.
void Runner::polygonCall()
{
    QdClump* c = anyClump();
    if (!c)
        return;
    Node& n = nodes_.at(c);
    if (chance(2) || n.polygons.empty()) {
        // At most four polygons on this path, and none for a clump that got fewer than four
        // vertices because an allocation failed, as the indices run to 4.
        if (n.polygons.size() >= 4 || QdGetClumpNumVertices(c) < 4)
            return;
        int indices[] = {1, 2, 3, 4};
        const int sides = chance(2) ? 4 : 3;
        note("QdAddPolygonToClump #" + std::to_string(n.tag) + " sides " + std::to_string(sides));
        QdPolygonRecord* p = QdAddPolygonToClump(c, sides, indices);
        if (succeeded(p != nullptr, "QdAddPolygonToClump")) {
            n.polygons.push_back(p);
            showMaterial(p, QdCurrentMaterial());
        }
        return;
    }
    QdPolygonRecord* p = pickFrom(n.polygons);
    note("QdDestroyPolygon of #" + std::to_string(n.tag));
    // The polygon leaves the model at once, even under a render; destroying a polygon does not go
    // through asked_.
    if (succeeded(QdDestroyPolygon(p) == 1, "QdDestroyPolygon")) {
        eraseValue(n.polygons, p);
        dropPolygon(p);
    }
}

// Textures made, entered in dictionaries under names, renamed, looked up
// and destroyed.
void Runner::textureCall()
{
    switch (in_.below(5)) {
    case 0:
        if (textures_.size() < kMaxOthers) {
            note("QdCreateRaster for a texture");
            QdRaster* r = QdCreateRaster(64, 64);
            if (!succeeded(r != nullptr, "QdCreateRaster"))
                break;
            note("QdCreateTexture");
            // Once the texture is made its raster is modelled as the texture's and leaves the
            // client's reach. If no texture came of it the raster is still the client's: it joins
            // the others while there is room and is destroyed otherwise.
            if (QdTexture* t = QdCreateTexture(r); succeeded(t != nullptr, "QdCreateTexture"))
                textures_.push_back(t);
            else if (rasters_.size() < kMaxOthers)
                rasters_.push_back(r);
            else
                QdDestroyRaster(r);
            QdGetError();
        }
        break;
    case 1:
        if (QdTexture* t = pickFrom(textures_)) {
            const bool named = !chance(5);
            const std::string name = kTextureNames[in_.below(static_cast<unsigned>(std::size(kTextureNames)))];
            note("QdAddTextureToDict " + (named ? name : std::string("(no name)")));
            QdTexture* r = QdAddTextureToDict(named ? name.c_str() : nullptr, t);
            // Found after the call but from the model, which has not changed yet, so this is where
            // the texture stood before.
            const auto [d, i] = entryOf(t);
            std::vector<Entry>& top = dicts_.back();
            if (d < 0) {
                // A new entry goes into the top dictionary, and a name is in use only if that one
                // holds it. The same name further down is allowed and becomes hidden.
                const bool taken = named && std::any_of(top.begin(), top.end(), [&](const Entry& e) {
                    return e.named && sameName(e.name, name);
                });
                if (taken)
                    return expectRefused(r != nullptr, QD_ERR_NAME_IN_USE, "QdAddTextureToDict of a name in use");
                if (succeeded(r == t, "QdAddTextureToDict"))
                    top.push_back({t, named, named ? name : std::string()});
                return;
            }
            // The texture is entered already, in whichever dictionary, so the call is a rename in
            // place. An entry without a name cannot gain one, and a named entry cannot lose its
            // name.
            Entry& e = dicts_[static_cast<std::size_t>(d)][static_cast<std::size_t>(i)];
            if (!e.named)
                return expectRefused(r != nullptr, QD_ERR_NAME_IN_USE, "QdAddTextureToDict renaming no name");
            if (!named)
                return expectRefused(r != nullptr, QD_ERR_BAD_ARGUMENT, "QdAddTextureToDict renaming to none");
            // No test for a name in use here: taking another entry's name is expected to succeed,
            // and lookups then find the earlier entry of the two.
            if (succeeded(r == t, "QdAddTextureToDict renaming"))
                e.name = name;
        }
        break;
    case 2:
        if (QdTexture* t = pickFrom(textures_)) {
            // Gone with its raster, even under a render with no memory
            // left (the raster then goes as the render returns).
            note("QdDestroyTexture");
            expectEq(QdDestroyTexture(t), 1, "QdDestroyTexture");
            forgetTexture(t);
        }
        break;
    case 3: {
        // Looked up as given, in other letters, or as a file path.
        std::string name = kTextureNames[in_.below(static_cast<unsigned>(std::size(kTextureNames)))];
        // Both changes may be made to one name: "Wood" can be asked for as "C:\maps\WOOD.bmp" and
        // should still be found.
        if (chance(2))
            std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        if (chance(2))
            name = "C:\\maps\\" + name + ".bmp";
        note("QdFindNamedTexture " + name);
        expectEq<void*>(QdFindNamedTexture(name.c_str()), expectedLookup(name), "QdFindNamedTexture");
        break;
    }
    case 4:
        if (QdTexture* t = pickFrom(textures_)) {
            note("QdDestroyRaster of a texture's raster");
            expectRefused(QdDestroyRaster(QdGetTextureRaster(t)) == 1, QD_ERR_RASTER_OWNED,
                          "QdDestroyRaster of a texture's raster");
        }
        break;
    }
}

// Dictionaries pushed, popped with their textures in use, searched.
void Runner::dictionaryCall()
{
    switch (in_.below(4)) {
    case 0:
        if (dicts_.size() < 5) {
            note("QdTextureDictBegin");
            if (succeeded(QdTextureDictBegin() == 1, "QdTextureDictBegin"))
                dicts_.emplace_back();
        }
        break;
    case 1: {
        note("QdTextureDictEnd with " + std::to_string(dicts_.back().size()) + " textures");
        const int r = QdTextureDictEnd();
        if (dicts_.size() < 2)
            return expectRefused(r == 1, QD_ERR_BASE_DICTIONARY, "QdTextureDictEnd of the base dictionary");
        succeeded(r == 1, "QdTextureDictEnd"); // popped either way, as a destroyed texture goes
        // A copy, since the dictionary is popped from the model before its textures are forgotten.
        // forgetTexture then finds them in no dictionary and clears them from the materials.
        const std::vector<Entry> popped = dicts_.back();
        dicts_.pop_back();
        for (const Entry& e : popped)
            forgetTexture(e.texture);
        break;
    }
    case 2:
        searchTopOnly_ = !searchTopOnly_;
        note(searchTopOnly_ ? "QdSetTextureDictSearchMode top" : "QdSetTextureDictSearchMode all");
        expectEq(QdSetTextureDictSearchMode(searchTopOnly_ ? 1 : 2), 1, "QdSetTextureDictSearchMode");
        break;
    case 3:
        walkTextures();
        break;
    }
}

QdTexture* QDAPI Runner::onTexture(QdTexture* t, void*)
{
    Runner& r = *running;
    // The texture must be known and entered in a dictionary. The action that may follow can
    // destroy it or pop dictionaries while the walk goes on.
    if (!contains(r.textures_, t) || r.entryOf(t).first < 0)
        r.fail("a walk of named textures handed on one the model does not hold");
    else if (r.chance(2))
        r.callbackAction();
    return t;
}

void Runner::walkTextures()
{
    // Counts towards the limit on nesting, as a callback of this walk may start renders and walks
    // of its own.
    ++walkDepth_;
    note("QdForAllNamedTextures");
    QdForAllNamedTexturesPointer(onTexture, this);
    QdGetError();
    --walkDepth_;
}

void Runner::destroySomething()
{
    switch (in_.below(8)) {
    case 0:
    case 1:
    case 2:
        if (QdClump* c = anyClump())
            destroyClump(c);
        break;
    case 3:
        // An owner and then something it owns.
        if (QdClump* c = anyClump()) {
            // The owned clump and the scene are chosen before anything is destroyed. The owned one
            // may be the clump itself, which makes the second call a repeated destruction.
            const std::vector<QdClump*> below = subtree(c);
            QdClump* owned = pickFrom(below);
            QdScene* s = sceneOf(c);
            if (s != QdDefaultScene() && chance(2))
                destroyScene(s);
            else
                destroyClump(c);
            // Outside a render the owner took it along and its pointer must not be used. Under a
            // render it is still modelled, so the second destruction is made and waits with the
            // first.
            if (alive(owned))
                destroyClump(owned);
        }
        break;
    case 4:
        if (QdScene* s = anyScene(false))
            destroyScene(s);
        break;
    case 5:
        if (QdCamera* c = pickFrom(cameras_); c && chance(2)) {
            // A camera's own rasters are the camera's.
            note("QdDestroyRaster of a camera's raster");
            if (QdRaster* own = chance(2) ? QdGetCameraRaster(c) : QdGetCameraZRaster(c))
                expectRefused(QdDestroyRaster(own) == 1, QD_ERR_RASTER_OWNED, "QdDestroyRaster of a camera's raster");
            QdGetError();
            destroyCamera(c);
        } else if (QdCamera* main = pickFrom(stereoMains_)) {
            // A copy of the eyes, because destroying the main camera may erase the entry while the
            // eye is still needed below.
            const Stereo s = stereo_.at(main);
            QdCamera* eye = chance(2) ? s.left : s.right;
            if (eye && chance(2)) {
                destroyCamera(eye);
                if (chance(2) && stereo_.count(main))
                    destroyStereo(main);
            } else {
                destroyStereo(main);
                // Under a render the eye is still there.
                if (eye && cameraAlive(eye) && chance(2))
                    destroyCamera(eye);
            }
        }
        break;
    case 6:
        if (QdRaster* r = pickFrom(rasters_))
            destroyRaster(r);
        break;
    // Lights and user-draws leave the model at once, under a render too: they are not put in
    // asked_.
    case 7:
        if (chance(2)) {
            if (QdLight* l = pickFrom(lightOrder_)) {
                note("QdDestroyLight");
                if (succeeded(QdDestroyLight(l) == 1, "QdDestroyLight"))
                    lights_.erase(l), eraseValue(lightOrder_, l);
            }
        } else if (QdUserDraw* u = pickFrom(userDrawOrder_)) {
            note("QdDestroyUserDraw");
            if (succeeded(QdDestroyUserDraw(u) == 1, "QdDestroyUserDraw"))
                userDraws_.erase(u), eraseValue(userDrawOrder_, u);
        }
        break;
    }
}

void Runner::createOther()
{
    switch (in_.below(6)) {
    case 0:
        if (scenes_.size() < kMaxOthers) {
            note("QdCreateScene");
            if (QdScene* s = QdCreateScene(); succeeded(s != nullptr, "QdCreateScene"))
                scenes_.push_back(s);
        }
        break;
    case 1:
        if (cameras_.size() < kMaxOthers) {
            note("QdCreateCamera");
            if (QdCamera* c = QdCreateCamera(32, 32, nullptr); succeeded(c != nullptr, "QdCreateCamera")) {
                cameras_.push_back(c);
                QdSetCameraViewport(c, 0, 0, 32, 32);
                // Both states are wanted because cameras with and without a z-buffer may take a
                // scene's clumps in a different order.
                QdSetCameraZState(c, chance(2) ? QD_Z_STATE_BUFFERED : QD_Z_STATE_NONE);
                QdGetError();
            }
        }
        break;
    case 2:
        if (stereoMains_.size() < kMaxOthers / 2) {
            note("QdCreateStereoCamera");
            if (QdCamera* m = QdCreateStereoCamera(32, 32, nullptr); succeeded(m != nullptr, "QdCreateStereoCamera")) {
                stereoMains_.push_back(m);
                // The eyes are read once, here. From then on verify expects the library to keep
                // returning these pointers until an eye is destroyed.
                stereo_[m] = {QdGetLeftStereoCamera(m), QdGetRightStereoCamera(m)};
                QdSetCameraViewport(m, 0, 0, 32, 32);
                QdSetStereoCameraMode(m, QD_STEREO_SIDE_LEFT_RIGHT_HALF);
                QdGetError();
            }
        }
        break;
    case 3:
        if (rasters_.size() < kMaxOthers) {
            note("QdCreateRaster");
            if (QdRaster* r = QdCreateRaster(8, 8); succeeded(r != nullptr, "QdCreateRaster"))
                rasters_.push_back(r);
        }
        break;
    case 4:
        if (lightOrder_.size() < kMaxOthers) {
            note("QdCreateLight");
            QdLight* l = QdCreateLight(QD_LIGHT_POINT, 0, 0, 0, 1.0f);
            if (!succeeded(l != nullptr, "QdCreateLight"))
                break;
            lightOrder_.push_back(l);
            // Where a new light starts is taken from the library rather than predicted; later
            // checks hold it to that until it is moved.
            lights_[l] = QdGetLightOwner(l);
            QdGetError();
            if (QdScene* s = anyScene(true)) {
                note("QdAddLightToScene");
                if (succeeded(QdAddLightToScene(s, l) == s, "QdAddLightToScene"))
                    lights_[l] = s;
            }
        }
        break;
    case 5:
        if (QdClump* c = anyClump(); c && userDrawOrder_.size() < kMaxOthers) {
            note("QdCreateUserDraw");
            QdUserDraw* u = QdCreateUserDraw(QD_USERDRAW_VIEWPORT, 0, 0, 0, 4, 4, onUserDraw);
            if (!succeeded(u != nullptr, "QdCreateUserDraw"))
                break;
            userDrawOrder_.push_back(u);
            // Entered before it is attached, so a user-draw that could not be attached for lack of
            // memory is still modelled and can be destroyed later.
            userDraws_[u] = nullptr;
            if (succeeded(QdAddUserDrawToClump(c, u) == c, "QdAddUserDrawToClump"))
                userDraws_[u] = c;
        }
        break;
    }
}

// What a callback may not do while the library calls back.
void Runner::refusedCalls()
{
    switch (in_.below(4)) {
    case 0:
        note("QdClose");
        expectRefused(QdClose() == 1, QD_ERR_RENDERING, "QdClose from a callback");
        break;
    case 1:
        note("QdRelease");
        expectRefused(QdRelease() == 1, QD_ERR_RENDERING, "QdRelease from a callback");
        break;
    case 2:
        // Needs a render and the camera of its latest immediate callback, so under a plain walk
        // this choice does nothing.
        if (depth_ > 0 && current_) {
            note("QdEndCameraUpdate under a render");
            expectRefused(QdEndCameraUpdate(current_) != nullptr, QD_ERR_RENDERING,
                          "QdEndCameraUpdate under a render");
        }
        break;
    case 3:
        if (QdCamera* other = pickFrom(cameras_); other && depth_ > 0) {
            note("QdBeginCameraUpdate of another camera under a render");
            QdCamera* r = QdBeginCameraUpdate(other, nullptr);
            // Beginning the camera being drawn through is tried too, but its result is not judged.
            if (other != current_)
                expectRefused(r != nullptr, QD_ERR_RENDERING, "QdBeginCameraUpdate under a render");
            QdGetError();
        }
        break;
    }
}

void Runner::callbackAction()
{
    // The count covers the callbacks of one step, nested ones included. Without a limit, renders
    // started from callbacks could multiply without end.
    if (actions_ >= 8)
        return;
    ++actions_;
    // Allocations fail inside the callback too: one of the next few, or
    // all of this action's.
    bool failingAll = false;
    if (chance(12)) {
        // May outlast this action if fewer allocations are made; step() cancels it at the end.
        memory::failIn = static_cast<int>(in_.below(6));
        note("(allocation " + std::to_string(memory::failIn) + " from here fails)");
    } else if (!memory::failAll && chance(30)) {
        // failingAll remembers that this action switched the failing on. Only then does it switch
        // it off, so an action nested in it, or one in a step that fails throughout, leaves the
        // setting alone.
        memory::failAll = failingAll = true;
        note("(every allocation of this action fails)");
    }
    act();
    if (failingAll)
        memory::failAll = false;
}

void Runner::act()
{
    switch (in_.below(15)) {
    case 0:
    case 1:
    case 2:
        destroySomething();
        break;
    case 3:
        addChild();
        break;
    case 4:
        removeChild();
        break;
    case 5:
        moveToScene();
        break;
    case 6:
        duplicate();
        break;
    case 7:
        makeClump(anyScene(true));
        break;
    case 8:
        refusedCalls();
        break;
    // Renders and walks together nest at most three deep. The test reads the depth before the new
    // one starts, so it can begin from a depth of 2 but not from 3.
    case 9:
        // A render or walk inside this one.
        if (depth_ + walkDepth_ < 3)
            chance(2) ? render() : walk();
        break;
    case 10:
        transform();
        break;
    case 11:
        materialCall();
        break;
    case 12:
        textureCall();
        break;
    case 13:
        if (depth_ + walkDepth_ < 3)
            dictionaryCall();
        break;
    case 14:
        polygonCall();
        break;
    }
}

void QDAPI Runner::onImmediate(QdGlobals* globals, QdClump* c)
{
    Runner& r = *running;
    // Kept for refusedCalls, which needs the camera in use; under a stereo render that need not be
    // the main camera held in drawing_.
    r.current_ = globals->currentCamera;
    // Returns at once, since the checks below look the clump up in nodes_ and would throw.
    if (!r.alive(c))
        return r.fail("a clump the model does not hold was drawn");
    if (r.going(c))
        r.fail("a clump whose destruction waits was drawn, tag " + std::to_string(r.nodes_.at(c).tag));
    // An earlier callback of this same render may have moved the clump or one of its ancestors.
    r.ltms_.clear();
    r.checkLTM(c, "while drawn");
    if (r.chance(3))
        r.callbackAction();
}

// A user-draw's callback may destroy the user-draw itself, or its clump.
QdUserDraw* QDAPI Runner::onUserDraw(QdUserDraw* d, QdRaster*, const QdRect*, intptr_t)
{
    Runner& r = *running;
    // Copies made with a duplicated clump are known by their clump only.
    if (!r.userDraws_.count(d) && !r.alive(QdGetUserDrawOwner(d))) {
        r.fail("a user-draw the model does not hold was called");
    } else if (r.chance(3)) {
        // Called as the update ends, still under its render: what it
        // destroys goes once the update has ended.
        ++r.depth_;
        r.callbackAction();
        --r.depth_;
    }
    return d;
}

QdClump* QDAPI Runner::onWalk(QdClump* c, void*)
{
    Runner& r = *running;
    // Only being in the model is asked for. Unlike a draw, a walk may hand on a clump whose
    // destruction still waits.
    if (!r.alive(c)) {
        r.fail("a walk handed on a clump the model does not hold");
        return c;
    }
    if (r.chance(3))
        r.callbackAction();
    return c;
}

void Runner::render()
{
    // A nested render goes through the camera drawing already.
    QdCamera* camera = drawing_;
    const bool nested = camera != nullptr;
    // A user-draw's callback is called as its update ends, through no
    // camera a render could draw through.
    if (!nested && depth_ > 0)
        return;
    // A stereo camera is tried one time in three. If there is none of the chosen sort nothing is
    // rendered; the other sort is not tried instead.
    if (!nested)
        camera = chance(3) ? pickFrom(stereoMains_) : pickFrom(cameras_);
    if (!camera)
        return;
    const bool stereo = stereo_.count(camera) != 0;
    QdScene* scene = anyScene(true);
    QdClump* single = chance(4) ? anyClump() : nullptr;
    if (!scene)
        return;
    if (!nested) {
        note(stereo ? "QdBeginStereoCameraUpdate" : "QdBeginCameraUpdate");
        QdCamera* begun = stereo ? QdBeginStereoCameraUpdate(camera, nullptr) : QdBeginCameraUpdate(camera, nullptr);
        if (!succeeded(begun == camera, "QdBeginCameraUpdate"))
            return;
    }
    note(single ? "QdRenderClump #" + std::to_string(nodes_.at(single).tag) : std::string("QdRenderScene"));
    // Set before the render, as the callbacks run inside it: they take this camera for nested
    // renders, and depth_ makes their destructions wait.
    drawing_ = camera;
    ++depth_;
    if (single) {
        if (stereo)
            QdRenderStereoClump(single);
        else
            QdRenderClump(single);
    } else {
        if (stereo)
            QdRenderStereoScene(scene);
        else
            QdRenderScene(scene);
    }
    // The render's own result is not judged, as it may fail for memory. What it did is checked
    // through the callbacks and by verify.
    QdGetError();
    --depth_;
    // A nested render leaves asked_ alone: the outer one still walks those objects, and they go
    // when it returns.
    if (nested)
        return;
    drawing_ = nullptr;
    // What the render's callbacks destroyed went as it returned; the update
    // ends through a camera that is still there, and what the user-draws it
    // calls destroy goes as it returns.
    const bool ends = stereo ? !asked(Kind::stereo, camera) && !asked(Kind::camera, camera) : !asked(Kind::camera, camera);
    // Comes after ends is worked out, since it empties the list that was read for it.
    applyAsked();
    if (ends) {
        note(stereo ? "QdEndStereoCameraUpdate" : "QdEndCameraUpdate");
        // User-draws are called in here. onUserDraw raises depth_ for them, so their destructions
        // collect in asked_ once more and need the second applyAsked below.
        stereo ? QdEndStereoCameraUpdate(camera) : QdEndCameraUpdate(camera);
    }
    QdGetError();
    current_ = nullptr;
    applyAsked();
}

void Runner::pick()
{
    QdCamera* camera = pickFrom(cameras_);
    QdScene* scene = anyScene(true);
    if (!camera || !scene)
        return;
    note("QdPickScene");
    QdPickResult hit{};
    QdPickResult* r = QdPickScene(scene, static_cast<int>(in_.below(32)), static_cast<int>(in_.below(32)), camera, &hit);
    if (!succeeded(r == &hit, "QdPickScene"))
        return;
    // A miss is not checked, as the model holds no geometry to predict one. A hit has to be a
    // modelled clump whose root is in the scene that was picked.
    if (hit.picked) {
        if (!alive(hit.clump))
            return fail("a pick found a clump the model does not hold");
        expectEq<void*>(sceneOf(hit.clump), scene, "scene of a picked clump");
    }
}

void Runner::walk()
{
    ++walkDepth_;
    if (chance(2)) {
        if (QdScene* s = anyScene(true)) {
            note("QdForAllClumpsInScene");
            QdForAllClumpsInScenePointer(s, onWalk, this);
        }
    } else if (QdClump* c = anyClump()) {
        // Starts at the root of the chosen clump, so the whole hierarchy is walked and not just
        // the part below.
        note("QdForAllClumpsInHierarchy #" + std::to_string(nodes_.at(c).tag));
        QdForAllClumpsInHierarchyPointer(rootOf(c), onWalk, this);
    }
    QdGetError();
    --walkDepth_;
}

void Runner::step()
{
    actions_ = 0;
    // Now and then allocations fail: one of the next few, or all of this step's.
    if (chance(40)) {
        memory::failIn = static_cast<int>(in_.below(8));
        note("(allocation " + std::to_string(memory::failIn) + " from here fails)");
    } else if (chance(120)) {
        memory::failAll = true;
        note("(every allocation of this step fails)");
    }
    // Kinds listed under several numbers are chosen more often: making a clump has 3 of the 22,
    // looking at a pick 1.
    switch (in_.below(22)) {
    case 0:
    case 1:
    case 2:
        makeClump(anyScene(true));
        break;
    case 16:
    case 17:
        transform();
        break;
    case 18:
        materialCall();
        break;
    case 19:
        chance(2) ? materialCall() : polygonCall();
        break;
    case 20:
        textureCall();
        break;
    case 21:
        chance(2) ? textureCall() : dictionaryCall();
        break;
    case 3:
    case 4:
        addChild();
        break;
    case 5:
        removeChild();
        break;
    case 6:
        moveToScene();
        break;
    case 7:
        duplicate();
        break;
    case 8:
    case 9:
        destroySomething();
        break;
    case 10:
    case 11:
        createOther();
        break;
    case 12:
    case 13:
        render();
        break;
    case 14:
        pick();
        break;
    case 15:
        walk();
        break;
    }
    // Has to come before verify, whose own calls must not meet a failure meant for the step.
    memory::stopFailing();
    QdGetError();
}

void Runner::verify()
{
    ltms_.clear();
    // Counted from the model over clumps at all levels, not just roots, to match
    // QdGetSceneNumClumps.
    std::unordered_map<QdScene*, int> perScene;
    for (QdClump* c : clumps_) {
        const Node& n = nodes_.at(c);
        const std::string who = " of clump #" + std::to_string(n.tag);
        expectEq(QdGetClumpTag(c), n.tag, ("tag" + who).c_str());
        expectEq<void*>(QdGetClumpParent(c), n.parent, ("parent" + who).c_str());
        // A child is expected to report the scene of its root.
        expectEq<void*>(QdGetClumpOwner(c), sceneOf(c), ("scene" + who).c_str());
        expectEq(QdGetClumpNumChildren(c), static_cast<int>(n.children.size()), ("children" + who).c_str());
        expectEq(QdGetClumpState(c), static_cast<int>(QD_CLUMP_ON), ("state" + who).c_str());
        QdClump* k = QdGetFirstChildClump(c);
        for (QdClump* child : n.children) {
            // Stops at the first difference, before asking for the next clump of a null one.
            // Children beyond the model's list are caught by the count compared above.
            if (k != child) {
                fail("children out of order" + who);
                break;
            }
            k = QdGetNextClump(k);
        }
        ++perScene[sceneOf(c)];
        if (polygonsOf(c) != n.polygons)
            fail("polygons" + who);
        for (QdPolygonRecord* p : n.polygons)
            expectEq<void*>(QdGetPolygonMaterial(p), polygonMaterial_.at(p), ("material of a polygon" + who).c_str());
        checkLTM(c, "after the step");
    }
    verifyMaterials();
    verifyTextures();
    verifyRecords();
    expectEq(QdGetSceneNumClumps(QdDefaultScene()), perScene[QdDefaultScene()], "clumps of the default scene");
    for (QdScene* s : scenes_)
        expectEq(QdGetSceneNumClumps(s), perScene[s], "clumps of a scene");
    for (QdLight* l : lightOrder_)
        expectEq<void*>(QdGetLightOwner(l), lights_.at(l), "scene of a light");
    for (QdUserDraw* u : userDrawOrder_)
        expectEq<void*>(QdGetUserDrawOwner(u), userDraws_.at(u), "owner of a user-draw");
    std::size_t cameras = cameras_.size();
    for (QdCamera* m : stereoMains_) {
        expectEq<void*>(QdGetLeftStereoCamera(m), stereo_.at(m).left, "left eye");
        expectEq<void*>(QdGetRightStereoCamera(m), stereo_.at(m).right, "right eye");
        // The main camera and those of its eyes that are still there.
        cameras += 1 + (stereo_.at(m).left != nullptr) + (stereo_.at(m).right != nullptr);
    }
    // The library's camera list holds each camera the model holds, once.
    std::vector<const QdCamera*> known(cameras_.begin(), cameras_.end());
    for (const auto& [m, eyes] : stereo_)
        for (const QdCamera* c : {m, eyes.left, eyes.right})
            if (c)
                known.push_back(c);
    std::size_t listed = 0;
    // The bound ends the loop if the list is circular or too long. listed then comes to one more
    // than cameras, and the comparison below reports it.
    for (const QdCamera* c = _qdGlobals.cameras; c && listed <= cameras; c = c->next, ++listed)
        if (!contains(known, c))
            fail("the library lists a camera the model does not hold");
    expectEq(listed, cameras, "cameras in the library's list");
    QdGetError();
}

void Runner::verifyMaterials()
{
    for (QdMaterial* m : materialOrder_) {
        const Held& h = materials_.at(m);
        const int shown = users(m);
        // One reference for each polygon showing it, one for the client and one for the stack: two
        // polygons and the client make 3.
        expectEq(static_cast<int>(m->refCount), shown + h.client + h.stack, "references to a material");
        // A material without users is still expected to have its polygon record, with a count of
        // 0; a null one reads as -1 and fails.
        expectEq(m->polygons ? m->polygons->count : -1, shown, "users of a material");
        expectEq<void*>(QdGetMaterialTexture(m), h.texture, "texture of a material");
        // Opaque, geometry sampling 4: its kind says whether it has a texture.
        expectEq(m->renderKind, h.texture ? 20u : 12u, "render kind of a material");
    }
    QdGetError();
}

void Runner::verifyTextures()
{
    // The count depends on the search mode: just the top dictionary, or the whole stack. Entries
    // without a name are counted as well.
    std::size_t searched = 0;
    for (std::size_t d = searchTopOnly_ ? dicts_.size() - 1 : 0; d < dicts_.size(); ++d)
        searched += dicts_[d].size();
    expectEq(QdGetNumNamedTextures(), static_cast<int>(searched), "named textures");
    for (QdTexture* t : textures_) {
        char name[32];
        const char* got = QdGetTextureName(t, name, sizeof name);
        const auto [d, i] = entryOf(t);
        if (d < 0) {
            if (got)
                fail("a texture in no dictionary has the name " + std::string(got));
            continue;
        }
        // For an entry without a name e.name is empty, so the library must return an empty string
        // there and not null, which stands for a texture in no dictionary.
        const Entry& e = dicts_[static_cast<std::size_t>(d)][static_cast<std::size_t>(i)];
        if (!got || e.name != got)
            fail("a texture's name: got " + std::string(got ? got : "none") + ", wanted " + e.name);
    }
    for (const char* name : kTextureNames)
        expectEq<void*>(QdFindNamedTexture(name), expectedLookup(name), ("texture named " + std::string(name)).c_str());
    QdGetError();
}

// The library holds a record of each kind for each one the model holds (or
// that a record the model holds owns): nothing destroyed stays behind.
void Runner::verifyRecords()
{
    // Gathers the rasters that should exist: the client's, the textures' and those the library's
    // cameras point to. A record in use beyond these means something was not given back.
    std::vector<const QdRaster*> rasters(rasters_.begin(), rasters_.end());
    for (QdTexture* t : textures_)
        rasters.push_back(QdGetTextureRaster(t));
    // Each raster a texture holds has room kept for its destruction.
    expectEq(_qdRoomKeptForDestructions(), static_cast<int>(textures_.size()), "room kept for textures' rasters");
    std::size_t cameras = 0;
    // The limit of 1000 keeps a circular list from hanging the check.
    for (const QdCamera* c = _qdGlobals.cameras; c && cameras < 1000; c = c->next, ++cameras)
        for (const QdRaster* r : {c->raster, c->zRaster, c->imageRaster, c->backdrop})
            rasters.push_back(r);
    std::sort(rasters.begin(), rasters.end());
    // Needs the sort before it, as unique drops only neighbours. Cameras may share a raster, which
    // is one record however many point to it, and the null pointers of unused places are removed
    // after this.
    rasters.erase(std::unique(rasters.begin(), rasters.end()), rasters.end());
    eraseValue(rasters, static_cast<const QdRaster*>(nullptr));
    // After an update an eye holds its main camera's z raster; its own waits.
    std::size_t eyeZRasters = 0;
    for (const auto& [main, eyes] : stereo_)
        for (const QdCamera* eye : {eyes.left, eyes.right})
            eyeZRasters += eye && eye->zRaster == main->zRaster;
    // Both totals start from what the client made; user-draws copied along with a clump are added
    // from the nodes.
    std::size_t polygons = 0, userDraws = userDrawOrder_.size();
    for (const auto& [c, n] : nodes_)
        polygons += n.polygons.size(), userDraws += static_cast<std::size_t>(n.copiedUserDraws);
    // The scene count has one more for the default scene, which is not in scenes_.
    const std::pair<const char*, std::size_t> held[] = {
        {"rasterlist", rasters.size() + eyeZRasters},
        {"texturelist", textures_.size()},
        {"clumplist", clumps_.size()},
        {"scenelist", scenes_.size() + 1},
        {"cameralist", cameras},
        {"lightlist", lightOrder_.size()},
        {"userdrawlist", userDraws},
        {"materiallist", materialOrder_.size()},
    };
    for (const auto& [list, count] : held)
        expectEq(_qdFreeListInUse(list), static_cast<int>(count), (std::string("records of the ") + list).c_str());
    // Three- and four-sided polygons have lists of their own, while the model does not record the
    // sides, so the sum is compared.
    expectEq(_qdFreeListInUse("trianglelist") + _qdFreeListInUse("quadlist"), static_cast<int>(polygons),
             "polygon records");
}

Outcome Runner::go(long steps)
{
    Outcome out;
    running = this;
    // These counters outlive a run, so what an earlier one left must be cleared before the library
    // allocates.
    memory::live = 0;
    memory::stopFailing();
    qddl::registerNativeRecorder();
    QdGetError();
    if (QdInitialize(&memory::functions) != 1 || !QdOpenDisplayDevice("QDDLRecord", "depth=32")) {
        out.failure = "the library did not start";
        return out;
    }
    // The base dictionary only (the device is open, not started); the
    // search mode lasts from one start of the library to the next.
    dicts_.assign(1, {});
    QdSetTextureDictSearchMode(2);
    QdMaterial* current = QdCurrentMaterial();
    materialOrder_.push_back(current);
    // The material current at the start is held by the stack and not by the client, so it is not
    // offered for destruction while clumps can still be given it.
    materials_[current].stack = true;
    move_ = QdCreateMatrix();
    identity_ = QdCreateMatrix();
    // Ends at the wanted number of steps, at the first failure, or when the input has run out. A
    // step that fails is still counted.
    for (; out.steps < steps && failure_.empty() && !in_.exhausted(); ++out.steps) {
        step();
        verify();
    }
    QdSetTextureDictSearchMode(2);
    QdDestroyMatrix(move_);
    QdDestroyMatrix(identity_);
    out.ltmChecks = ltmChecks_;
    note("QdRelease");
    // Blocks are counted after the release, as before it the library still holds its own.
    if (QdRelease() != 1)
        fail("QdRelease failed");
    else if (memory::live != 0)
        fail(std::to_string(memory::live) + " blocks were not given back");
    running = nullptr;
    out.failure = failure_;
    for (const std::string& s : recent_)
        out.recent += s + "\n";
    return out;
}

}  // namespace

// A new Runner for each run, so nothing of the model is carried over; go() resets what is global.
Outcome run(Choices& choices, long steps)
{
    Runner r(choices);
    return r.go(steps);
}

}  // namespace callmodel
