// Lights and their place in a scene's on-list or off-list. Every change that
// can alter how clumps are lit advances the owning scene's light stamp.
#include "light.h"

#include <cmath>
#include <cstring>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/iteration.h"
#include "lighting.h"
#include "maths/matrix.h"
#include "scene.h"

namespace {

// Creates, changes and destroys lights, and moves them between the on-list and off-list of the
// scene that owns them. Records come from a free list, start in the default scene and are moved by
// unlinking and linking again, which is also where a lit light advances the scene's stamp. Setters
// write the light's matrix, colour or cone and then advance the stamp themselves. The module also
// builds the specular power table, so it must be initialised before lights are created.
QdFreeList* lightList = nullptr;
float* specularTable = nullptr;

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;
constexpr float kColourScale = 31.0f;
constexpr float kColourUnscale = 0.032258064f;
constexpr float kBrightnessUnscale = 0.010752688f; // 1 / 93
constexpr float kSpotDegrees = 30.0f;

bool isZero(float x, float y, float z) { return x == 0.0f && y == 0.0f && z == 0.0f; }

void touchIfOn(const QdLight* l)
{
    // An unlit light contributes nothing, so changing it need not make the scene's lighting stale.
    if (l->state == QD_LIGHT_ON && l->owner)
        _qdTouchSceneLights(l->owner);
}

void touch(const QdLight* l)
{
    if (l->owner)
        _qdTouchSceneLights(l->owner);
}

// Returns a reference to the scene's own head pointer, because linking both rewrites it and stores
// its address in the light.
QdLight*& listOf(QdScene* scene, int state) { return state == QD_LIGHT_ON ? scene->onLights : scene->offLights; }

float clampUnit(float v) { return v < 0.0f ? 0.0f : (v >= 1.0f ? 1.0f : v); }

// The light's vector: row 2 rebuilt from a non-zero direction; error 7 from
// the frame leaves the light as it was.
void setVector(QdLight* l, float x, float y, float z)
{
    const QdVector d{x, y, z};
    _qdSetMatrixLookAt(&l->matrix, &d);
}

void setPosition(QdLight* l, float x, float y, float z)
{
    const QdVector p{x, y, z};
    _qdSetMatrixPosition(&l->matrix, &p);
}

void setState(QdLight* l, int state)
{
    if (l->state == state)
        return;
    QdScene* scene = l->owner;
    // The order matters: unlinking must see the old state and linking the new one, which selects
    // the list. Switching off advances the stamp in the unlink, switching on in the link, so
    // either way it moves once.
    if (scene)
        _qdUnlinkLight(l);
    l->state = state;
    if (scene)
        _qdLinkLight(scene, l);
}

}  // namespace

const float* _qdSpecularTable() { return specularTable; }

void _qdUnlinkLight(QdLight* l)
{
    QdScene* scene = l->owner;
    if (!scene)
        return;
    *l->link = l->next;
    // The next light must now be reached through the pointer that led to this one, or its own
    // later unlink would write into this record.
    if (l->next)
        l->next->link = l->link;
    // Has to run before the owner is cleared, as it finds the scene through it.
    touchIfOn(l);
    l->next = nullptr;
    l->link = nullptr;
    l->owner = nullptr;
}

void _qdLinkLight(QdScene* scene, QdLight* l)
{
    // Expects a light that is in no list; a linked one must go through _qdUnlinkLight first, or
    // its old neighbours would keep pointing at it.
    QdLight*& head = listOf(scene, l->state);
    l->next = head;
    // The old head is now reached through this light's next field, so its back link moves there
    // before the head is replaced.
    if (head)
        head->link = &l->next;
    head = l;
    l->link = &head;
    l->owner = scene;
    touchIfOn(l);
}

bool _qdInitializeLightModule()
{
    _qdResetDepthCue();
    specularTable = static_cast<float*>(_qdAllocate(kQdSpecularEntries * sizeof(float)));
    if (!specularTable)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    int i = 0;
    // Steps of 1/256 are exact in a float, so the loop fills entries 0 to 255; entry 128 is
    // 0.5^16, about 0.000015. The last two entries are left for the loop below.
    for (float x = 0.0f; x < 1.0f && i < kQdSpecularEntries - 2; x += 1.0f / 256.0f, ++i) {
        const float x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;
        specularTable[i] = x8 * x8;
    }
    // Repeats entry 255, about 0.94, in entries 256 and 257, so a lookup at or one past x = 1
    // stays inside the table.
    for (; i < kQdSpecularEntries; ++i)
        specularTable[i] = specularTable[i - 1];
    lightList = _qdCreateFreeListOf<QdLight>("lightlist");
    if (!lightList)
        _qdReleaseLightModule();
    return lightList != nullptr;
}

void _qdReleaseLightModule()
{
    if (specularTable)
        _qdFree(specularTable);
    // Cleared so that _qdSpecularTable returns null after release and a second release does not
    // free it twice.
    specularTable = nullptr;
    _qdDestroyFreeList(lightList);
    lightList = nullptr;
}

extern "C" {

QdLight* QDAPI QdCreateLight(int type, float x, float y, float z, float brightness)
{
    auto* l = _qdAllocFrom<QdLight>(lightList);
    if (!l)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    std::memset(l, 0, sizeof *l);
    l->type = type;
    // The light is built while off, so the setters below do not advance the default scene's stamp;
    // the switch to on at the end does.
    l->state = QD_LIGHT_OFF;
    _qdIdentityMatrix(&l->matrix);
    _qdLinkLight(_qdDefaultScene(), l);
    QdSetLightBrightness(l, brightness);
    switch (type) {
    case QD_LIGHT_DIRECTIONAL:
        if (isZero(x, y, z))
            _qdSetError(QD_ERR_ZERO_VECTOR);
        else
            setVector(l, x, y, z);
        break;
    case QD_LIGHT_POINT:
        setPosition(l, x, y, z);
        break;
    case QD_LIGHT_SPOT:
        setPosition(l, x, y, z);
        // A new spot light shines straight down, with the cosine of 30 degrees, about 0.866, as
        // its cone value.
        setVector(l, 0.0f, -1.0f, 0.0f);
        l->coneCosine = std::cos(kSpotDegrees * kDegreesToRadians);
        break;
    default:
        _qdSetError(QD_ERR_WRONG_TYPE);
        // The light was already linked, so it must leave the scene's list before its record goes
        // back to the free list.
        _qdUnlinkLight(l);
        _qdReturnToFreeList(lightList, l);
        return nullptr;
    }
    setState(l, QD_LIGHT_ON);
    l->radius = 1.0f;
    l->userData = 0;
    return l;
}

int QDAPI QdDestroyLight(QdLight* l)
{
    if (!_qdCheckArgument(l))
        return 0;
    // For a lit light this advances the stamp and moves it to the off-list, so the unlink that
    // follows does not advance it again.
    setState(l, QD_LIGHT_OFF);
    _qdUnlinkLight(l);
    // Done before the record is returned, since the free list may hand the same memory out for
    // another light.
    _qdStrikeFromWalks(QdWalked::light, l);
    _qdReturnToFreeList(lightList, l);
    return 1;
}

QdLight* QDAPI QdDuplicateLight(QdLight* s)
{
    if (!_qdCheckArgument(s))
        return nullptr;
    QdVector from;
    // QdCreateLight reads its three numbers as a direction or a position depending on the type, so
    // the matching one is fetched.
    if (s->type == QD_LIGHT_DIRECTIONAL)
        _qdGetMatrixLookAt(&s->matrix, &from);
    else
        _qdGetMatrixPosition(&s->matrix, &from);
    QdLight* l = QdCreateLight(s->type, from.x, from.y, from.z, 1.0f);
    if (!l)
        return nullptr;
    // Copies the stored components directly, replacing the full brightness passed above without
    // scaling or clamping them again.
    std::memcpy(l->colour, s->colour, sizeof l->colour);
    setState(l, s->state);
    l->radius = s->radius;
    l->userData = s->userData;
    if (s->type == QD_LIGHT_SPOT) {
        l->coneCosine = s->coneCosine;
        QdVector at;
        _qdGetMatrixLookAt(&s->matrix, &at);
        setVector(l, at.x, at.y, at.z);
    }
    // Creation put the copy in the default scene; this moves it to the source's scene, into the
    // list for the state set above.
    QdAddLightToScene(s->owner, l);
    return l;
}

int QDAPI QdGetLightType(const QdLight* l) { return _qdCheckArgument(l) ? l->type : 0; }

QdLight* QDAPI QdSetLightState(QdLight* l, int state)
{
    if (!_qdCheckArgument(l))
        return nullptr;
    if (state != QD_LIGHT_OFF && state != QD_LIGHT_ON)
        return _qdSetError(QD_ERR_BAD_STATE), nullptr;
    setState(l, state);
    return l;
}

int QDAPI QdGetLightState(const QdLight* l) { return _qdCheckArgument(l) ? l->state : 0; }

QdLight* QDAPI QdSetLightVector(QdLight* l, float x, float y, float z)
{
    if (!_qdCheckArgument(l))
        return nullptr;
    // Tested before the type, so a zero vector on a point light reports the zero vector.
    if (isZero(x, y, z))
        return _qdSetError(QD_ERR_ZERO_VECTOR), nullptr;
    if (l->type == QD_LIGHT_POINT)
        return _qdSetError(QD_ERR_WRONG_TYPE), nullptr;
    setVector(l, x, y, z);
    // Unlike colour and radius, a new direction or position advances the stamp even while the
    // light is off.
    touch(l);
    return l;
}

QdVector* QDAPI QdGetLightVector(const QdLight* l, QdVector* out)
{
    if (!_qdCheckArgument(l) || !_qdCheckArgument(out))
        return nullptr;
    if (l->type == QD_LIGHT_POINT)
        return _qdSetError(QD_ERR_WRONG_TYPE), nullptr;
    _qdGetMatrixLookAt(&l->matrix, out);
    return out;
}

QdLight* QDAPI QdSetLightPosition(QdLight* l, float x, float y, float z)
{
    if (!_qdCheckArgument(l))
        return nullptr;
    if (l->type == QD_LIGHT_DIRECTIONAL)
        return _qdSetError(QD_ERR_WRONG_TYPE), nullptr;
    setPosition(l, x, y, z);
    touch(l);
    return l;
}

QdVector* QDAPI QdGetLightPosition(const QdLight* l, QdVector* out)
{
    if (!_qdCheckArgument(l) || !_qdCheckArgument(out))
        return nullptr;
    if (l->type == QD_LIGHT_DIRECTIONAL)
        return _qdSetError(QD_ERR_WRONG_TYPE), nullptr;
    _qdGetMatrixPosition(&l->matrix, out);
    return out;
}

QdLight* QDAPI QdSetLightConeAngle(QdLight* l, float degrees)
{
    if (!_qdCheckArgument(l) || l->type != QD_LIGHT_SPOT)
        return nullptr;
    l->coneCosine = std::cos(degrees * kDegreesToRadians);
    touch(l);
    return l;
}

float QDAPI QdGetLightConeAngle(const QdLight* l)
{
    if (!_qdCheckArgument(l))
        return 0.0f;
    // Turns the stored cosine back into degrees: 0.5 gives 60. A point light shines all round and
    // reports 180, a directional one 0.
    if (l->type == QD_LIGHT_SPOT)
        return std::acos(l->coneCosine) * kRadiansToDegrees;
    return l->type == QD_LIGHT_POINT ? 180.0f : 0.0f;
}

QdLight* QDAPI QdSetLightColor(QdLight* l, float r, float g, float b)
{
    if (!_qdCheckArgument(l))
        return nullptr;
    // Each component is clamped before scaling: 0.5 is stored as 15.5, and 2 becomes 1 and is
    // stored as 31.
    l->colour[0] = clampUnit(r) * kColourScale;
    l->colour[1] = clampUnit(g) * kColourScale;
    l->colour[2] = clampUnit(b) * kColourScale;
    touchIfOn(l);
    return l;
}

QdLight* QDAPI QdSetLightColorStruct(QdLight* l, const QdRGB* c)
{
    if (!_qdCheckArgument(l) || !_qdCheckArgument(c))
        return nullptr;
    return QdSetLightColor(l, c->r, c->g, c->b);
}

QdRGB* QDAPI QdGetLightColor(const QdLight* l, QdRGB* out)
{
    if (!_qdCheckArgument(l) || !_qdCheckArgument(out))
        return nullptr;
    *out = {l->colour[0] * kColourUnscale, l->colour[1] * kColourUnscale, l->colour[2] * kColourUnscale};
    return out;
}

QdLight* QDAPI QdSetLightBrightness(QdLight* l, float brightness)
{
    if (!_qdCheckArgument(l))
        return nullptr;
    const float b = clampUnit(brightness);
    return QdSetLightColor(l, b, b, b);
}

float QDAPI QdGetLightBrightness(const QdLight* l)
{
    if (!_qdCheckArgument(l))
        return 0.0f;
    // The sum is cut to a whole number before division by 93, so the result is approximate: a
    // brightness of 0.5 stores 3 x 15.5 = 46.5, counts as 46 and reads back as about 0.495.
    const int sum = static_cast<int>(l->colour[0] + l->colour[1] + l->colour[2]);
    return static_cast<float>(sum) * kBrightnessUnscale;
}

QdLight* QDAPI QdSetLightRadius(QdLight* l, float radius)
{
    if (!_qdCheckArgument(l))
        return nullptr;
    l->radius = radius;
    touchIfOn(l);
    return l;
}

float QDAPI QdGetLightRadius(const QdLight* l) { return _qdCheckArgument(l) ? l->radius : 0.0f; }

QdMatrix* QDAPI QdGetLightLTM(const QdLight* l, QdMatrix* out)
{
    if (!_qdCheckArgument(l) || !_qdCheckArgument(out))
        return nullptr;
    _qdCopyMatrix(&l->matrix, out);
    return out;
}

QdLight* QDAPI QdTransformLight(QdLight* l, const QdMatrix* m, int combine)
{
    if (!_qdCheckArgument(l) || !_qdCheckArgument(m))
        return nullptr;
    // A refused combine mode returns before the stamp is advanced.
    if (!_qdTransformMatrix(&l->matrix, m, combine))
        return _qdSetError(QD_ERR_BAD_MODE), nullptr;
    touch(l);
    return l;
}

QdLight* QDAPI QdSetLightData(QdLight* l, intptr_t data)
{
    if (!_qdCheckArgument(l))
        return nullptr;
    // User data does not affect lighting, so no stamp moves.
    l->userData = data;
    return l;
}

intptr_t QDAPI QdGetLightData(const QdLight* l) { return _qdCheckArgument(l) ? l->userData : 0; }
QdScene* QDAPI QdGetLightOwner(const QdLight* l) { return _qdCheckArgument(l) ? l->owner : nullptr; }

QdScene* QDAPI QdAddLightToScene(QdScene* scene, QdLight* l)
{
    if (!_qdCheckArgument(scene) || !_qdCheckArgument(l))
        return nullptr;
    // The light keeps its state, so it lands in the same kind of list. When it is on, both the old
    // and the new scene's stamps advance, as both lose or gain light.
    _qdUnlinkLight(l);
    _qdLinkLight(scene, l);
    return scene;
}

QdLight* QDAPI QdRemoveLightFromScene(QdLight* l)
{
    if (!_qdCheckArgument(l))
        return nullptr;
    // A removed light falls back to the default scene rather than having no owner, so one already
    // there cannot be removed further.
    if (l->owner == _qdDefaultScene())
        return _qdSetError(QD_ERR_DEFAULT_SCENE), nullptr;
    return QdAddLightToScene(_qdDefaultScene(), l) ? l : nullptr;
}

}  // extern "C"
