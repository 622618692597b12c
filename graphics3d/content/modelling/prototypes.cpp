// Named prototypes of a model and the inclusion of whole clump hierarchies
// (other clumps, prototypes) as parts of the open block.
#include <cstdint>
#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"
#include "base/hashtable.h"
#include "geometry/clump.h"
#include "modelling.h"

namespace {

// The newest prototype of each name in each parse context, so that an
// instance finds it without walking the list. When memory runs short an
// entry is missing and the list is walked.
class NewestByName {
    struct Slot {
        const QdParseContext* context;
        QdPrototype* prototype;
        // A slot with no prototype counts as empty.
        bool live() const { return prototype != nullptr; }
        // Computed afresh from the prototype's name, so a name must stay allocated and unchanged
        // for as long as its slot is in the table.
        std::uint64_t hash() const { return hashOf(context, prototype->name); }
    };
    static std::uint64_t hashOf(const QdParseContext* context, const char* name)
    {
        // The context address goes into the starting value, so the same name in two contexts
        // starts from two different hashes.
        std::uint64_t h = 0xCBF29CE484222325ull ^ reinterpret_cast<std::uintptr_t>(context);
        for (const char* c = name; *c; ++c)
            h = (h ^ static_cast<unsigned char>(*c)) * 0x100000001B3ull;
        // Folds high bits into the low ones, so that they also count where just the low bits are
        // used.
        return h ^ (h >> 29);
    }
    static auto matching(const QdParseContext* context, const char* name)
    {
        return [context, name](const Slot& s) {
            return s.context == context && std::strcmp(s.prototype->name, name) == 0;
        };
    }
    QdHashTable<Slot> table_;

public:
    QdPrototype* find(const QdParseContext* context, const char* name) const
    {
        const Slot* s = table_.find(hashOf(context, name), matching(context, name));
        return s ? s->prototype : nullptr;
    }
    void set(const QdParseContext* context, QdPrototype* p)
    {
        // The match is on context and name, not on the prototype, so what it meets is the entry of
        // an older prototype with that name.
        table_.put(hashOf(context, p->name), {context, p}, matching(context, p->name));
    }
    void erase(const QdParseContext* context, const QdPrototype* p)
    {
        // The match is on the prototype itself: erasing one whose name a newer prototype has taken
        // over leaves the newer one's slot alone. The name is read for the hash, so it must not be
        // freed yet.
        table_.erase(hashOf(context, p->name), [&](const Slot& s) { return s.prototype == p; });
    }
};
NewestByName newest;

// Expects a prototype already unlinked from its context's list and erased from the index, as both
// would otherwise keep a dangling pointer. The clump is null for a prototype that was never
// finished.
void destroyPrototype(QdPrototype* p)
{
    _qdFree(p->name);
    if (p->clump)
        QdDestroyClump(p->clump);
    _qdReturnPrototype(p);
}

// Undoes the latest QdProtoBegin; the list must not be empty. With a list of A, B, A (newest
// first), the first A goes and the search puts the last A back in the index.
void removeNewest(QdParseContext* context)
{
    QdPrototype* p = context->prototypes;
    context->prototypes = p->next;
    newest.erase(context, p);
    // An older one of the same name is the newest again.
    for (QdPrototype* older = p->next; older; older = older->next)
        if (std::strcmp(older->name, p->name) == 0) {
            newest.set(context, older);
            break;
        }
    // Comes last because the erase and the search above both read the name that this frees.
    destroyPrototype(p);
}

// Recurses through the whole hierarchy below the clump. Polygons are taken from a snapshot, so the
// loop does not depend on the clump's own records while materials change; if there is no snapshot,
// the children are still visited.
void giveMaterialToHierarchy(QdClump* c, QdMaterial* material)
{
    if (QdPointerArray* parents = _qdSnapshotClumpPolygons(c)) {
        for (int i = 0; i < parents->count; ++i)
            QdSetPolygonMaterial(static_cast<QdPolygonRecord*>(parents->entries[i]), material);
        _qdDestroyPointerArray(parents);
    }
    for (QdClump* child = c->firstChild; child; child = child->nextSibling)
        giveMaterialToHierarchy(child, material);
}

int include(QdClump* source, bool geometryOnly)
{
    if (!_qdCheckArgument(source) || !_qdBuildPart())
        return 0;
    // The part is made from a duplicate, so the source keeps its own placement and materials and
    // can be included again.
    QdClump* copy = _qdDuplicateClump(source, true);
    return copy && _qdIncludeClumpPart(copy, geometryOnly) ? 1 : 0;
}

int instance(const char* name, bool geometryOnly)
{
    if (!_qdCheckArgument(name))
        return 0;
    const QdParseContext* context = _qdCurrentParseContext();
    const QdPrototype* indexed = newest.find(context, name);
    // QdProtoBegin links at the head, so the first match is the newest. An indexed prototype
    // matches on the first step; without an entry the walk starts at the head and gives the same
    // answer.
    for (const QdPrototype* p = indexed ? indexed : context->prototypes; p; p = p->next) {
        if (std::strcmp(p->name, name) != 0)
            continue;
        // The clump is set by QdProtoEnd, so a prototype cannot include itself while it is being
        // built. An older finished one of the same name is not used in its place.
        if (!p->clump)
            return _qdSetError(QD_ERR_PROTOTYPE_UNFINISHED), 0;
        return include(p->clump, geometryOnly);
    }
    return _qdSetError(QD_ERR_PROTOTYPE_NOT_FOUND), 0;
}

}  // namespace

// The clump's own placement first, then the CTM, as for any vertex given in
// the block.
bool _qdIncludeClumpPart(QdClump* clump, bool geometryOnly)
{
    _qdTransformMatrix(&clump->modelling, _qdGetCTM(), QD_COMBINE_POSTCONCAT);
    clump->modelling.changed = 1;
    if (geometryOnly)
        giveMaterialToHierarchy(clump, QdCurrentMaterial());
    return _qdAppendClumpPart(clump);
}

void _qdDestroyPrototypes(QdParseContext* context)
{
    // The index is cleared first, while all names are still allocated, since the hash is taken
    // from them.
    for (const QdPrototype* p = context->prototypes; p; p = p->next)
        newest.erase(context, p);
    while (QdPrototype* p = context->prototypes) {
        // The link is read before the prototype that holds it is given back.
        context->prototypes = p->next;
        destroyPrototype(p);
    }
}

extern "C" {

int QDAPI QdProtoBegin(const char* name)
{
    QdParseContext* context = _qdCurrentParseContext();
    if (!context->modelOpen)
        return _qdSetError(QD_ERR_NO_MODEL), 0;
    // Prototypes start only outside any open block, which also keeps them from nesting.
    if (context->clumpContext)
        return _qdSetError(QD_ERR_PROTOTYPE_IN_CLUMP), 0;
    if (!_qdCheckArgument(name))
        return 0;
    QdPrototype* p = _qdNewPrototype();
    if (!p)
        return 0;
    p->name = _qdCopyString(name);
    if (!p->name) {
        _qdReturnPrototype(p);
        return 0;
    }
    p->next = context->prototypes;
    context->prototypes = p;
    // The name becomes visible before the block opens, so a failing QdClumpBegin has to take it
    // out of both the list and the index again.
    newest.set(context, p);
    if (!QdClumpBegin()) {
        removeNewest(context);
        return 0;
    }
    // Set only once the block is open, as QdProtoEnd relies on it.
    context->protoOpen = 1;
    return 1;
}

int QDAPI QdProtoEnd()
{
    QdParseContext* context = _qdCurrentParseContext();
    if (!context->modelOpen)
        return _qdSetError(QD_ERR_NO_MODEL), 0;
    if (!context->protoOpen || !context->prototypes || !context->clumpContext)
        return _qdSetError(QD_ERR_NOTHING_OPEN), 0;
    // Only the prototype's own block may end here, not one nested in it.
    if (context->clumpContext != context->outerClumpContext)
        return _qdSetError(QD_ERR_LEFT_OPEN), 0;
    // Cleared before finishing, so that a failure below does not leave a prototype marked as open.
    context->protoOpen = 0;
    QdClump* clump = _qdFinishCreationContext();
    if (!clump) {
        // The unfinished prototype is dropped, and an older one of the same name can be instanced
        // again.
        removeNewest(context);
        return 0;
    }
    // QdProtoBegin refuses while a block is open, so the head of the list is still the prototype
    // being ended.
    context->prototypes->clump = clump;
    _qdSettleClumpBuildingFlag();
    return 1;
}

// The flag decides the look: false keeps the materials of the copied hierarchy, true gives all its
// polygons the current material.
int QDAPI QdProtoInstance(const char* name) { return instance(name, false); }
int QDAPI QdProtoInstanceGeometry(const char* name) { return instance(name, true); }
int QDAPI QdInclude(QdClump* clump) { return include(clump, false); }
int QDAPI QdIncludeGeometry(QdClump* clump) { return include(clump, true); }

}  // extern "C"
