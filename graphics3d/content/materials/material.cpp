// Materials and the current-material stack: render kinds, colours, opacity,
// modes, telling a material's polygons of changes, and the clump summary.
#include "material.h"

#include <algorithm>
#include <cstring>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/positionindex.h"
#include "geometry/clump.h"
#include "qdlib.h"
#include "texture.h"

#if defined(_WIN32) && !defined(_WIN64)
// Keeps materials as reference-counted records from a free list, with a stack whose top is the
// current material. A material lists the polygons that use it; changing its reflectance or render
// kind walks that list, so that vertex averages and clump summaries follow. A second list holds
// the live materials, through which a departing texture is cleared wherever it is shown. Lists,
// pool and stack are shared module state: initialisation must precede the first material, and
// release drops the stack's materials while the pool still exists.
static_assert(sizeof(QdMaterial) == 68);
// Offsets are pinned as well as the size, since two fields could change places without altering
// the total.
static_assert(offsetof(QdMaterial, deviceColour) == 8);
static_assert(offsetof(QdMaterial, modes) == 48);
static_assert(offsetof(QdMaterial, refCount) == 64);
#endif

namespace {

QdFreeList* materialList = nullptr;
// Every live material, so that a texture going away can be cleared from each
// material still showing it.
QdPointerArray* liveMaterials = nullptr;
// Where each material sits in that list and each parent polygon in its
// material's user list: long lists lose an entry without a search.
QdPositionIndex livePlaces;
QdPositionIndex userPlaces;

// Null slots mean that the module is not initialised. Entries above top can still hold materials
// from earlier pushes, which the next push reuses; a NULL entry is filled when it is needed.
struct MaterialStack {
    QdMaterial** slots = nullptr;
    int capacity = 0;
    int top = 0;
};
MaterialStack stack;

constexpr int kStackCapacity = 32;
constexpr float kThird = 0.33333334f;


float clampUnit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Gives 16-bit fractions: 0.5 becomes 32768. From 1.0 upwards the result is held at 0xFFFF,
// because 65536 would need a seventeenth bit.
std::int32_t toFixedComponent(float c)
{
    if (c < 0.0f)
        return 0;
    if (c >= 1.0f)
        return 0xFFFF;
    return static_cast<std::int32_t>(c * 65536.0f);
}


// The appearance: every field from renderKind through texture.
void copyAppearance(const QdMaterial* from, QdMaterial* to)
{
    // The reference count, user list and client data stay behind, since they belong to the record
    // and not to its look. Nobody is told of the change here; a caller whose target has users must
    // do that.
    to->renderKind = from->renderKind;
    to->opacity = from->opacity;
    to->deviceColour = from->deviceColour;
    std::memcpy(to->ambient, from->ambient, sizeof to->ambient);
    std::memcpy(to->diffuse, from->diffuse, sizeof to->diffuse);
    std::memcpy(to->specular, from->specular, sizeof to->specular);
    to->modes = from->modes;
    to->texture = from->texture;
}

// Kind makes clump summaries stale, and Surface has vertex averages computed again. Both reset the
// clump's light stamp.
enum class Change { Kind, Surface };

void tellUsers(QdMaterial* material, Change change)
{
    QdPointerArray* users = material->polygons;
    for (int i = 0; users && i < users->count; ++i) {
        auto* polygon = static_cast<QdPolygonRecord*>(users->entries[i]);
        // Only a polygon that is its own parent and has an owner is handled; without an owner
        // there is no clump to mark.
        if (polygon->parent != polygon || !polygon->owner)
            continue;
        QdClump* clump = polygon->owner;
        clump->lightStamp = 0;
        if (change == Change::Kind) {
            // The summary is built from render kinds alone, so a reflectance change leaves it
            // valid.
            clump->summaryStale = 1;
            continue;
        }
        // Each average is taken afresh over all polygons around the vertex, not adjusted by a
        // difference. A vertex shared by two users is therefore done twice, with the same result.
        for (int k = 0; k < polygon->sideCount; ++k)
            _qdAverageVertexMaterial(polygon->vertices[k]);
    }
}

// The render kind for a geometry sampling, keeping the light bit.
std::uint32_t kindFor(const QdMaterial* m, int geometry)
{
    // Bit 0 holds the light sampling and survives a change of geometry. Samplings 1 to 3 start at
    // 0, 4 and 8; sampling 4 starts at 12, or at 20 with a texture, plus 2 when not opaque.
    // Textured, opacity 128 and the light bit set give 20 + 2 + 1 = 23.
    const std::uint32_t light = m->renderKind & 1;
    switch (geometry) {
    case 1:
        return light;
    case 2:
        return 4 + light;
    case 3:
        return 8 + light;
    default:
        return (m->texture ? 20u : 12u) + (m->opacity != 255 ? 2u : 0u) + light;
    }
}

void setReflectance(float* target, float r, float g, float b)
{
    target[0] = clampUnit(r);
    target[1] = clampUnit(g);
    target[2] = clampUnit(b);
}

QdMaterial* setSurface(QdMaterial* m, float* target, float r, float g, float b)
{
    // The target is NULL when the material is, so this check must come before the target is
    // written.
    if (!_qdCheckArgument(m))
        return nullptr;
    setReflectance(target, r, g, b);
    tellUsers(m, Change::Surface);
    return m;
}

// One bit outside the allowed set refuses the whole request. A negative int arrives here with its
// high bits set and is refused for the same reason.
bool checkBits(std::uint32_t bits, std::uint32_t allowed, int error)
{
    return (bits & ~allowed) == 0 || (_qdSetError(error), false);
}

// Replaces the caller's bits of one group, keeping everything else.
QdMaterial* setModeGroup(QdMaterial* m, std::uint32_t bits, std::uint32_t group, int error)
{
    if (!_qdCheckArgument(m) || !checkBits(bits, group, error))
        return nullptr;
    // Texture modes and material modes share this one byte. With a group of 0x0F, modes 0x35 and
    // bits 0x02 give 0x32, and bits of 0 clear the group.
    m->modes = static_cast<std::uint8_t>((m->modes & ~group) | bits);
    return m;
}

void releaseSlots()
{
    // Every slot, not only up to the first empty one: popped slots may be NULL
    // below kept materials.
    for (int i = 0; i < stack.capacity; ++i)
        if (stack.slots[i]) {
            // This gives up only the stack's reference; a material held elsewhere lives on with
            // its count one lower.
            QdDestroyMaterial(stack.slots[i]);
            stack.slots[i] = nullptr;
        }
}

}  // namespace

std::uint32_t _qdDeviceColourOf(float r, float g, float b)
{
    const std::int32_t rgb[3] = {toFixedComponent(r), toFixedComponent(g), toFixedComponent(b)};
    return _qdGlobals.device.colourToDevice(rgb);
}

int _qdGeometrySamplingOfKind(std::uint32_t kind)
{
    if (kind >= kQdRenderKindLimit)
        return _qdSetError(QD_ERR_BAD_RENDER_KIND), 0;
    // Kinds lie in bands of four: 0 to 3, 4 to 7 and 8 to 11 are samplings 1 to 3, and the rest
    // are 4, so 23 gives 4. Zero is left for the error, which callers test for.
    return kind < 4 ? 1 : kind < 8 ? 2 : kind < 12 ? 3 : 4;
}

// The list and its place index change together, so polygons must be added and removed through this
// pair. The reference count is not touched.
bool _qdAddMaterialUser(QdMaterial* material, QdPolygonRecord* polygon)
{
    return _qdAppendIndexed(material->polygons, userPlaces, polygon);
}

void _qdRemoveMaterialUser(QdMaterial* material, QdPolygonRecord* polygon)
{
    _qdRemoveIndexed(material->polygons, userPlaces, polygon);
}

extern "C" {

QdMaterial* QDAPI QdCreateMaterial()
{
    auto* m = _qdAllocFrom<QdMaterial>(materialList);
    if (!m)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    std::memset(m, 0, sizeof *m);
    m->polygons = _qdCreatePointerArray(1);
    if (!m->polygons) {
        _qdReturnToFreeList(materialList, m);
        return nullptr;
    }
    // Being listed is what lets _qdForgetTexture find the material later. If that fails, the user
    // list and the record are given back, so no half-made material is left behind.
    if (!_qdAppendIndexed(liveMaterials, livePlaces, m)) {
        _qdDestroyPointerArray(m->polygons);
        _qdReturnToFreeList(materialList, m);
        return nullptr;
    }
    m->renderKind = kQdDefaultRenderKind;
    m->opacity = 255;
    // Black is asked of the device, since its pixel value depends on the device's format.
    m->deviceColour = _qdDeviceColourOf(0, 0, 0);
    m->modes = QD_MATERIAL_LIT;
    // The one reference belongs to the caller.
    m->refCount = 1;
    return m;
}

int QDAPI QdDestroyMaterial(QdMaterial* m)
{
    if (!_qdCheckArgument(m))
        return 0;
    // With other holders left, only the count goes down and the record stays as it is.
    if (m->refCount > 1) {
        --m->refCount;
        return 1;
    }
    // The record must leave the live list before it returns to the pool; otherwise a later walk of
    // that list would reach a recycled record. Its texture is not destroyed with it.
    _qdRemoveIndexed(liveMaterials, livePlaces, m);
    _qdDestroyPointerArray(m->polygons);
    _qdReturnToFreeList(materialList, m);
    return 1;
}

QdMaterial* QDAPI QdCopyMaterial(const QdMaterial* source, QdMaterial* destination)
{
    if (!_qdCheckArgument(source) || !_qdCheckArgument(destination))
        return nullptr;
    // A copy onto itself changes nothing, and memcpy must not be given overlapping ranges.
    if (source == destination)
        return destination;
    copyAppearance(source, destination);
    // The copy can alter both the reflectance and the render kind, so the users are told of both.
    tellUsers(destination, Change::Surface);
    tellUsers(destination, Change::Kind);
    return destination;
}

QdMaterial* QDAPI QdDuplicateMaterial(const QdMaterial* source)
{
    if (!_qdCheckArgument(source))
        return nullptr;
    // The new material has no users yet, so there is nobody to tell, and it starts with a single
    // reference of its own.
    QdMaterial* m = QdCreateMaterial();
    if (m)
        copyAppearance(source, m);
    return m;
}

float QDAPI QdGetMaterialAmbient(const QdMaterial* m)
{
    // The mean of the three channels, so an RGB setting of 0.2, 0.4 and 0.6 reads as about 0.4.
    return _qdCheckArgument(m) ? (m->ambient[0] + m->ambient[1] + m->ambient[2]) * kThird : 0.0f;
}
float QDAPI QdGetMaterialDiffuse(const QdMaterial* m)
{
    return _qdCheckArgument(m) ? (m->diffuse[0] + m->diffuse[1] + m->diffuse[2]) * kThird : 0.0f;
}
float QDAPI QdGetMaterialSpecular(const QdMaterial* m)
{
    return _qdCheckArgument(m) ? (m->specular[0] + m->specular[1] + m->specular[2]) * kThird : 0.0f;
}

// The source pointer is NULL only when the material is, and the check catches that before it is
// read.
static QdRGB* copyRGB(const QdMaterial* m, const float* from, QdRGB* out)
{
    if (!_qdCheckArgument(m) || !_qdCheckArgument(out))
        return nullptr;
    *out = QdRGB{from[0], from[1], from[2]};
    return out;
}
QdRGB* QDAPI QdGetMaterialAmbientRGB(const QdMaterial* m, QdRGB* out) { return copyRGB(m, m ? m->ambient : nullptr, out); }
QdRGB* QDAPI QdGetMaterialDiffuseRGB(const QdMaterial* m, QdRGB* out) { return copyRGB(m, m ? m->diffuse : nullptr, out); }
QdRGB* QDAPI QdGetMaterialSpecularRGB(const QdMaterial* m, QdRGB* out)
{
    return copyRGB(m, m ? m->specular : nullptr, out);
}

QdRGB* QDAPI QdGetMaterialColor(const QdMaterial* m, QdRGB* out)
{
    if (!_qdCheckArgument(m) || !_qdCheckArgument(out))
        return nullptr;
    std::int32_t rgb[3];
    // The colour is rebuilt from the stored device pixel, so it comes back only as exactly as the
    // device's format holds it.
    _qdGlobals.device.deviceToColour(m->deviceColour, rgb);
    *out = QdRGB{rgb[0] / 65536.0f, rgb[1] / 65536.0f, rgb[2] / 65536.0f};
    return out;
}

float QDAPI QdGetMaterialOpacity(const QdMaterial* m)
{
    if (!_qdCheckArgument(m))
        return 0.0f;
    // 255 marks full opacity and reads as exactly 1. Other values are fractions of 256: an opacity
    // set to 0.5 is stored as 128 and reads as 0.5 again.
    return m->opacity == 255 ? 1.0f : m->opacity / 256.0f;
}

QdTexture* QDAPI QdGetMaterialTexture(const QdMaterial* m) { return _qdCheckArgument(m) ? m->texture : nullptr; }
int QDAPI QdGetMaterialTextureModes(const QdMaterial* m) { return _qdCheckArgument(m) ? m->modes & 0x1F : 0; }
int QDAPI QdGetMaterialModes(const QdMaterial* m) { return _qdCheckArgument(m) ? m->modes & QD_MATERIAL_MODE_BITS : 0; }
int QDAPI QdGetMaterialGeometrySampling(const QdMaterial* m)
{
    return _qdCheckArgument(m) ? _qdGeometrySamplingOfKind(m->renderKind) : 0;
}
int QDAPI QdGetMaterialLightSampling(const QdMaterial* m)
{
    return _qdCheckArgument(m) ? _qdLightSamplingOfKind(m->renderKind) : 0;
}
intptr_t QDAPI QdGetMaterialData(const QdMaterial* m) { return _qdCheckArgument(m) ? m->userData : 0; }
QdMaterial* QDAPI QdSetMaterialData(QdMaterial* m, intptr_t data)
{
    if (!_qdCheckArgument(m))
        return nullptr;
    m->userData = data;
    return m;
}

QdMaterial* QDAPI QdSetMaterialColor(QdMaterial* m, float r, float g, float b)
{
    if (!_qdCheckArgument(m))
        return nullptr;
    // Users are not told, because neither the vertex averages nor the clump summary depends on the
    // device colour.
    m->deviceColour = _qdDeviceColourOf(r, g, b);
    return m;
}
QdMaterial* QDAPI QdSetMaterialColorStruct(QdMaterial* m, const QdRGB* c)
{
    if (!_qdCheckArgument(m) || !_qdCheckArgument(c))
        return nullptr;
    return QdSetMaterialColor(m, c->r, c->g, c->b);
}

// The field address is worked out before setSurface checks the material, hence the guard for NULL
// here and in the setters below.
QdMaterial* QDAPI QdSetMaterialAmbient(QdMaterial* m, float v) { return setSurface(m, m ? m->ambient : nullptr, v, v, v); }
QdMaterial* QDAPI QdSetMaterialDiffuse(QdMaterial* m, float v) { return setSurface(m, m ? m->diffuse : nullptr, v, v, v); }
QdMaterial* QDAPI QdSetMaterialSpecular(QdMaterial* m, float v)
{
    return setSurface(m, m ? m->specular : nullptr, v, v, v);
}
QdMaterial* QDAPI QdSetMaterialAmbientRGB(QdMaterial* m, float r, float g, float b)
{
    return setSurface(m, m ? m->ambient : nullptr, r, g, b);
}
QdMaterial* QDAPI QdSetMaterialDiffuseRGB(QdMaterial* m, float r, float g, float b)
{
    return setSurface(m, m ? m->diffuse : nullptr, r, g, b);
}
QdMaterial* QDAPI QdSetMaterialSpecularRGB(QdMaterial* m, float r, float g, float b)
{
    return setSurface(m, m ? m->specular : nullptr, r, g, b);
}
QdMaterial* QDAPI QdSetMaterialAmbientRGBStruct(QdMaterial* m, const QdRGB* c)
{
    // Only the colour struct is checked here, as it is read at once; the material is checked
    // further down, in setSurface.
    return _qdCheckArgument(c) ? QdSetMaterialAmbientRGB(m, c->r, c->g, c->b) : nullptr;
}
QdMaterial* QDAPI QdSetMaterialDiffuseRGBStruct(QdMaterial* m, const QdRGB* c)
{
    return _qdCheckArgument(c) ? QdSetMaterialDiffuseRGB(m, c->r, c->g, c->b) : nullptr;
}
QdMaterial* QDAPI QdSetMaterialSpecularRGBStruct(QdMaterial* m, const QdRGB* c)
{
    return _qdCheckArgument(c) ? QdSetMaterialSpecularRGB(m, c->r, c->g, c->b) : nullptr;
}

QdMaterial* QDAPI QdSetMaterialSurface(QdMaterial* m, float ambient, float diffuse, float specular)
{
    if (!_qdCheckArgument(m))
        return nullptr;
    // All three fields are written before the users are told, so the walk over their vertices is
    // made once and not three times.
    setReflectance(m->ambient, ambient, ambient, ambient);
    setReflectance(m->diffuse, diffuse, diffuse, diffuse);
    setReflectance(m->specular, specular, specular, specular);
    tellUsers(m, Change::Surface);
    return m;
}

QdMaterial* QDAPI QdSetMaterialGeometrySampling(QdMaterial* m, int sampling)
{
    if (!_qdCheckArgument(m))
        return nullptr;
    if (sampling < 1 || sampling > 4)
        return _qdSetError(QD_ERR_BAD_GEOMETRY_SAMPLING), nullptr;
    // The kind is rebuilt from the present texture and opacity as well. Setting the same sampling
    // again therefore refreshes those parts, which the opacity and texture setters rely on.
    m->renderKind = kindFor(m, sampling);
    tellUsers(m, Change::Kind);
    return m;
}

QdMaterial* QDAPI QdSetMaterialLightSampling(QdMaterial* m, int sampling)
{
    if (!_qdCheckArgument(m))
        return nullptr;
    if (sampling != 1 && sampling != 2)
        return _qdSetError(QD_ERR_BAD_LIGHT_SAMPLING), nullptr;
    const int geometry = _qdGeometrySamplingOfKind(m->renderKind);
    // Sampling 3, kinds 8 to 11, accepts no change of light sampling and gives the geometry error.
    if (geometry == 0 || geometry == 3)
        return _qdSetError(QD_ERR_BAD_GEOMETRY_SAMPLING), nullptr;
    // kindFor carries the old light bit over, so it is cleared before the new one is set: an
    // opaque, untextured kind 12 becomes 13 for sampling 2.
    m->renderKind = (kindFor(m, geometry) & ~1u) | (sampling == 2 ? 1u : 0u);
    tellUsers(m, Change::Kind);
    return m;
}

QdMaterial* QDAPI QdSetMaterialOpacity(QdMaterial* m, float value)
{
    if (!_qdCheckArgument(m))
        return nullptr;
    // Values below 1 are cut to multiples of 4, so they reach 252 at most and 255 stays the mark
    // of full opacity: 0.999 gives 255 before the mask and 252 after it. An opacity of 0.3 is
    // stored as 76.
    if (value < 0.0f)
        m->opacity = 0;
    else if (value >= 1.0f)
        m->opacity = 255;
    else
        m->opacity = static_cast<std::uint8_t>((static_cast<std::int32_t>(value * 65536.0f) >> 8) & 0xFC);
    // Whether the material is opaque is part of the render kind, so the kind is built again and
    // the users are told.
    const int geometry = _qdGeometrySamplingOfKind(m->renderKind);
    return geometry ? QdSetMaterialGeometrySampling(m, geometry) : nullptr;
}

QdMaterial* QDAPI QdSetMaterialTexture(QdMaterial* m, QdTexture* texture)
{
    if (!_qdCheckArgument(m))
        return nullptr;
    // NULL is accepted and removes the texture. One without a raster is refused, because the
    // raster's width is read below.
    if (texture && !texture->raster)
        return _qdSetError(QD_ERR_TEXTURE_WITHOUT_RASTER), nullptr;
    // Exchanging one texture for another leaves the kind textured, so it is not rebuilt and nobody
    // is told. Only gaining or losing a texture moves the kind between its plain and textured
    // values.
    if (m->texture && texture) {
        m->texture = texture;
    } else {
        m->texture = texture;
        const int geometry = _qdGeometrySamplingOfKind(m->renderKind);
        if (geometry)
            QdSetMaterialGeometrySampling(m, geometry);
    }
    // The mode bit records which of the device's texture widths the raster has. Removing the
    // texture leaves the bit as it was.
    if (texture) {
        if (texture->raster->width == _qdGlobals.device.textureWidth2)
            m->modes |= QD_MATERIAL_SECOND_TEXTURE_SIZE;
        else
            m->modes &= static_cast<std::uint8_t>(~QD_MATERIAL_SECOND_TEXTURE_SIZE);
    }
    return m;
}

QdMaterial* QDAPI QdSetMaterialTextureModes(QdMaterial* m, int bits)
{
    return setModeGroup(m, static_cast<std::uint32_t>(bits), QD_TEXTURE_MODE_BITS, QD_ERR_BAD_TEXTURE_MODES);
}
QdMaterial* QDAPI QdAddTextureModeToMaterial(QdMaterial* m, int bits)
{
    // The present bits cannot be read from a NULL material, so that case goes straight to the
    // argument check. Foreign bits pass through the OR and are refused by the setter.
    return m ? QdSetMaterialTextureModes(m, (m->modes & QD_TEXTURE_MODE_BITS) | bits) : (_qdCheckArgument(m), nullptr);
}
QdMaterial* QDAPI QdRemoveTextureModeFromMaterial(QdMaterial* m, int bits)
{
    // The bits are checked here because the mask below would silently drop foreign ones, and the
    // setter would then have nothing to refuse.
    if (!_qdCheckArgument(m) ||
        !checkBits(static_cast<std::uint32_t>(bits), QD_TEXTURE_MODE_BITS, QD_ERR_BAD_TEXTURE_MODES))
        return nullptr;
    return QdSetMaterialTextureModes(m, m->modes & QD_TEXTURE_MODE_BITS & ~bits);
}
QdMaterial* QDAPI QdSetMaterialModes(QdMaterial* m, int bits)
{
    return setModeGroup(m, static_cast<std::uint32_t>(bits), QD_MATERIAL_MODE_BITS, QD_ERR_BAD_MATERIAL_MODES);
}
QdMaterial* QDAPI QdAddMaterialModeToMaterial(QdMaterial* m, int bits)
{
    return m ? QdSetMaterialModes(m, (m->modes & QD_MATERIAL_MODE_BITS) | bits) : (_qdCheckArgument(m), nullptr);
}
QdMaterial* QDAPI QdRemoveMaterialModeFromMaterial(QdMaterial* m, int bits)
{
    if (!_qdCheckArgument(m) ||
        !checkBits(static_cast<std::uint32_t>(bits), QD_MATERIAL_MODE_BITS, QD_ERR_BAD_MATERIAL_MODES))
        return nullptr;
    return QdSetMaterialModes(m, m->modes & QD_MATERIAL_MODE_BITS & ~bits);
}

QdMaterial* QDAPI QdCurrentMaterial() { return stack.slots ? stack.slots[stack.top] : nullptr; }

QdMaterial* QDAPI QdPushCurrentMaterial()
{
    if (!stack.slots)
        return _qdSetError(QD_ERR_NOT_INITIALISED), nullptr;
    // The new top is stored only at the end, so a failure on the way leaves the current material
    // as it was.
    const int top = stack.top + 1;
    if (top >= stack.capacity) {
        // Grows by half, from 32 slots to 48 and then 72.
        const int capacity = stack.capacity + stack.capacity / 2;
        auto* grown = static_cast<QdMaterial**>(_qdReallocate(stack.slots, sizeof(QdMaterial*) * capacity));
        if (!grown)
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
        // The added slots must be NULL, since both this function and releaseSlots take a non-NULL
        // slot for a material.
        std::fill(grown + stack.capacity, grown + capacity, nullptr);
        stack.slots = grown;
        stack.capacity = capacity;
    }
    // Read after the growth, because reallocation may have moved the slots.
    QdMaterial* below = stack.slots[top - 1];
    // A material left here by an earlier pop is used again. It goes through QdCopyMaterial because
    // polygons may still use it and must be told; a fresh one has no users.
    if (QdMaterial* kept = stack.slots[top]) {
        QdCopyMaterial(below, kept);
    } else {
        QdMaterial* fresh = QdCreateMaterial();
        if (!fresh)
            return nullptr;
        copyAppearance(below, fresh);
        stack.slots[top] = fresh;
    }
    stack.top = top;
    return stack.slots[top];
}

QdMaterial* QDAPI QdPopCurrentMaterial()
{
    if (!stack.slots)
        return _qdSetError(QD_ERR_NOT_INITIALISED), nullptr;
    // The bottom material stays: a pop at depth 0 just returns it.
    if (stack.top > 0) {
        QdMaterial*& slot = stack.slots[stack.top];
        // A shared material is let go, so that a later push does not overwrite the look of
        // something others hold. One held by the stack alone stays in its slot for reuse.
        if (slot && slot->refCount > 1) {
            QdDestroyMaterial(slot);
            slot = nullptr;
        }
        --stack.top;
    }
    return stack.slots[stack.top];
}

}  // extern "C"

// Lets the current material be changed without affecting others that hold it: a shared top is
// replaced by a copy that only the stack holds. If the copy cannot be made, the result is NULL and
// the stack is unchanged.
QdMaterial* _qdMakeCurrentMaterialUnique()
{
    QdMaterial* top = QdCurrentMaterial();
    if (!top || top->refCount <= 1)
        return top;
    QdMaterial* fresh = QdCreateMaterial();
    if (!fresh)
        return nullptr;
    copyAppearance(top, fresh);
    // The count was above 1, so this only gives up the stack's reference and the old material
    // stays alive for its other holders.
    QdDestroyMaterial(top);
    stack.slots[stack.top] = fresh;
    return fresh;
}

int _qdCurrentMaterialDepth() { return stack.top; }

void _qdForgetTexture(const QdTexture* texture)
{
    for (int i = 0; liveMaterials && i < liveMaterials->count; ++i) {
        auto* m = static_cast<QdMaterial*>(liveMaterials->entries[i]);
        if (m->texture != texture)
            continue;
        // The texture is cleared first, because the kind is then rebuilt from what the material
        // holds: an opaque kind 21 becomes 13, and its users are told.
        m->texture = nullptr;
        if (const int geometry = _qdGeometrySamplingOfKind(m->renderKind))
            QdSetMaterialGeometrySampling(m, geometry);
    }
}

void _qdUpdateClumpMaterialSummary(QdClump* clump)
{
    clump->summaryStale = 0;
    // One kind is assumed until a polygon differs from the first. An empty clump keeps this, with
    // its shared kind and samplings at zero.
    clump->singleKind = 1;
    const QdPointerArray* polygons = _qdClumpPolygons(clump);
    if (!polygons || polygons->count == 0) {
        clump->sharedKind = 0;
        clump->lightSampling = 0;
        clump->geometrySampling = 0;
        return;
    }
    const std::uint32_t first = static_cast<QdPolygonRecord*>(polygons->entries[0])->material->renderKind;
    int light = _qdLightSamplingOfKind(first);
    for (int i = 1; i < polygons->count; ++i) {
        const std::uint32_t kind = static_cast<QdPolygonRecord*>(polygons->entries[i])->material->renderKind;
        if (kind != first) {
            clump->singleKind = 0;
            // Light samplings are combined by OR, so a mixed clump shows each one that occurs: 1
            // and 2 together read as 3.
            light |= _qdLightSamplingOfKind(kind);
        }
    }
    // With mixed kinds the shared kind and geometry sampling are not written, so they hold for the
    // clump only while singleKind is set.
    if (clump->singleKind) {
        clump->sharedKind = first;
        clump->geometrySampling = _qdGeometrySamplingOfKind(first);
    }
    clump->lightSampling = light;
}

void _qdFoldIntoClumpMaterialSummary(QdClump* clump, int from)
{
    const QdPointerArray* polygons = clump->polygons;
    // Only a current summary of one kind that already covers the polygons before `from` can be
    // extended. In other cases all polygons are read again.
    if (clump->summaryStale || !clump->singleKind || from <= 0 || !polygons) {
        _qdUpdateClumpMaterialSummary(clump);
        return;
    }
    // A fresh single-kind summary: the new polygons can only break the kind.
    for (int i = from; i < polygons->count; ++i) {
        const std::uint32_t kind = static_cast<QdPolygonRecord*>(polygons->entries[i])->material->renderKind;
        // The new polygon is compared with the stored shared kind, so the earlier ones need not be
        // visited.
        if (kind != clump->sharedKind) {
            clump->singleKind = 0;
            clump->lightSampling |= _qdLightSamplingOfKind(kind);
        }
    }
}

void _qdAverageVertexMaterial(QdVertexRecord* v)
{
    // The debt is cleared even when the links are still pending. In that case the polygon list is
    // not read and the old averages stay.
    v->libraryFlags &= static_cast<std::uint8_t>(~QD_VERTEX_MATERIAL_OWED);
    if (v->libraryFlags & QD_VERTEX_LINKS_PENDING)
        return;
    // Ambient sums take places 0 to 2, diffuse 3 to 5 and specular 6 to 8.
    float sums[9] = {};
    for (int i = 0; i < v->polygonCount; ++i) {
        const QdMaterial* m = v->polygonList[i]->material;
        for (int c = 0; c < 3; ++c) {
            sums[c] += m->ambient[c];
            sums[3 + c] += m->diffuse[c];
            sums[6 + c] += m->specular[c];
        }
    }
    // Each polygon counts equally, whatever its size: ambient 0.2 and 0.6 average to 0.4. A vertex
    // without polygons divides by 1 and gets zeros, not NaN.
    const float n = v->polygonCount ? static_cast<float>(v->polygonCount) : 1.0f;
    for (int c = 0; c < 3; ++c) {
        v->averageAmbient[c] = sums[c] / n;
        v->averageDiffuse[c] = sums[3 + c] / n;
        v->averageSpecular[c] = sums[6 + c] / n;
    }
}

int _qdResetMaterials()
{
    // Before initialisation there is nothing to reset, and that counts as success.
    if (!stack.slots)
        return 1;
    // The slots are emptied, but the array keeps any size it has grown to.
    releaseSlots();
    stack.top = 0;
    stack.slots[0] = QdCreateMaterial();
    return 1;
}

bool _qdInitializeMaterialModule()
{
    // The pool and the live list must exist before the first material, since QdCreateMaterial uses
    // both. Each failure below undoes the steps before it, so initialisation can be tried again.
    materialList = _qdCreateFreeListOf<QdMaterial>("materiallist");
    if (!materialList)
        return false;
    liveMaterials = _qdCreatePointerArray(kStackCapacity);
    if (!liveMaterials) {
        _qdDestroyFreeList(materialList);
        materialList = nullptr;
        return false;
    }
    // Cleared memory makes every slot NULL, which push and releaseSlots read as empty.
    stack.slots = static_cast<QdMaterial**>(_qdAllocateCleared(sizeof(QdMaterial*), kStackCapacity));
    if (!stack.slots) {
        liveMaterials = _qdDestroyPointerArray(liveMaterials);
        _qdDestroyFreeList(materialList);
        materialList = nullptr;
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    }
    stack.capacity = kStackCapacity;
    stack.top = 0;
    stack.slots[0] = QdCreateMaterial();
    if (!stack.slots[0]) {
        _qdFree(stack.slots);
        // This also resets capacity and top, so later calls find the module uninitialised and not
        // a freed array.
        stack = MaterialStack{};
        liveMaterials = _qdDestroyPointerArray(liveMaterials);
        _qdDestroyFreeList(materialList);
        materialList = nullptr;
        return false;
    }
    return true;
}

void _qdReleaseMaterialModule()
{
    if (stack.slots) {
        // The stack gives up its materials first, as destroying them still needs the live list,
        // the place index and the pool.
        releaseSlots();
        _qdFree(stack.slots);
    }
    stack = MaterialStack{};
    if (liveMaterials) {
        // Materials the client still holds: their records go with the free
        // list, but a user list grown past its pooled block is on the heap.
        for (int i = 0; i < liveMaterials->count; ++i) {
            auto* m = static_cast<QdMaterial*>(liveMaterials->entries[i]);
            m->polygons = _qdDestroyPointerArray(m->polygons);
        }
        liveMaterials = _qdDestroyPointerArray(liveMaterials);
    }
    // Materials and polygons still held by clients may have entries here; clearing them keeps old
    // addresses out of the next initialisation.
    livePlaces.clear();
    userPlaces.clear();
    // The pool goes last, because the loop above still reads material records that live in it.
    _qdDestroyFreeList(materialList);
    materialList = nullptr;
}
