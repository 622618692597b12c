// The library's entry point and exports: class registration, the shared
// drawing resources, and the DIB helpers hosts call by decorated name.
#include "library.h"

#include <commctrl.h>

#include <memory>
#include <vector>

#include "audiocontrol.h"
#include "dib.h"
#include "resource.h"
#include "streamdevice.h"
#include "tooltip.h"
#include "tqctl32.h"
#include "updown.h"

namespace tqctl {
namespace {

constexpr int kMaskWidth = 240;
constexpr int kMaskHeight = 220;
constexpr UINT kDefaultToolTipDelay = 400;

// Filled on the first process attach and emptied on the last detach; either DC is null if its
// creation failed.
MaskContexts g_masks;
HBITMAP g_maskBitmap = nullptr;
// The bitmap the mask DC was created with, kept so it can be selected back before g_maskBitmap is
// deleted.
HGDIOBJ g_maskOldBitmap = nullptr;

// The colours the cached brush was built for. Only face and highlight reach its pixels, but a
// change in any of the four rebuilds it.
struct CheckerColors {
    COLORREF face, shadow, highlight, frame;
    bool operator==(const CheckerColors&) const = default;
};
HBRUSH g_checker = nullptr;
CheckerColors g_checkerColors{};

CheckerColors currentColors()
{
    return {GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT),
            GetSysColor(COLOR_WINDOWFRAME)};
}

// A COLORREF keeps red in its low byte while RGBQUAD stores blue first, so the channels are picked
// out one by one.
RGBQUAD quad(COLORREF c)
{
    return {GetBValue(c), GetGValue(c), GetRValue(c), 0};
}

// Builds a packed DIB in one struct: 40 bytes of header, 8 of colour table and 32 of rows, with no
// padding between them, as CreateDIBPatternBrushPt expects.
HBRUSH makeCheckerBrush(const CheckerColors& colors)
{
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD table[2];
        DWORD rows[8];  // each row padded to 32 bits
    } dib{};
    dib.header.biSize = sizeof dib.header;
    dib.header.biWidth = 8;
    dib.header.biHeight = 8;
    dib.header.biPlanes = 1;
    dib.header.biBitCount = 1;
    dib.header.biCompression = BI_RGB;
    dib.header.biSizeImage = sizeof dib.rows;
    dib.header.biClrUsed = dib.header.biClrImportant = 2;
    dib.table[0] = quad(colors.face);
    dib.table[1] = quad(colors.highlight);
    // Only the low byte of a row holds pixels. 0xAA is 10101010 and 0x55 is 01010101, so highlight
    // (1) and face (0) alternate along a row and swap on the next.
    for (int y = 0; y < 8; ++y)
        dib.rows[y] = y % 2 == 0 ? 0xAA : 0x55;
    return CreateDIBPatternBrushPt(&dib, DIB_RGB_COLORS);
}

// With no colour map given, the default one swaps the standard button greys for the system colours
// current at load time.
HBITMAP loadMapped(int id)
{
    return CreateMappedBitmap(library().module, id, 0, nullptr, 0);
}

// Success means the four button images; a busy frame that fails to load just stays null.
bool loadButtonBitmaps()
{
    LibraryState& lib = library();
    lib.play = loadMapped(IDB_PLAY);
    lib.stop = loadMapped(IDB_STOP);
    lib.options = loadMapped(IDB_OPTIONS);
    lib.pause = loadMapped(IDB_PAUSE);
    for (int i = 0; i < kBusyFrames; ++i)
        lib.busy[i] = loadMapped(IDB_BUSY_FIRST + i);
    return lib.play && lib.stop && lib.options && lib.pause;
}

void deleteBitmaps()
{
    LibraryState& lib = library();
    for (HBITMAP* b : {&lib.play, &lib.stop, &lib.options, &lib.pause}) {
        if (*b)
            DeleteObject(*b);
        *b = nullptr;
    }
    for (HBITMAP& b : lib.busy) {
        if (b)
            DeleteObject(b);
        b = nullptr;
    }
}

void createMaskResources()
{
    g_masks.color = CreateCompatibleDC(nullptr);
    g_masks.mask = CreateCompatibleDC(nullptr);
    g_maskBitmap = CreateBitmap(kMaskWidth, kMaskHeight, 1, 1, nullptr);
    if (g_masks.mask && g_maskBitmap)
        g_maskOldBitmap = SelectObject(g_masks.mask, g_maskBitmap);
}

// Selects the old bitmap back first, because GDI does not delete a bitmap that is still selected
// into a DC. The handles are then nulled, so a later attach starts afresh.
void freeMaskResources()
{
    if (g_masks.mask && g_maskOldBitmap)
        SelectObject(g_masks.mask, g_maskOldBitmap);
    for (HDC dc : {g_masks.color, g_masks.mask})
        if (dc)
            DeleteDC(dc);
    if (g_maskBitmap)
        DeleteObject(g_maskBitmap);
    g_masks = {};
    g_maskBitmap = nullptr;
    g_maskOldBitmap = nullptr;
    if (g_checker)
        DeleteObject(g_checker);
    g_checker = nullptr;
}

// The module handle is stored before anything else because loadMapped() reads it from library().
// Only the attach that raises the count from 0 to 1 creates resources.
void onProcessAttach(HINSTANCE module)
{
    library().module = module;
    if (++library().attachCount != 1)
        return;
    createMaskResources();
    initToolTips(kDefaultToolTipDelay, module);
    loadButtonBitmaps();
}

void onProcessDetach()
{
    if (--library().attachCount != 0)
        return;
    freeToolTips();
    unregisterStreamDeviceClass(library().module);
    freeMaskResources();
    deleteBitmaps();
}

// The header's bytes and its colour table, as far as the header's own
// size says they go.
std::optional<ColorTable> tableOf(const BITMAPINFO* info)
{
    if (!info)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(info);
    const DWORD size = info->bmiHeader.biSize;
    // A size outside the known header range yields a span of 4 bytes, just the size field, so a
    // bad header is not read at its claimed length.
    return colorTableOf(std::span(bytes, size >= kCoreHeaderSize && size <= kLargestHeaderSize ? size : 4));
}

}  // namespace

LibraryState& library()
{
    static LibraryState state;
    return state;
}

// maskContexts() and checkerBrush() do not take this lock themselves.
std::mutex& maskLock()
{
    static std::mutex lock;
    return lock;
}

const MaskContexts& maskContexts()
{
    return g_masks;
}

// The library owns the brush. Callers must not delete it or keep it across calls, since a change
// of system colours replaces it.
HBRUSH checkerBrush()
{
    const CheckerColors now = currentColors();
    if (!g_checker || !(now == g_checkerColors)) {
        // The old brush goes only once its successor exists, so a failed creation still returns
        // the previous one.
        if (HBRUSH brush = makeCheckerBrush(now)) {
            if (g_checker)
                DeleteObject(g_checker);
            g_checker = brush;
            g_checkerColors = now;
        }
    }
    return g_checker;
}

}  // namespace tqctl

using namespace tqctl;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        onProcessAttach(module);
    else if (reason == DLL_PROCESS_DETACH)
        onProcessDetach();
    return TRUE;
}

// The host instance is remembered because unregistering needs the same one. The returned atom is
// that of the control class only.
ATOM WINAPI RegisterTQaudioControl(HINSTANCE host)
{
    library().host = host;
    WNDCLASSA wc{};
    wc.lpfnWndProc = controlWindowProc;
    wc.cbClsExtra = sizeof(LONG);
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = host;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = TQAC_CLASS_NAME;
    const ATOM atom = RegisterClassA(&wc);
    registerUpDownClass(host);
    return atom;
}

BOOL WINAPI UnregisterTQaudioControl(LPVOID)
{
    UnregisterClassA(TQAC_CLASS_NAME, library().host);
    unregisterUpDownClass(library().host);
    return TRUE;
}

UINT WINAPI TqDibColors(const BITMAPINFO* info)
{
    const auto table = tableOf(info);
    return table ? table->count : 0;
}

// Returns null when the header is not accepted or has no palette colours; otherwise the caller
// owns the palette and frees it with DeleteObject.
HPALETTE WINAPI TqCreatePalette(const BITMAPINFO* info)
{
    const auto table = tableOf(info);
    const std::uint32_t count = table ? paletteCount(*table) : 0;
    if (count == 0)
        return nullptr;
    // The colours are read directly behind the header, so the caller's memory must hold them all:
    // 256 entries of 4 bytes take 1024 bytes.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(info);
    const std::vector<PaletteColor> colors =
        paletteColors(std::span(bytes + table->headerSize, std::size_t{count} * table->entrySize), *table);
    // LOGPALETTE already contains one entry, so the buffer has room for one more than is used: 8 +
    // 1024 bytes for 256 colours.
    std::vector<std::uint8_t> memory(sizeof(LOGPALETTE) + colors.size() * sizeof(PALETTEENTRY));
    auto* palette = reinterpret_cast<LOGPALETTE*>(memory.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<WORD>(colors.size());
    for (std::size_t i = 0; i < colors.size(); ++i)
        palette->palPalEntry[i] = {colors[i].red, colors[i].green, colors[i].blue, colors[i].flags};
    return CreatePalette(palette);
}

}  // extern "C"
