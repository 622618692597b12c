// Plays a packetized audio file through the file MCI driver as any MCI
// client would: a short tune is packed into tqafdemo.tqa, opened by its
// extension alone, played to its end with the string interface, and what
// reached the sound device (the harness's capture) is written out as
// tqafdemo.wav.
#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "capturewav.h"
#include "mcipack32.h"
#include "tqafwriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kRate = 22050;
constexpr unsigned kPacketSamples = 441;  // 20 ms

// A falling arpeggio, each note fading out.
Bytes Tune()
{
    const double notes[] = {783.99, 659.25, 523.25, 392.00, 329.63, 261.63};
    const unsigned noteSamples = kRate / 3;
    Bytes pcm;
    for (double f : notes)
        for (unsigned i = 0; i < noteSamples; ++i) {
            const double envelope = 1.0 - static_cast<double>(i) / noteSamples;
            const auto s = static_cast<std::int16_t>(12000 * envelope * std::sin(2 * 3.141592653589793 * f * i / kRate));
            pcm.push_back(static_cast<std::uint8_t>(s));
            pcm.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    return pcm;
}

bool SetValue(const char* key, const char* name, const std::string& value)
{
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return true;
}

// The device type and the extension, as an installer would register them.
bool Register(const std::string& dll)
{
    return SetValue("Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI", MCIPACK32_DEVICE_TYPE, dll) &&
           SetValue("Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions", MCIPACK32_EXTENSION,
                    MCIPACK32_DEVICE_TYPE);
}

std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

}  // namespace

int main(int argc, char** argv)
{
    const std::string outFolder = argc > 1 ? argv[1] : ".";
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    if (!Register(Folder(exe) + "\\mcipack32.dll")) {
        std::printf("tqafdemo: cannot register the driver\n");
        return 1;
    }

    tqafwriter::TqafContent content;
    const auto format = mcifw::serializeWaveFormat({1, 1, kRate, kRate * 2, 2, 16, 0});
    content.format.assign(format.begin(), format.end());
    content.packets = tqafwriter::packetsOfBlocks(Tune(), 2, kPacketSamples);
    content.clip = tqafwriter::packetClipParameters(content.packets, kPacketSamples);
    content.info = {{"INAM", "Arpeggio"}};
    const Bytes file = tqafwriter::buildTqaf(content);
    const std::string clip = outFolder + "\\tqafdemo." MCIPACK32_EXTENSION;
    std::ofstream(clip, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));

    char reply[128] = "";
    auto mci = [&](const std::string& command) {
        const MCIERROR r = mciSendStringA(command.c_str(), reply, sizeof reply, nullptr);
        if (r) {
            char text[256] = "";
            mciGetErrorStringA(r, text, sizeof text);
            std::printf("tqafdemo: \"%s\" failed: %lu %s\n", command.c_str(), static_cast<unsigned long>(r), text);
        }
        return r == 0;
    };
    if (!mci("open \"" + clip + "\" alias demo"))
        return 1;
    mci("info demo product");
    std::printf("tqafdemo: %s, %zu packets, through \"%s\"\n", clip.c_str(), content.packets.size(), reply);
    mci("status demo length");
    std::printf("tqafdemo: %s ms\n", reply);
    const bool played = mci("play demo wait");
    mci("close demo");
    if (!played)
        return 1;

    const std::string wav = outFolder + "\\tqafdemo.wav";
    if (!SaveCaptureAsWav(wav, "tqafdemo")) {
        std::printf("tqafdemo: nothing was captured\n");
        return 1;
    }
    std::printf("tqafdemo: the played file is in %s\n", wav.c_str());
    return 0;
}
