// Loading, adding and opening a codec driver for a test, and stream helpers.
#include "acmtestdriver.h"

namespace acmtest {

// Each step runs only if the one before it worked, and a failed one leaves its member null. The
// destructor can then undo whatever was reached, and ok() needs to look at handle_ alone.
LoadedDriver::LoadedDriver(const wchar_t* file)
{
    module_ = LoadLibraryW(file);
    if (module_ == nullptr)
        return;
    proc_ = reinterpret_cast<DRIVERPROC>(reinterpret_cast<void*>(GetProcAddress(module_, "DriverProc")));
    if (proc_ == nullptr)
        return;
    // With the function flag the ACM takes the driver procedure itself from the LPARAM, here the
    // DriverProc exported by the DLL.
    if (acmDriverAdd(&id_, module_, reinterpret_cast<LPARAM>(proc_), 0,
                     ACM_DRIVERADDF_FUNCTION | ACM_DRIVERADDF_LOCAL) != MMSYSERR_NOERROR) {
        id_ = nullptr;
        return;
    }
    if (acmDriverOpen(&handle_, id_, 0) != MMSYSERR_NOERROR)
        handle_ = nullptr;
}

LoadedDriver::~LoadedDriver()
{
    // Teardown runs in the reverse order of the constructor. The DLL goes last because closing and
    // removing the driver still call into its DriverProc.
    if (handle_ != nullptr)
        acmDriverClose(handle_, 0);
    if (id_ != nullptr)
        acmDriverRemove(id_, 0);
    if (module_ != nullptr)
        FreeLibrary(module_);
}

DirectInstance::DirectInstance(DRIVERPROC proc) : proc_(proc)
{
    // The driver's answer to DRV_OPEN becomes the instance id that send() passes with every later
    // message. 0 means the open was refused, so the destructor sends no DRV_CLOSE.
    acmdrv::ACMDRVOPENDESCW open{};
    open.cbStruct = sizeof open;
    open.fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
    open.dwVersion = 0x03320000;
    id_ = static_cast<DWORD_PTR>(proc_(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
}

DirectInstance::~DirectInstance()
{
    if (id_ != 0)
        proc_(id_, nullptr, DRV_CLOSE, 0, 0);
}

LRESULT DirectInstance::send(UINT message, LPARAM p1, LPARAM p2) const
{
    return proc_(id_, nullptr, message, p1, p2);
}

WAVEFORMATEX waveFormat(WORD tag, WORD channels, DWORD rate, DWORD avgBytes, WORD blockAlign, WORD bits, WORD cbSize)
{
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = avgBytes;
    f.nBlockAlign = blockAlign;
    f.wBitsPerSample = bits;
    f.cbSize = cbSize;
    return f;
}

WAVEFORMATEX pcmFormat(WORD channels, DWORD rate, WORD bits)
{
    // For 16-bit stereo the block is 16 / 8 * 2 = 4 bytes, and at 44100 Hz that makes 176400 bytes
    // a second.
    const WORD block = static_cast<WORD>(bits / 8 * channels);
    return waveFormat(WAVE_FORMAT_PCM, channels, rate, block * rate, block, bits);
}

Conversion convert(HACMSTREAM stream, const std::vector<uint8_t>& source, DWORD capacity, DWORD flags)
{
    std::vector<uint8_t> src(source);
    if (src.empty())
        src.resize(1);  // a header needs a buffer even for a zero length
    // A capacity of 0 still gets a one-byte buffer, but cbDstLength stays 0, so the codec is told
    // there is no room.
    std::vector<uint8_t> dst(capacity == 0 ? 1 : capacity);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src.data();
    h.cbSrcLength = static_cast<DWORD>(source.size());
    h.pbDst = dst.data();
    h.cbDstLength = capacity;
    Conversion c;
    c.result = acmStreamPrepareHeader(stream, &h, 0);
    if (c.result != MMSYSERR_NOERROR)
        return c;
    c.result = acmStreamConvert(stream, &h, flags);
    c.sourceUsed = h.cbSrcLengthUsed;
    c.output.assign(dst.begin(), dst.begin() + h.cbDstLengthUsed);
    // The ACM wants a header unprepared with the same buffer lengths it was prepared with, so both
    // are set again whatever the conversion did to them.
    h.cbSrcLength = static_cast<DWORD>(source.size());
    h.cbDstLength = capacity;
    acmStreamUnprepareHeader(stream, &h, 0);
    return c;
}

Stream::Stream(HACMDRIVER driver, const WAVEFORMATEX& source, const WAVEFORMATEX& destination, DWORD flags)
{
    WAVEFORMATEX s = source;
    WAVEFORMATEX d = destination;
    result_ = acmStreamOpen(&handle_, driver, &s, &d, nullptr, 0, 0, flags);
    // A query only asks whether the conversion is possible and opens no stream. The handle stays
    // null so the destructor closes nothing; openResult() carries the answer.
    if (result_ != MMSYSERR_NOERROR || (flags & ACM_STREAMOPENF_QUERY) != 0)
        handle_ = nullptr;
}

Stream::~Stream()
{
    if (handle_ != nullptr)
        acmStreamClose(handle_, 0);
}

}  // namespace acmtest
