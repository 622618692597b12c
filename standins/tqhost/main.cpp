// tqhost [--style N] [--play] [--seconds N] [--shot FILE.bmp] METAFILE
// Embeds one player control with a status and a URL line, hands it the
// metafile, optionally presses Play, and closes after the given seconds
// (default 10); --shot saves the host window as a BMP just before.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tqctl32.h"

namespace {

// Shows one player control in a host window for a set time. parse fills g_options before any
// window exists; main then registers the control's class, creates the windows, connects the two
// text lines, names the metafile and starts the timer. When the timer fires, hostProc takes the
// optional picture and destroys the window, and the quit message posted from WM_DESTROY ends the
// loop in main.
constexpr UINT_PTR kEndTimer = 1;
constexpr int kWidth = 420;

struct Options {
    // Only the control's own style bits; main adds the child and visible bits, so a --style value
    // needn't contain them.
    DWORD style = TQACS_STOP | TQACS_OPTIONS | TQACS_VOLUME | TQACS_SEEKBAR | TQACS_BORDER;
    bool play = false;
    int seconds = 10;
    std::string shot;
    std::string metafile;
};

Options g_options;
HWND g_status = nullptr;
HWND g_control = nullptr;

// Copies the client area into a 24-bit bitmap whose pixels are directly readable, then writes the
// two headers and the pixel rows. If the file can't be opened, the picture is skipped without a
// message.
void saveWindow(HWND window, const std::string& path)
{
    RECT r;
    GetClientRect(window, &r);
    const int w = r.right, h = r.bottom;
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    // A positive height means rows run from bottom to top, the order a BMP file normally uses, so
    // the pixels can be written as they are.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    // The bitmap has to leave the memory context before DeleteObject can free it.
    SelectObject(memory, old);
    // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3 gives
    // 16.
    const DWORD rowBytes = (w * 3 + 3) & ~3u, imageBytes = rowBytes * h;
    BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + imageBytes),
                          0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(&file, sizeof file, 1, f);
        std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f);
        std::fwrite(bits, imageBytes, 1, f);
        std::fclose(f);
    }
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(window, screen);
}

LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // The program sets a single timer, so its id isn't checked. The picture must come before
    // DestroyWindow, and a window closed by hand earlier leaves none.
    case WM_TIMER:
        if (!g_options.shot.empty())
            saveWindow(window, g_options.shot);
        DestroyWindow(window);
        return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

bool parse(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Base 0 lets the style be given in decimal or, with a 0x prefix, in hexadecimal.
        if (a == "--style" && i + 1 < argc)
            g_options.style = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 0));
        else if (a == "--play")
            g_options.play = true;
        else if (a == "--seconds" && i + 1 < argc)
            g_options.seconds = std::atoi(argv[++i]);
        else if (a == "--shot" && i + 1 < argc)
            g_options.shot = argv[++i];
        else
            g_options.metafile = a;
    }
    return !g_options.metafile.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    if (!parse(argc, argv)) {
        std::fprintf(stderr, "usage: tqhost [--style N] [--play] [--seconds N] [--shot FILE.bmp] METAFILE\n");
        return 2;
    }
    HINSTANCE instance = GetModuleHandleA(nullptr);
    // The class must be registered before CreateWindowExA can make a window of it.
    if (!RegisterTQaudioControl(instance))
        return 1;
    WNDCLASSA wc{};
    wc.lpfnWndProc = hostProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = "TqHostWindow";
    RegisterClassA(&wc);
    HWND host = CreateWindowExA(0, wc.lpszClassName, "Player control host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                kWidth + 40, 130, nullptr, nullptr, instance, nullptr);
    g_control = CreateWindowExA(0, TQAC_CLASS_NAME, "", WS_CHILD | WS_VISIBLE | g_options.style, 10, 10, kWidth, 29,
                                host, nullptr, instance, nullptr);
    g_status = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 10, 48, kWidth, 18, host, nullptr, instance,
                               nullptr);
    HWND url = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 10, 70, kWidth, 18, host, nullptr, instance,
                               nullptr);
    // Both text windows are handed over before the metafile is named, so the control already has
    // them by then.
    SendMessageA(g_control, TQAC_SET_STATUS_WINDOW, 0, reinterpret_cast<LPARAM>(g_status));
    SendMessageA(g_control, TQAC_SET_URL_WINDOW, 0, reinterpret_cast<LPARAM>(url));
    // The metafile reaches the control as its window text; the play message has to follow it.
    SetWindowTextA(g_control, g_options.metafile.c_str());
    if (g_options.play)
        SendMessageA(g_control, TQAC_PLAY, 0, 0);
    // Seconds become milliseconds, 10 giving 10000. The time runs from here, after the messages
    // above have returned.
    SetTimer(host, kEndTimer, static_cast<UINT>(g_options.seconds) * 1000, nullptr);
    MSG msg;
    // Stops on WM_QUIT, which returns 0, and also on an error, which returns -1.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    UnregisterTQaudioControl(nullptr);
    return 0;
}
