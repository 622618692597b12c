// The system's format chooser over the installed drivers: the music codec's
// tag lists its own formats, the PCM tag lists with PCM, and what a person
// picks is what the chooser returns.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cvtmcmsg.h"
#include "dialogwatcher.h"

namespace {

// The system's format chooser, answered as a person would: a tag name, then
// the format at `index` of the list it shows for that name, then OK.
struct ChooserPick {
    MMRESULT result = 0;
    WAVEFORMATEX format{};
    std::vector<std::wstring> listed;  // the formats shown under the name
};
ChooserPick chooseFormat(const wchar_t* tagName, int index)
{
    constexpr int kTagList = 101, kFormatList = 102;
    auto pick = std::make_shared<ChooserPick>();
    mmtest::dialogWatcher().answerWith([pick, tagName, index](HWND dialog) {
        const auto select = [dialog](int id, LRESULT at) {
            const HWND list = GetDlgItem(dialog, id);
            if (at < 0 || SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(at), 0) == CB_ERR)
                return false;
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
            return true;
        };
        const LRESULT tag = SendDlgItemMessageW(dialog, kTagList, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                reinterpret_cast<LPARAM>(tagName));
        if (!select(kTagList, tag))
            return false;
        const HWND formats = GetDlgItem(dialog, kFormatList);
        const auto count = SendMessageW(formats, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            std::wstring text(static_cast<size_t>(SendMessageW(formats, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
            SendMessageW(formats, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
            text.resize(text.find(L'\0'));
            pick->listed.push_back(text);
        }
        if (!select(kFormatList, index))
            return false;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        return true;
    });
    std::vector<uint8_t> buffer(256);
    ACMFORMATCHOOSEW c{};
    c.cbStruct = sizeof c;
    c.pwfx = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
    c.cbwfx = static_cast<DWORD>(buffer.size());
    pick->result = acmFormatChooseW(&c);
    mmtest::dialogWatcher().answerWith({});
    std::memcpy(&pick->format, buffer.data(), sizeof pick->format);
    return *pick;
}

// This build's drivers (those whose short name is given), switched off in
// this process for a scope: the ACM and its chooser then pass over them, as
// in a prefix without them. The ACM keeps the user's driver priorities as it
// goes; a prefix that had none is left without them again.
class DriversSwitchedOff {
public:
    explicit DriversSwitchedOff(std::vector<std::wstring> shortNames) : names_(std::move(shortNames))
    {
        HKEY key = nullptr;
        hadPriorities_ = RegOpenKeyExW(HKEY_CURRENT_USER, kPriorities, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (key != nullptr)
            RegCloseKey(key);
        acmDriverEnum(
            [](HACMDRIVERID id, DWORD_PTR p, DWORD) -> BOOL {
                auto* self = reinterpret_cast<DriversSwitchedOff*>(p);
                ACMDRIVERDETAILSW d{};
                d.cbStruct = sizeof d;
                if (acmDriverDetailsW(id, &d, 0) == MMSYSERR_NOERROR &&
                    std::find(self->names_.begin(), self->names_.end(), d.szShortName) != self->names_.end())
                    self->ids_.push_back(id);
                return TRUE;
            },
            reinterpret_cast<DWORD_PTR>(this), 0);
        for (const HACMDRIVERID id : ids_)
            EXPECT_EQ(acmDriverPriority(id, 0, ACM_DRIVERPRIORITYF_DISABLE), MMSYSERR_NOERROR);
    }
    ~DriversSwitchedOff()
    {
        for (const HACMDRIVERID id : ids_)
            acmDriverPriority(id, 0, ACM_DRIVERPRIORITYF_ENABLE);
        if (!hadPriorities_)
            RegDeleteKeyW(HKEY_CURRENT_USER, kPriorities);
    }
    DriversSwitchedOff(const DriversSwitchedOff&) = delete;
    DriversSwitchedOff& operator=(const DriversSwitchedOff&) = delete;
    size_t count() const { return ids_.size(); }

private:
    static constexpr const wchar_t* kPriorities =
        L"Software\\Microsoft\\Multimedia\\Audio Compression Manager\\Priority v4.00";
    std::vector<std::wstring> names_;
    std::vector<HACMDRIVERID> ids_;
    bool hadPriorities_ = false;
};

const wchar_t* const kMusicDriver = L"OrbisoundTM KT90300R";
const wchar_t* const kMulawDriver = L"G.711";

std::vector<std::wstring> pcmListedWithout(std::vector<std::wstring> drivers)
{
    const DriversSwitchedOff off(drivers);
    EXPECT_EQ(off.count(), drivers.size());
    return chooseFormat(L"PCM", 0).listed;
}

// A person choosing PCM finds every PCM format the system offers without
// our drivers, whichever of them the chooser asks for its PCM list.
TEST(InstalledFormatChooser, PcmListsEveryFormatTheSystemLists)
{
    const auto system = pcmListedWithout({kMusicDriver, kMulawDriver});
    ASSERT_FALSE(system.empty());
    struct Case {
        const char* label;
        std::vector<std::wstring> listed;
    };
    const Case cases[] = {
        {"both drivers", chooseFormat(L"PCM", 0).listed},
        {"the mu-law driver alone", pcmListedWithout({kMusicDriver})},
    };
    for (const Case& c : cases) {
        EXPECT_GE(c.listed.size(), system.size()) << c.label;
        for (const auto& text : system)
            EXPECT_NE(std::find(c.listed.begin(), c.listed.end(), text), c.listed.end())
                << c.label << ": " << std::string(text.begin(), text.end());
    }
}

TEST(InstalledFormatChooser, ReturnsTheFormatPicked)
{
    const wchar_t* const kName = L"OrbisoundTM KT90300R music codec";
    const WAVEFORMATEX first{WAVE_FORMAT_TMC, 1, 22050, 1000, 46, 1, 0};
    const WAVEFORMATEX last{WAVE_FORMAT_TMC, 2, 44100, 7000, 162, 1, 0};
    for (const int index : {0, 13}) {
        const ChooserPick pick = chooseFormat(kName, index);
        EXPECT_EQ(pick.listed.size(), 14u);  // the codec's formats only
        for (const auto& text : pick.listed)
            EXPECT_NE(text.find(L"kbaud"), std::wstring::npos) << text;
        const WAVEFORMATEX expected = index == 0 ? first : last;
        EXPECT_EQ(pick.result, MMSYSERR_NOERROR) << index;
        EXPECT_EQ(0, std::memcmp(&pick.format, &expected, sizeof(WAVEFORMATEX)))
            << index << ": tag " << pick.format.wFormatTag << ", " << pick.format.nSamplesPerSec << " Hz, block "
            << pick.format.nBlockAlign;
    }
    const ChooserPick pcm = chooseFormat(L"PCM", 0);
    EXPECT_FALSE(pcm.listed.empty());
    EXPECT_EQ(pcm.result, MMSYSERR_NOERROR);
    EXPECT_EQ(pcm.format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_NE(pcm.format.nSamplesPerSec, 0u);
}

}  // namespace
