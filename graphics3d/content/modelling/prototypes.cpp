// Named prototypes of a model and the inclusion of whole clump hierarchies
// (other clumps, prototypes) as parts of the open block.
#include <cstdint>
#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"
#include "geometry/clump.h"
#include "modelling.h"

namespace {

// The newest prototype of each name in each parse context, so that an
// instance finds it without walking the list. Open addressing in library
// memory with backward-shift deletion; the block goes when the last entry
// does. When memory runs short an entry is missing and the list is walked.
class NewestByName {
public:
    QdPrototype* find(const QdParseContext* context, const char* name) const
    {
        if (!slots_)
            return nullptr;
        const Slot& s = slots_[slotOf(context, name)];
        return s.prototype;
    }
    void set(const QdParseContext* context, QdPrototype* p)
    {
        if ((used_ + 1) * 2 > size_ && !grow()) {
            // An older one of the name must not be found in its place.
            if (slots_ && slots_[slotOf(context, p->name)].prototype)
                eraseAt(slotOf(context, p->name));
            return;
        }
        Slot& s = slots_[slotOf(context, p->name)];
        if (!s.prototype)
            ++used_;
        s = {context, p};
    }
    void erase(const QdParseContext* context, const QdPrototype* p)
    {
        if (slots_ && slots_[slotOf(context, p->name)].prototype == p)
            eraseAt(slotOf(context, p->name));
    }

private:
    void eraseAt(std::size_t hole)
    {
        const std::size_t mask = size_ - 1;
        for (std::size_t j = (hole + 1) & mask; slots_[j].prototype; j = (j + 1) & mask) {
            const std::size_t k = home(slots_[j].context, slots_[j].prototype->name);
            const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
            if (!stays) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole] = {};
        if (--used_ == 0) {
            _qdFree(slots_);
            slots_ = nullptr;
            size_ = 0;
        }
    }
    struct Slot {
        const QdParseContext* context;
        QdPrototype* prototype;
    };
    std::size_t home(const QdParseContext* context, const char* name) const
    {
        std::uint64_t h = 0xCBF29CE484222325ull ^ reinterpret_cast<std::uintptr_t>(context);
        for (const char* c = name; *c; ++c)
            h = (h ^ static_cast<unsigned char>(*c)) * 0x100000001B3ull;
        return static_cast<std::size_t>(h ^ (h >> 29)) & (size_ - 1);
    }
    std::size_t slotOf(const QdParseContext* context, const char* name) const
    {
        std::size_t i = home(context, name);
        while (slots_[i].prototype &&
               (slots_[i].context != context || std::strcmp(slots_[i].prototype->name, name) != 0))
            i = (i + 1) & (size_ - 1);
        return i;
    }
    bool grow()
    {
        const std::size_t size = size_ ? 2 * size_ : 64;
        auto* fresh = static_cast<Slot*>(_qdAllocateCleared(sizeof(Slot), size));
        if (!fresh)
            return false;
        Slot* old = slots_;
        const std::size_t oldSize = size_;
        slots_ = fresh;
        size_ = size;
        for (std::size_t i = 0; i < oldSize; ++i)
            if (old[i].prototype)
                slots_[slotOf(old[i].context, old[i].prototype->name)] = old[i];
        if (old)
            _qdFree(old);
        return true;
    }

    Slot* slots_ = nullptr;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};
NewestByName newest;

void destroyPrototype(QdPrototype* p)
{
    _qdFree(p->name);
    if (p->clump)
        QdDestroyClump(p->clump);
    _qdReturnPrototype(p);
}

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
    destroyPrototype(p);
}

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
    QdClump* copy = _qdDuplicateClump(source, true);
    return copy && _qdIncludeClumpPart(copy, geometryOnly) ? 1 : 0;
}

int instance(const char* name, bool geometryOnly)
{
    if (!_qdCheckArgument(name))
        return 0;
    const QdParseContext* context = _qdCurrentParseContext();
    const QdPrototype* indexed = newest.find(context, name);
    for (const QdPrototype* p = indexed ? indexed : context->prototypes; p; p = p->next) {
        if (std::strcmp(p->name, name) != 0)
            continue;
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
    for (const QdPrototype* p = context->prototypes; p; p = p->next)
        newest.erase(context, p);
    while (QdPrototype* p = context->prototypes) {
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
    newest.set(context, p);
    if (!QdClumpBegin()) {
        removeNewest(context);
        return 0;
    }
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
    context->protoOpen = 0;
    QdClump* clump = _qdFinishCreationContext();
    if (!clump) {
        removeNewest(context);
        return 0;
    }
    context->prototypes->clump = clump;
    _qdSettleClumpBuildingFlag();
    return 1;
}

int QDAPI QdProtoInstance(const char* name) { return instance(name, false); }
int QDAPI QdProtoInstanceGeometry(const char* name) { return instance(name, true); }
int QDAPI QdInclude(QdClump* clump) { return include(clump, false); }
int QDAPI QdIncludeGeometry(QdClump* clump) { return include(clump, true); }

}  // extern "C"
