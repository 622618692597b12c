// Streams a clip through the network MCI driver as any MCI client would: a
// stand-in streaming server on loopback serves a short tune, a metafile
// names it, the device plays it to its end, and what reached the sound
// device (the harness's capture) is written out as a WAV file.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "capturewav.h"
#include "mcisample.h"
#include "mcistream.h"
#include "streamserver.h"
#include "tqafwriter.h"

namespace {

constexpr unsigned kRate = 22050;
constexpr unsigned kPacketSamples = 441;  // 20 ms

}  // namespace

int main(int argc, char** argv)
{
    const std::string outFolder = argc > 1 ? argv[1] : ".";
    if (!RegisterMciDriver(MCISTREAM_DEVICE_TYPE, ProgramFolder() + "\\mcistream.dll", nullptr)) {
        std::printf("streamdemo: cannot register the driver\n");
        return 1;
    }

    tqafwriter::TqafContent content = tqafwriter::monoPcmContent(
        FadingNotes({261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88, 523.25}, kRate, kRate / 4), kRate,
        kPacketSamples);
    content.info = {{"INAM", "Scale"}};
    streamserver::Options options;
    if (!streamserver::loadTqaf(tqafwriter::buildTqaf(content), options.clips["demo/scale.tqa"]))
        return 1;
    options.deadlineMs = 30000;
    streamserver::StreamServer server(options);
    if (!server.start()) {
        std::printf("streamdemo: the stand-in server did not start\n");
        return 1;
    }
    const std::string metafile = outFolder + "\\streamdemo.scm";
    std::ofstream(metafile, std::ios::binary) << "[Server]\r\naddress=127.0.0.1\r\nport=" << server.port()
                                              << "\r\n[Source]\r\ndefault=demo/scale.tqa\r\n[Transport]\r\nLatency=1\r\n";

    MciCommands mci("streamdemo");
    if (!mci("open \"" + metafile + "\" type " MCISTREAM_DEVICE_TYPE " alias demo"))
        return 1;
    mci("status demo length");
    std::printf("streamdemo: %s from 127.0.0.1:%u, %s ms\n", "demo/scale.tqa", server.port(), mci.reply());
    mci("play demo wait");
    // The device stops itself a few seconds after the clip's end.
    const DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(50);
        mci("status demo mode");
    } while (std::strcmp(mci.reply(), "stopped") != 0 && GetTickCount() - start < 20000);
    mci("close demo");
    server.stop();
    DeleteFileA(metafile.c_str());

    const std::string wav = outFolder + "\\streamdemo.wav";
    if (!SaveCaptureAsWav(wav, "streamdemo")) {
        std::printf("streamdemo: nothing was captured\n");
        return 1;
    }
    std::printf("streamdemo: the streamed clip is in %s\n", wav.c_str());
    return 0;
}
