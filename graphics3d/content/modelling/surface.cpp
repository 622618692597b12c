// Surface settings: each changes the current material after copying it, so
// that polygons made before keep the appearance they were given.
#include "base/errorstate.h"
#include "materials/material.h"
#include "modelling.h"

namespace {

// Runs one setter on the current material once it is unshared. The setter is skipped when no
// unique material can be had, and a failure of either step gives 0. The callers turn the pointer
// that a material setter returns into the bool expected here.
template <typename Set>
int onCurrentMaterial(Set set)
{
    QdMaterial* m = _qdMakeCurrentMaterialUnique();
    return m && set(m) ? 1 : 0;
}

// A null texture is passed on to the material as it is, which is how QdSetSurfaceTexture handles a
// null name.
int setTexture(QdTexture* texture)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialTexture(m, texture) != nullptr; });
}

}  // namespace

extern "C" {

// Begin pushes the current material and End pops it, so the two must be called in pairs and may be
// nested.
int QDAPI QdMaterialBegin() { return QdPushCurrentMaterial() ? 1 : 0; }
int QDAPI QdMaterialEnd() { return QdPopCurrentMaterial() ? 1 : 0; }

int QDAPI QdSetSurfaceColor(float r, float g, float b)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialColor(m, r, g, b) != nullptr; });
}
int QDAPI QdSetSurfaceAmbient(float v)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialAmbient(m, v) != nullptr; });
}
int QDAPI QdSetSurfaceAmbientRGB(float r, float g, float b)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialAmbientRGB(m, r, g, b) != nullptr; });
}
int QDAPI QdSetSurfaceDiffuse(float v)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialDiffuse(m, v) != nullptr; });
}
int QDAPI QdSetSurfaceDiffuseRGB(float r, float g, float b)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialDiffuseRGB(m, r, g, b) != nullptr; });
}
int QDAPI QdSetSurfaceSpecular(float v)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialSpecular(m, v) != nullptr; });
}
int QDAPI QdSetSurfaceSpecularRGB(float r, float g, float b)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialSpecularRGB(m, r, g, b) != nullptr; });
}
// Stops at the first failure. If the diffuse step fails, the new ambient value stays and the
// specular one is not tried.
int QDAPI QdSetSurface(float ambient, float diffuse, float specular)
{
    return QdSetSurfaceAmbient(ambient) && QdSetSurfaceDiffuse(diffuse) && QdSetSurfaceSpecular(specular);
}
// No range is checked here; a value the material setter refuses comes back as 0. The same holds
// for the other setters that take a sampling or modes.
int QDAPI QdSetSurfaceGeometrySampling(int sampling)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialGeometrySampling(m, sampling) != nullptr; });
}
int QDAPI QdSetSurfaceLightSampling(int sampling)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialLightSampling(m, sampling) != nullptr; });
}
int QDAPI QdSetSurfaceOpacity(float opacity)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialOpacity(m, opacity) != nullptr; });
}
int QDAPI QdSetSurfaceTextureModes(int modes)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialTextureModes(m, modes) != nullptr; });
}
int QDAPI QdAddTextureModeToSurface(int modes)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdAddTextureModeToMaterial(m, modes) != nullptr; });
}
int QDAPI QdRemoveTextureModeFromSurface(int modes)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdRemoveTextureModeFromMaterial(m, modes) != nullptr; });
}
int QDAPI QdSetSurfaceMaterialModes(int modes)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdSetMaterialModes(m, modes) != nullptr; });
}
int QDAPI QdAddMaterialModeToSurface(int modes)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdAddMaterialModeToMaterial(m, modes) != nullptr; });
}
int QDAPI QdRemoveMaterialModeFromSurface(int modes)
{
    return onCurrentMaterial([&](QdMaterial* m) { return QdRemoveMaterialModeFromMaterial(m, modes) != nullptr; });
}

// The texture is looked up before the material is touched, so an unknown name gives 0 and leaves
// the current material as it was, without a copy being made.
int QDAPI QdSetSurfaceTexture(const char* name)
{
    if (!name)
        return setTexture(nullptr);
    QdTexture* texture = QdGetNamedTexture(name);
    return texture ? setTexture(texture) : 0;
}

int QDAPI QdSetSurfaceTextureExt(const char* name, const char* maskName)
{
    // With either name missing there is nothing to mask. A null name wins over a given mask name
    // and sets a null texture.
    if (!name || !maskName)
        return QdSetSurfaceTexture(name);
    // Read before the texture is looked up, so an unreadable mask ends the call with neither
    // texture nor material changed.
    QdRaster* mask = QdReadMaskRaster(maskName);
    if (!mask)
        return 0;
    QdTexture* texture = QdGetNamedTexture(name);
    const bool masked = texture && QdMaskTexture(texture, mask);
    // The mask raster belongs to this function and is needed just for the masking, so it goes
    // whether or not that worked.
    QdDestroyRaster(mask);
    return masked ? setTexture(texture) : 0;
}

}  // extern "C"
