// The texture read settings: one process-wide flags word (kept across
// release and re-initialisation) behind the colour matching, own palette,
// gamma, mipmap and dithering settings.
#include "base/errorstate.h"
#include "base/globals.h"
#include "qdlib.h"
#include "texturedict.h"

namespace {

// Checks a requested setting and stores it as bits of one word, which _qdTextureReadFlags hands
// over whole. Keeping indices and colour matching are two modes of that word: switching between
// them assigns it outright, so the other settings are lost, not merged. Own palette pulls the word
// into the index mode, gamma or dithering pull it out, and switching a setting off just clears its
// bits. A rejected value sets an error, returns 0 and leaves the word alone.
int readFlags = QD_READ_DEFAULT_FLAGS;

bool onOff(int value) { return value == QD_SETTING_OFF || value == QD_SETTING_ON; }
bool keepsIndices() { return readFlags & QD_READ_KEEP_INDICES; }
void set(int bits) { readFlags |= bits; }
void clear(int bits) { readFlags &= ~bits; }

}  // namespace

int _qdTextureReadFlags() { return readFlags; }

extern "C" {

int QDAPI QdSetTextureColorMatching(int type)
{
    if (type != QD_COLOR_MATCHING_KEEP_INDICES && type != QD_COLOR_MATCHING_MATCH)
        return _qdSetError(QD_ERR_BAD_SETTING), 0;
    // Without this early return, asking again for the current mode would reset the other settings
    // through the assignment below.
    if (type == QdGetTextureColorMatching())
        return 1;
    readFlags = type == QD_COLOR_MATCHING_KEEP_INDICES ? QD_READ_KEEP_INDICES : QD_READ_DEFAULT_FLAGS;
    return 1;
}

int QDAPI QdGetTextureColorMatching()
{
    return keepsIndices() ? QD_COLOR_MATCHING_KEEP_INDICES : QD_COLOR_MATCHING_MATCH;
}

int QDAPI QdSetTextureOwnPalette(int type)
{
    if (!onOff(type))
        return _qdSetError(QD_ERR_BAD_SETTING), 0;
    if (type == QdGetTextureOwnPalette())
        return 1;
    // Own palette off leaves indices kept. Turning it on from the matching mode replaces the whole
    // word, so gamma, mipmap and dithering bits go.
    if (type == QD_SETTING_OFF)
        clear(QD_READ_OWN_PALETTE);
    else if (keepsIndices())
        set(QD_READ_OWN_PALETTE);
    else
        readFlags = QD_READ_KEEP_INDICES | QD_READ_OWN_PALETTE;
    return 1;
}

int QDAPI QdGetTextureOwnPalette() { return (readFlags & QD_READ_OWN_PALETTE) ? QD_SETTING_ON : QD_SETTING_OFF; }

int QDAPI QdSetTextureGammaCorrection(int state)
{
    if (!onOff(state))
        return _qdSetError(QD_ERR_BAD_SETTING), 0;
    if (state == QD_SETTING_OFF)
        clear(QD_READ_GAMMA);
    else if (keepsIndices())
        readFlags = QD_READ_DEFAULT_FLAGS;
    else
        set(QD_READ_GAMMA);
    return 1;
}

int QDAPI QdGetTextureGammaCorrection() { return (readFlags & QD_READ_GAMMA) ? QD_SETTING_ON : QD_SETTING_OFF; }

int QDAPI QdSetTextureMipmapState(int state)
{
    if (!onOff(state))
        return _qdSetError(QD_ERR_BAD_SETTING), 0;
    if (state == QD_SETTING_OFF) {
        clear(QD_READ_MIPMAPS);
        return 1;
    }
    // Only switching on needs a device that reports mipmaps; off has already returned, so it works
    // without device information.
    const QdDeviceInfo* info = _qdDevice().info;
    if (!info || !(info->capabilityFlags & QD_DEVICE_MIPMAPS))
        return _qdSetError(QD_ERR_NO_MIPMAPS), 0;
    set(QD_READ_MIPMAPS);
    return 1;
}

int QDAPI QdGetTextureMipmapState() { return (readFlags & QD_READ_MIPMAPS) ? QD_SETTING_ON : QD_SETTING_OFF; }

int QDAPI QdSetTextureDithering(int dithering)
{
    if (dithering != QD_DITHERING_ON && dithering != QD_DITHERING_OFF && dithering != QD_DITHERING_AUTO)
        return _qdSetError(QD_ERR_BAD_DITHERING), 0;
    if (dithering != QD_DITHERING_OFF && keepsIndices())
        readFlags = QD_READ_DEFAULT_FLAGS;
    // Both bits are cleared even after the reset above, since the default word may carry one; at
    // most one is then set.
    clear(QD_READ_DITHER_AUTO | QD_READ_DITHER_ALWAYS);
    if (dithering == QD_DITHERING_ON)
        set(QD_READ_DITHER_ALWAYS);
    else if (dithering == QD_DITHERING_AUTO)
        set(QD_READ_DITHER_AUTO);
    return 1;
}

int QDAPI QdGetTextureDithering()
{
    const bool automatic = readFlags & QD_READ_DITHER_AUTO, always = readFlags & QD_READ_DITHER_ALWAYS;
    if (automatic && always)
        return 0;
    return automatic ? QD_DITHERING_AUTO : always ? QD_DITHERING_ON : QD_DITHERING_OFF;
}

}  // extern "C"
