// The sheets' dialog procedures (see propertysheets.h).
#include "propertysheets.h"

#include <commctrl.h>
#include <prsht.h>

#include <cstring>
#include <string>

#include "clipcontroller.h"
#include "clipinfo.h"
#include "profilesettings.h"
#include "settingsids.h"
#include "settingspages.h"

namespace {

using namespace mcistream;

// Builds and runs two modal property sheets, one for the settings and one for the playing clip.
// The five settings pages share one dialog procedure, PageProc, which is driven by a table of
// functions per page: fill loads the controls, update enables them to match, and leave checks what
// was entered. The page state structures carry values between the controls and the settings logic.
// The clip pages instead keep a controller pointer in their dialog's user data and read from it.
// RunSheet shows both sheets and fails when the common controls cannot be loaded.
constexpr char kSettingsCaption[] = "Corvanta Tunedeck Properties";
constexpr char kClipInfoCaption[] = "Audio Clip Information";
// The leading backslash joins the name to the system directory in ShowHelp.
constexpr char kHelpFile[] = "\\MCISTREAM.HLP";

// Text beyond 255 characters is cut off, and a control that cannot be read gives an empty string.
std::string ItemText(HWND dialog, int id)
{
    char text[256] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// An indeterminate box counts as unchecked.
bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void Check(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }
void Enable(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on); }

// A refused page: beep, focus (and new text) on the field, stay.
void Refuse(HWND dialog, const PageRefusal& refusal)
{
    MessageBeep(MB_ICONEXCLAMATION);
    if (!refusal.replacement.empty())
        SetDlgItemTextA(dialog, refusal.field, refusal.replacement.c_str());
    SetFocus(GetDlgItem(dialog, refusal.field));
    // A dialog procedure's return value only says that the message was handled; the answer to the
    // notification goes here, and TRUE keeps the page active.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
}

// What every page does: its number, its help topic and its controls.
struct PageHandlers {
    // Stored as the start page whenever this page becomes active.
    int page;
    DWORD help;
    // With defaults set it shows the built-in values, otherwise those in WIN.INI.
    void (*fill)(HWND dialog, bool defaults);
    // Brings dependent controls in line. It is called without a null check, so a page with nothing
    // to do still needs an empty function.
    void (*update)(HWND dialog);
    // The only handler given the store. A refusal names the field to focus and may carry a
    // replacement text.
    LeaveResult (*leave)(HWND dialog, SettingsStore& store);
};

// Serves all settings pages. Control messages refresh the dependent controls, and sheet
// notifications record the active page, open help or check the page before it is left.
INT_PTR PageProc(const PageHandlers& h, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        h.fill(dialog, false);
        h.update(dialog);
        return TRUE;
    case WM_COMMAND:
        // The defaults go only into the controls; like typed values, they pass through the leave
        // handler afterwards.
        if (LOWORD(wParam) == IDC_SET_DEFAULT)
            h.fill(dialog, true);
        h.update(dialog);
        return TRUE;
    case WM_NOTIFY: {
        const auto* n = reinterpret_cast<const NMHDR*>(lParam);
        ProfileSettings store;
        switch (n->code) {
        case PSN_SETACTIVE:
            store.write(key::kStartPage, std::to_string(h.page));
            h.update(dialog);
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
            return TRUE;
        case PSN_HELP: ShowHelp(dialog, h.help); return TRUE;
        // Sent when the user changes to another page and also on OK, so both ways pass the same
        // check. FALSE as the result lets the page go.
        case PSN_KILLACTIVE: {
            const LeaveResult r = h.leave(dialog, store);
            if (!r.accepted)
                Refuse(dialog, r.refusal);
            else
                SetWindowLongPtrA(dialog, DWLP_MSGRESULT, FALSE);
            return TRUE;
        }
        default: return FALSE;
        }
    }
    default: return FALSE;
    }
}

// Bandwidth page.
BandwidthPageState ReadBandwidth(HWND d)
{
    BandwidthPageState s;
    const LRESULT choice = SendDlgItemMessageA(d, IDC_BANDWIDTH_LIST, CB_GETCURSEL, 0, 0);
    // With nothing selected the list returns CB_ERR, which is negative; that and any index past
    // the table become the default choice.
    s.choice = choice >= 0 && choice < static_cast<LRESULT>(kBandwidthChoices.size()) ? static_cast<int>(choice)
                                                                                      : kBandwidthDefaultChoice;
    s.custom = Checked(d, IDC_BANDWIDTH_CUSTOM);
    s.customText = ItemText(d, IDC_BANDWIDTH_EDIT);
    return s;
}
const PageHandlers kBandwidth{
    kPageBandwidth, HELP_BANDWIDTH_PAGE,
    [](HWND d, bool defaults) {
        // Fill runs again for Set Default, so the strings are added only to an empty list;
        // otherwise each press would duplicate them.
        if (SendDlgItemMessageA(d, IDC_BANDWIDTH_LIST, CB_GETCOUNT, 0, 0) == 0)
            for (const char* choice : kBandwidthChoices)
                SendDlgItemMessageA(d, IDC_BANDWIDTH_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice));
        const BandwidthPageState s = defaults ? defaultBandwidthPage() : readBandwidthPage(ProfileSettings());
        SendDlgItemMessageA(d, IDC_BANDWIDTH_LIST, CB_SETCURSEL, s.choice, 0);
        Check(d, IDC_BANDWIDTH_CUSTOM, s.custom);
        SetDlgItemTextA(d, IDC_BANDWIDTH_EDIT, s.customText.c_str());
    },
    [](HWND d) {
        // The list and the custom field exclude each other, and the label is worked out from what
        // the controls show now, not from the stored settings.
        const BandwidthPageState s = ReadBandwidth(d);
        Enable(d, IDC_BANDWIDTH_LIST, !s.custom);
        Enable(d, IDC_BANDWIDTH_EDIT, s.custom);
        SetDlgItemTextA(d, IDC_BANDWIDTH_SHOWN, bandwidthLabel(s).c_str());
    },
    [](HWND d, SettingsStore& store) { return leaveBandwidthPage(ReadBandwidth(d), store); }};

// Connection page.
ConnectionPageState ReadConnection(HWND d)
{
    return {ItemText(d, IDC_UDP_BASE), ItemText(d, IDC_UDP_RANGE), Checked(d, IDC_RTP), Checked(d, IDC_MULTICAST),
            Checked(d, IDC_TCP)};
}
const PageHandlers kConnection{
    kPageConnection, HELP_CONNECTION_PAGE,
    [](HWND d, bool defaults) {
        const ConnectionPageState s = defaults ? defaultConnectionPage() : readConnectionPage(ProfileSettings());
        SetDlgItemTextA(d, IDC_UDP_BASE, s.basePort.c_str());
        SetDlgItemTextA(d, IDC_UDP_RANGE, s.portRange.c_str());
        Check(d, IDC_RTP, s.rtp);
        Check(d, IDC_MULTICAST, s.multicast);
        Check(d, IDC_TCP, s.tcp);
    },
    [](HWND d) {
        // The ports, RTP and multicast apply to UDP only, so choosing TCP greys all four.
        const bool udp = !Checked(d, IDC_TCP);
        for (int id : {IDC_UDP_BASE, IDC_UDP_RANGE, IDC_RTP, IDC_MULTICAST})
            Enable(d, id, udp);
    },
    [](HWND d, SettingsStore& store) { return leaveConnectionPage(ReadConnection(d), store); }};

// Proxy page.
ProxyPageState ReadProxy(HWND d) { return {Checked(d, IDC_PROXY_ON), ItemText(d, IDC_PROXY_NAME), ItemText(d, IDC_PROXY_PORT)}; }
const PageHandlers kProxy{
    kPageProxy, HELP_PROXY_PAGE,
    [](HWND d, bool defaults) {
        const ProxyPageState s = defaults ? defaultProxyPage() : readProxyPage(ProfileSettings());
        Check(d, IDC_PROXY_ON, s.enabled);
        SetDlgItemTextA(d, IDC_PROXY_NAME, s.server.c_str());
        SetDlgItemTextA(d, IDC_PROXY_PORT, s.port.c_str());
    },
    [](HWND d) {
        // The name and port can be edited only while the proxy is on. Disabled fields keep their
        // text and are still read by ReadProxy.
        const bool on = Checked(d, IDC_PROXY_ON);
        Enable(d, IDC_PROXY_NAME, on);
        Enable(d, IDC_PROXY_PORT, on);
    },
    [](HWND d, SettingsStore& store) { return leaveProxyPage(ReadProxy(d), store); }};

// Clip page.
ClipPageState ReadClip(HWND d)
{
    ClipPageState s;
    s.latency = ItemText(d, IDC_LATENCY);
    s.disableTimeline = Checked(d, IDC_NO_TIMELINE);
    // Low is 2, moderate is 1, and anything else, including no button checked, is 0.
    s.lossTolerance = Checked(d, IDC_LOSS_LOW) ? 2 : Checked(d, IDC_LOSS_MODERATE) ? 1 : 0;
    s.downloadCodec = Checked(d, IDC_DOWNLOAD_CODEC);
    s.resample = Checked(d, IDC_RESAMPLE);
    return s;
}
const PageHandlers kClip{
    kPageClip, HELP_CLIP_PAGE,
    [](HWND d, bool defaults) {
        const ClipPageState s = defaults ? defaultClipPage() : readClipPage(ProfileSettings());
        SetDlgItemTextA(d, IDC_LATENCY, s.latency.c_str());
        Check(d, IDC_NO_TIMELINE, s.disableTimeline);
        // Reverses the mapping in ReadClip by adding to the first id: a tolerance of 2 must land
        // on IDC_LOSS_LOW. The three ids therefore have to be consecutive in the order high,
        // moderate, low, and the value must lie in 0 to 2.
        CheckRadioButton(d, IDC_LOSS_HIGH, IDC_LOSS_LOW, IDC_LOSS_HIGH + s.lossTolerance);
        Check(d, IDC_DOWNLOAD_CODEC, s.downloadCodec);
        Check(d, IDC_RESAMPLE, s.resample);
    },
    [](HWND) {},
    [](HWND d, SettingsStore& store) { return leaveClipPage(ReadClip(d), store); }};

// Local page.
LocalPageState ReadLocal(HWND d) { return {Checked(d, IDC_NO_LOCAL), Checked(d, IDC_BEST_PICK), Checked(d, IDC_NO_TOOLTIPS)}; }
// Best pick has a meaning only while local playing is allowed, so its box follows the first one.
const PageHandlers kLocal{
    kPageLocal, HELP_LOCAL_PAGE,
    [](HWND d, bool defaults) {
        const LocalPageState s = defaults ? defaultLocalPage() : readLocalPage(ProfileSettings());
        Check(d, IDC_NO_LOCAL, s.disableLocal);
        Check(d, IDC_BEST_PICK, s.bestPick);
        Check(d, IDC_NO_TOOLTIPS, s.tooltipsOff);
    },
    [](HWND d) { Enable(d, IDC_BEST_PICK, !Checked(d, IDC_NO_LOCAL)); },
    [](HWND d, SettingsStore& store) { return leaveLocalPage(ReadLocal(d), store); }};

// A dialog procedure has no parameter for a table, so the table is a template argument and each
// page gets a function of its own.
template <const PageHandlers& H>
INT_PTR CALLBACK SettingsPageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PageProc(H, dialog, message, wParam, lParam);
}

// Clip information pages: their parameter is the controller.
ClipController* ControllerOf(HWND dialog) { return reinterpret_cast<ClipController*>(GetWindowLongPtrA(dialog, DWLP_USER)); }

void FillStatistics(HWND d, ClipController& c)
{
    const InfoItem* name = findInfoItem(c.InfoItems(), "INAM");
    const InfoItem* copyright = findInfoItem(c.InfoItems(), "ICOP");
    SetDlgItemTextA(d, IDC_CLIP_NAME, name ? name->text.c_str() : "");
    SetDlgItemTextA(d, IDC_COPYRIGHT, copyright ? copyright->text.c_str() : "");
    SetDlgItemTextA(d, IDC_TOTAL, countText(c.TotalPackets()).c_str());
    // Tests whether a count exists, not its value, so a count of 0 shows as "0" and only an absent
    // one as "N/A".
    SetDlgItemTextA(d, IDC_RECEIVED, c.ReceivedCount() ? std::to_string(*c.ReceivedCount()).c_str() : "N/A");
    SetDlgItemTextA(d, IDC_LOST, c.LostCount() ? std::to_string(*c.LostCount()).c_str() : "N/A");
    // Whole seconds, rounded down: 61999 ms counts as 61.
    SetDlgItemTextA(d, IDC_PLAY_TIME, playTimeText(c.IsLive(), c.GetLengthMs() / 1000).c_str());
}

void AppendEditText(HWND edit, const std::string& text)
{
    const LRESULT end = GetWindowTextLengthA(edit);
    // An empty selection at the end turns the replacement into an insertion; without it, selected
    // text would be overwritten.
    SendMessageA(edit, EM_SETSEL, end, end);
    SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    // The length is measured again because the text has grown, and the caret is left behind the
    // new text.
    const LRESULT after = GetWindowTextLengthA(edit);
    SendMessageA(edit, EM_SETSEL, after, after);
}

INT_PTR CALLBACK StatisticsPageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        // A property page receives its PROPSHEETPAGE here, not the bare parameter. The controller
        // must be stored before ControllerOf is used, which reads this slot.
        SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<const PROPSHEETPAGEA*>(lParam)->lParam);
        if (ClipController* c = ControllerOf(dialog))
            FillStatistics(dialog, *c);
        return TRUE;
    case WM_COMMAND:
        // The figures do not follow playback by themselves; they are read again only on this
        // command.
        if (LOWORD(wParam) == IDC_REFRESH)
            if (ClipController* c = ControllerOf(dialog))
                FillStatistics(dialog, *c);
        return TRUE;
    case WM_NOTIFY:
        if (reinterpret_cast<const NMHDR*>(lParam)->code == PSN_HELP) {
            ShowHelp(dialog, HELP_STATISTICS_PAGE);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

// The technical text is fetched once, when the page is initialised, and has no refresh command.
INT_PTR CALLBACK TechnicalPageProc(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<const PROPSHEETPAGEA*>(lParam)->lParam);
        SetDlgItemTextA(dialog, IDC_TECH_TEXT, "");
        if (ClipController* c = ControllerOf(dialog))
            AppendEditText(GetDlgItem(dialog, IDC_TECH_TEXT), c->TechnicalInfo());
        return TRUE;
    case WM_NOTIFY:
        if (reinterpret_cast<const NMHDR*>(lParam)->code == PSN_HELP) {
            ShowHelp(dialog, HELP_TECHNICAL_PAGE);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

// Describes one page. The parameter reaches the dialog procedure through WM_INITDIALOG and stays 0
// for the settings pages, which do not need it.
PROPSHEETPAGEA Page(HINSTANCE module, int dialog, DLGPROC proc, LPARAM parameter = 0)
{
    PROPSHEETPAGEA p{};
    p.dwSize = sizeof p;
    // Enables the sheet's Help button on this page, which arrives as PSN_HELP.
    p.dwFlags = PSP_HASHELP;
    p.hInstance = module;
    p.pszTemplate = MAKEINTRESOURCEA(dialog);
    p.pfnDlgProc = proc;
    p.lParam = parameter;
    return p;
}

// The common controls, loaded when a sheet is first shown: imported, their
// library would register its classes under the loader lock while the
// driver loads, where a client thread making its first window call waits
// for that lock for good. Kept loaded for the process.
struct CommonControls {
    BOOL(WINAPI* init)(const INITCOMMONCONTROLSEX*) = nullptr;
    INT_PTR(WINAPI* propertySheet)(LPCPROPSHEETHEADERA) = nullptr;
};

const CommonControls& LoadCommonControls()
{
    // Initialised once, even if two threads show a sheet together. A failed load is remembered
    // too: the pointers stay null and later sheets are refused without another try.
    static const CommonControls loaded = [] {
        CommonControls c;
        if (HMODULE library = LoadLibraryA("comctl32.dll")) {
            // The cast through void* converts between unrelated function pointer types.
            c.init = reinterpret_cast<decltype(c.init)>(
                reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")));
            c.propertySheet = reinterpret_cast<decltype(c.propertySheet)>(
                reinterpret_cast<void*>(GetProcAddress(library, "PropertySheetA")));
        }
        return c;
    }();
    return loaded;
}

// Returns false when the controls are missing, the sheet fails or the user cancels. The pages
// array must hold count entries and stay valid during the call, which returns only after the sheet
// has closed.
bool RunSheet(HWND parent, HINSTANCE module, const char* caption, PROPSHEETPAGEA* pages, UINT count, UINT start)
{
    const CommonControls& controls = LoadCommonControls();
    if (!controls.init || !controls.propertySheet)
        return false;
    const INITCOMMONCONTROLSEX classes{sizeof classes, ICC_WIN95_CLASSES};
    // Registers the control classes before the sheet and its page templates need them.
    controls.init(&classes);
    PROPSHEETHEADERA h{};
    h.dwSize = sizeof h;
    // The pages are given as an array of structures rather than as handles, and the Apply button
    // is left out.
    h.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
    h.hwndParent = parent;
    h.hInstance = module;
    h.pszCaption = caption;
    h.nPages = count;
    h.nStartPage = start;
    h.ppsp = pages;
    // Cancel gives 0 and an error -1, so only a positive result counts.
    return controls.propertySheet(&h) > 0;
}

}  // namespace

bool ShowSettingsSheet(HWND parent, HINSTANCE module)
{
    // The start page below is an index into this array, so the order must agree with the page
    // numbers in the handler tables, and the number of entries with kPageCount.
    PROPSHEETPAGEA pages[] = {
        Page(module, IDD_BANDWIDTH, SettingsPageProc<kBandwidth>),
        Page(module, IDD_CONNECTION, SettingsPageProc<kConnection>),
        Page(module, IDD_PROXY, SettingsPageProc<kProxy>),
        Page(module, IDD_CLIP, SettingsPageProc<kClip>),
        Page(module, IDD_LOCAL, SettingsPageProc<kLocal>),
    };
    const int start = settingsStartPage(ProfileSettings());
    return RunSheet(parent, module, kSettingsCaption, pages, kPageCount, static_cast<UINT>(start));
}

// The pages keep the bare controller pointer, so the controller must live until the sheet is
// closed. A null pointer is allowed and leaves the fields unfilled.
bool ShowClipInfoSheet(HWND parent, ClipController* controller, HINSTANCE module)
{
    const LPARAM parameter = reinterpret_cast<LPARAM>(controller);
    PROPSHEETPAGEA pages[] = {
        Page(module, IDD_STATISTICS, StatisticsPageProc, parameter),
        Page(module, IDD_TECHNICAL, TechnicalPageProc, parameter),
    };
    return RunSheet(parent, module, kClipInfoCaption, pages, 2, 0);
}

void ShowHelp(HWND window, DWORD context)
{
    // Room for the longest accepted directory, the file name and the terminator: 259 + 14 + 1 is
    // 274 of 275 bytes.
    char path[MAX_PATH + sizeof kHelpFile] = "";
    const UINT n = GetSystemDirectoryA(path, MAX_PATH);
    // 0 means failure, and a value of MAX_PATH or more is the size that would have been needed; in
    // both cases there is no path to append to, and no help is shown.
    if (n == 0 || n >= MAX_PATH)
        return;
    std::strcat(path, kHelpFile);
    WinHelpA(window, path, HELP_CONTEXT, context);
}
