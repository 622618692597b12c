// The clip controller's talk with the user: session errors and their
// results, the missing-codec offer, the no-UDP dialog and the offer of a
// lower bitrate (see clipcontroller.h).
#include "clipcontroller.h"

#include <cstdio>
#include <memory>

#include "bitrateoffer.h"
#include "browseropener.h"
#include "clipmath.h"
#include "controllertexts.h"
#include "driveryield.h"
#include "waitstep.h"
#include "errorreport.h"
#include "mcistream.h"
#include "platform.h"
#include "playerdefs.h"
#include "profile.h"
#include "propertysheets.h"
#include "settingsids.h"
#include "settingsstore.h"

namespace {

namespace text = mcistream::controllertext;

constexpr DWORD kRetryPauseMs = 200;
constexpr int kOpenModeNew = 2;
constexpr int kOpenModeRetry = 3;
// Size of the resource text with its terminator; LoadStringA cuts a longer one to fit.
constexpr std::size_t kErrorTextChars = 256;

// Passes one message number as both ends of the filter, so other messages stay queued; those taken
// are dropped without being dispatched.
void RemovePending(HWND window, UINT message)
{
    MSG msg;
    while (mci::TakeMessage(msg, window, message, message)) {
    }
}

// Halves the space left over on the primary screen: a dialog 400 pixels wide on a screen of 1024
// gets its left edge at 312.
void CenterWindow(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    HDC screen = GetDC(nullptr);
    const int width = GetDeviceCaps(screen, HORZRES);
    const int height = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    SetWindowPos(window, nullptr, (width - (r.right - r.left)) / 2, (height - (r.bottom - r.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
}

// Ends only through OK, with a result of 1 to 4 that RunNoUdpDialog hands on.
INT_PTR CALLBACK NoUdpDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(dialog);
        CheckDlgButton(dialog, IDC_RESTART_TCP, BST_CHECKED);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // The TCP restart, checked when the dialog opens, is also what remains when none of
            // the other three is checked.
            int choice = 1;
            if (IsDlgButtonChecked(dialog, IDC_ALWAYS_TCP) == BST_CHECKED)
                choice = 2;
            else if (IsDlgButtonChecked(dialog, IDC_KEEP_WAITING) == BST_CHECKED)
                choice = 3;
            else if (IsDlgButtonChecked(dialog, IDC_STOP) == BST_CHECKED)
                choice = 4;
            EndDialog(dialog, choice);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDC_HELP_BUTTON) {
            // Escape and Help show the topic; the dialog stays.
            ShowHelp(dialog, HELP_NO_UDP);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

// The first request starts the browser; the retries only ask, a moment
// apart, while it comes up (starting it again on every try would start it
// many times over), for `retryMs`. The user is told when none answered.
void OpenCodecSite(const std::string& url, DWORD retryMs)
{
    BrowserAnswer answer = AskBrowserToOpen(url.c_str(), kOpenModeNew, true);
    const DWORD start = GetTickCount();
    // Only None is asked again; another answer ends the loop at once. The unsigned difference
    // stays right when the tick count wraps, and a retryMs of 0 allows no retry at all.
    while (answer == BrowserAnswer::None && GetTickCount() - start < retryMs) {
        Sleep(kRetryPauseMs);
        answer = AskBrowserToOpen(url.c_str(), kOpenModeRetry, false);
    }
    if (answer != BrowserAnswer::Answered)
        MessageBoxA(nullptr, (text::kSiteNotOpened + url).c_str(), text::kCaption,
                    MB_ICONEXCLAMATION | MB_TASKMODAL | MB_SETFOREGROUND);
}

// The driver stays loaded from its first load on, so the thread may outlive
// the device that asked for the site.
DWORD WINAPI SiteThread(void* p)
{
    // Takes over the string that StartSiteThread released, and frees it when the thread is done.
    const std::unique_ptr<std::string> url(static_cast<std::string*>(p));
    OpenCodecSite(*url, waitlimit::kBrowserStartMs);
    return 0;
}

bool StartSiteThread(const std::string& url)
{
    // The thread gets a copy on the heap, since the caller's string may be gone before the thread
    // reads it.
    auto request = std::make_unique<std::string>(url);
    HANDLE thread = CreateThread(nullptr, 0, SiteThread, request.get(), 0, nullptr);
    if (!thread)
        return false;
    // Given up only once the thread exists to free it; after a failed CreateThread the string is
    // still freed here.
    request.release();
    // Closing the handle does not end the thread; nobody waits for it.
    CloseHandle(thread);
    return true;
}

}  // namespace

void ClipController::ShowBox(const char* value, UINT flags) const { ShowBoxResult(value, flags); }

int ClipController::ShowBoxResult(const char* value, UINT flags) const
{
    return MessageBoxA(StatusWindow(), value, text::kCaption, flags | MB_TASKMODAL);
}

void ClipController::OpenWebUrl(const std::string& url)
{
    if (!mcistream::isWebUrl(url)) {
        OutputDebugStringA("mcistream: only http and https URLs go to the browser\n");
        return;
    }
    // A browser may take long to come up: it is waited for on a thread of
    // its own, not in the call that asked for the site, which without that
    // thread asks only once.
    if (!StartSiteThread(url))
        OpenCodecSite(url, 0);
}

// Shows or does what the table holds for the code, then returns the table's MCI error, whatever
// the user answered. The boxes are modal, so the call may last as long as one is open.
DWORD ClipController::ReportSessionError(int code)
{
    const mcistream::SessionErrorReport report = mcistream::reportForSessionError(code);
    switch (report.kind) {
    case mcistream::ReportKind::Text: ShowErrorText(report.textId); break;
    case mcistream::ReportKind::CodecOffer: OfferCodecDownload(); break;
    case mcistream::ReportKind::Silent: Stop(); break;
    }
    return report.result;
}

// A controller with its own status window gets the text there and no box. Otherwise a box shows
// it, and the default status window, if there is one, keeps it afterwards.
void ClipController::ShowErrorText(UINT id)
{
    char loaded[kErrorTextChars] = "";
    LoadStringA(module_, id, loaded, sizeof loaded);
    char shown[kErrorTextChars + 256];
    // Only this text serves as a format, with a place for the server's name. The others go through
    // "%s", so a percent sign in them is shown as it stands.
    if (id == MCISTREAM_ERR_NO_DNS)
        std::snprintf(shown, sizeof shown, loaded, serverAddress_.c_str());
    else
        std::snprintf(shown, sizeof shown, "%s", loaded);

    if (IsWindow(statusWindow_)) {
        SetWindowTextA(statusWindow_, shown);
        return;
    }
    HWND owner = IsWindow(DefaultStatusWindow()) ? DefaultStatusWindow() : nullptr;
    // A window holding the mouse capture would keep the clicks meant for the box, so the capture
    // is let go and given back afterwards.
    HWND captured = GetCapture();
    ReleaseCapture();
    MessageBoxA(owner, shown, text::kCaption, MB_ICONEXCLAMATION | MB_TASKMODAL);
    if (captured)
        SetCapture(captured);
    if (owner)
        SetWindowTextA(owner, shown);
}

// Without an "IURL" item in the clip's information there is no site to offer, and the box only
// tells of the missing codec.
void ClipController::OfferCodecDownload()
{
    std::string message = text::kNoCodec;
    message += text::kNoCodecReason;
    const mcistream::InfoItem* url = mcistream::findInfoItem(infoItems_, "IURL");
    if (!url || url->text.empty()) {
        ShowBox(message.c_str(), MB_ICONEXCLAMATION);
        return;
    }
    message += text::kDownloadQuestion;
    message += text::kDownloadSite;
    message += url->text;
    if (ShowBoxResult(message.c_str(), MB_ICONEXCLAMATION | MB_YESNO) != IDYES)
        return;
    // A client with a URL window receives the address as that window's text, and no browser is
    // started from here.
    if (IsWindow(urlWindow_))
        SetWindowTextA(urlWindow_, url->text.c_str());
    else
        OpenWebUrl(url->text);
}

// Besides the dialog's 1 to 4, DialogBoxParamA returns 0 or -1 when it could not show the dialog.
int ClipController::RunNoUdpDialog()
{
    return static_cast<int>(
        DialogBoxParamA(module_, MAKEINTRESOURCEA(IDD_NO_UDP), StatusWindow(), NoUdpDialogProc, 0));
}

void ClipController::OfferLowerBitrate(HWND, LPARAM sender)
{
    // The box below runs a message loop, so further loss reports can arrive while it is open; the
    // guard turns them away. A report from the player of an earlier task is dropped too.
    if (offerGuard_ || noMoreOffers_ || !IsPlayer(sender) || GetMode() != MCI_MODE_PLAY)
        return;
    offerGuard_ = true;
    const std::vector<std::uint8_t> bytes = MetafileBytes();
    char setting[64] = "";
    GetProfileStringA(mcistream::kSettingsSection, mcistream::key::kBandwidth, "-1", setting, sizeof setting);
    // A bandwidth taken from an earlier offer goes before the stored setting, so the next offer is
    // reckoned from the rate now in use. A missing setting reads as -1.
    const long bandwidth = bandwidthOverride_ ? bandwidthValue_ : mcistream::readDecimal(setting);
    const mcistream::BitrateOffer offer = mcistream::decideBitrateOffer(bytes, DetectPlatform(), bandwidth, clipFile_);

    if (offer.kind == mcistream::BitrateOfferKind::NoLower) {
        if (ShowBoxResult(text::kNoLowerBitrate, MB_ICONQUESTION | MB_YESNO) == IDYES) {
            Stop();
            // Reports queued before the stop are dropped after it, once the player has been told
            // to end.
            RemovePending(window_, mcifw::MSG_LOSS_TOO_HIGH);
        } else {
            noMoreOffers_ = true;
        }
    } else if (offer.kind == mcistream::BitrateOfferKind::Lower) {
        if (ShowBoxResult(text::kLowerBitrate, MB_ICONQUESTION | MB_YESNO) != IDYES) {
            noMoreOffers_ = true;
        } else {
            // Read before the stop, so that the new play can begin where this one was.
            const DWORD position = GetPositionMs();
            // While the mouse is captured Windows sends no WM_SETCURSOR, so the wait cursor stays
            // until the restart is over.
            if (HWND status = StatusWindow())
                SetCapture(status);
            SetCursor(LoadCursor(nullptr, IDC_WAIT));
            SetStatusText(text::kResettingBandwidth);
            Stop();
            RemovePending(window_, mcifw::MSG_LOSS_TOO_HIGH);
            // Stored before the metafile is read again and the clip played, so that both find the
            // new value.
            bandwidthOverride_ = true;
            bandwidthValue_ = offer.bandwidthOverride;
            ReadMetafile();
            SetStatusText(text::kRestartingClip);
            // An end of 0 is what a play command without MCI_TO passes as well.
            Play(position, 0);
            RemovePending(window_, mcifw::MSG_LOSS_TOO_HIGH);
            SetCursor(LoadCursor(nullptr, IDC_ARROW));
            ReleaseCapture();
        }
    }
    // Each path past the first test must come through here: the guard is shared by the whole
    // process, and left set it would silence the offers of every controller.
    offerGuard_ = false;
}
