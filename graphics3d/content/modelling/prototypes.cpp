// Named prototypes of a model and the inclusion of whole clump hierarchies
// (other clumps, prototypes) as parts of the open block.
#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"
#include "geometry/clump.h"
#include "modelling.h"

namespace {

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
    QdClump* copy = QdDuplicateClump(source);
    return copy && _qdIncludeClumpPart(copy, geometryOnly) ? 1 : 0;
}

int instance(const char* name, bool geometryOnly)
{
    if (!_qdCheckArgument(name))
        return 0;
    for (const QdPrototype* p = _qdCurrentParseContext()->prototypes; p; p = p->next) {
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
    while (context->prototypes)
        removeNewest(context);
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
