// Name classification and the cache window's arithmetic.
#include "cachewindow.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ambio {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    // Only text is lowered, so prefix must be given in lower case. The size test comes before the
    // index, so a text shorter than the prefix fails instead of being read past its end.
    std::size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool IsUrlName(const std::string& name)
{
    for (const char* scheme : {"http:", "ftp:", "gopher:", "file:"})
        if (startsWithNoCase(name, scheme))
            return true;
    return false;
}

bool IsMidiName(const std::string& name)
{
    return name.size() >= 3 && startsWithNoCase(name.substr(name.size() - 3), "mid");
}

bool SplitResourceName(const std::string& name, std::string* module, int* resource)
{
    std::size_t at = 0;
    while (at < name.size() && isSpace(name[at]))
        ++at;
    const std::size_t wordStart = at;
    while (at < name.size() && !isSpace(name[at]))
        ++at;
    const std::size_t wordEnd = at;
    while (at < name.size() && isSpace(name[at]))
        ++at;
    // at still equals wordEnd when nothing follows the word, as in "sounds.dll". White space with
    // no number behind it gets past here and fails on the digit count below.
    if (wordStart == wordEnd || at == wordEnd)
        return false;
    bool negative = false;
    if (at < name.size() && (name[at] == '-' || name[at] == '+'))
        negative = name[at++] == '-';
    long value = 0;
    std::size_t digits = 0;
    // Nine digits keep the value at or below 999,999,999, which fits a 32-bit long and int.
    // Whatever follows the digits is ignored: "12abc" gives 12.
    for (; at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])) && digits < 9; ++at, ++digits)
        value = value * 10 + (name[at] - '0');
    if (digits == 0 || value == 0)
        return false;
    *module = name.substr(wordStart, wordEnd - wordStart);
    *resource = static_cast<int>(negative ? -value : value);
    return true;
}

CacheWindow::CacheWindow(std::uint64_t dataOffset, std::uint64_t dataBytes, std::uint32_t blockAlign,
                         std::uint32_t averageBytesPerSecond)
    : dataOffset_(dataOffset), dataBytes_(dataBytes), blockAlign_(blockAlign),
      averageBytesPerSecond_(averageBytesPerSecond),
      length_(static_cast<float>(static_cast<double>(dataBytes) / averageBytesPerSecond)), markEnd_(length_),
      markBeginOffset_(dataOffset), markEndOffset_(dataOffset + dataBytes)
{
    // Brings the end mark down to a whole block: 882002 data bytes in blocks of 4 end at 882000.
    SetMarkPosition(0.0f, 0.0f);
}

std::uint64_t CacheWindow::WholeBlocks(double bytes) const
{
    // The value is clamped to 0 .. dataBytes_ while still a double, because converting an
    // out-of-range double to an integer is undefined. The division then drops a partial block, so
    // blockAlign_ must not be zero.
    const double whole = std::floor(std::max(bytes, 0.0));
    const auto b = static_cast<std::uint64_t>(std::min(whole, static_cast<double>(dataBytes_)));
    return b / blockAlign_ * blockAlign_;
}

void CacheWindow::SetMarkPosition(float begin, float end)
{
    // Each mark in seconds is worked back from its rounded offset: 1.00001 s at 88200 bytes a
    // second is cut to 88200 bytes and reads back as 1.0. The view size keeps its old value until
    // SetCacheTime runs again.
    const double rate = averageBytesPerSecond_;
    markEndOffset_ = dataOffset_ + WholeBlocks(rate * (end == 0.0f ? length_ : end));
    markEnd_ = end == 0.0f ? length_ : static_cast<float>((markEndOffset_ - dataOffset_) / rate);
    markBeginOffset_ = dataOffset_ + WholeBlocks(rate * begin);
    markBegin_ = begin == 0.0f ? 0.0f : static_cast<float>((markBeginOffset_ - dataOffset_) / rate);
}

void CacheWindow::SetCacheTime(float seconds, int random)
{
    const float range = markEnd_ - markBegin_;
    float t;
    // The random part adds up to 2 s, capped at the range: 3 s with 32767 becomes 5 s, or 147000
    // bytes a view at 88200 a second. A range under 0.5 s is tripled, so that after the division
    // by three one view spans all of it.
    if (range >= seconds)
        t = std::min(seconds + static_cast<float>(random) / 32767.0f * 2.0f, range);
    else
        t = range < 0.5f ? range * 3.0f : range;
    viewBytes_ = WholeBlocks(t / 3.0 * averageBytesPerSecond_);
    // At least one block, or PlaceView would never move its offset on.
    if (viewBytes_ == 0)
        viewBytes_ = blockAlign_;
    cacheTime_ = static_cast<float>(static_cast<double>(viewBytes_) / averageBytesPerSecond_ * 3.0);
    readBytes_ = std::min(viewBytes_, std::max<std::uint64_t>(WholeBlocks(kViewReadSeconds * averageBytesPerSecond_),
                                                              blockAlign_));
}

std::uint64_t CacheWindow::StartOffset(float start) const
{
    // start is held to the data, not to the marks, so playback may begin ahead of the range and
    // enter the loop at the first wrap.
    if (start > 0.0f)
        return dataOffset_ + WholeBlocks(static_cast<double>(start) * averageBytesPerSecond_);
    return markBeginOffset_;
}

ViewPlacement CacheWindow::PlaceView(std::uint64_t offset, std::uint32_t passesPlaced, std::uint32_t loopsRequested)
{
    ViewPlacement v{};
    v.bytes = readBytes_;
    // A view that ends exactly at the mark also closes the pass. The last one is cut short: 882000
    // bytes in views of 117600 leave 58800. An offset at or past the mark gives 0 bytes, where the
    // unsigned subtraction would wrap.
    if (offset + v.bytes >= markEndOffset_) {
        v.bytes = markEndOffset_ > offset ? markEndOffset_ - offset : 0;
        nextOffset_ = markBeginOffset_;
        v.lastOfPass = true;
        // passesPlaced does not yet include this pass, hence the + 1: with 2 requested, the view
        // that closes a pass is final once one pass is placed.
        v.final = loopsRequested != 0 && passesPlaced + 1 >= loopsRequested;
    } else {
        nextOffset_ = offset + v.bytes;
    }
    return v;
}

}  // namespace ambio
