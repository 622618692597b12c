// The shared temporary wave files of cached emitters.
#include "tempfiles.h"

#include <algorithm>
#include <cctype>

namespace ambio {

namespace {

bool sameNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

TempFileRecord* TempFileList::Acquire(const std::string& sourceName, const std::function<std::string()>& makeName,
                                      bool* existed)
{
    for (TempFileRecord& r : records_)
        if (sameNoCase(r.sourceName, sourceName)) {
            ++r.references;
            *existed = true;
            return &r;
        }
    *existed = false;
    // Asked only when no record matches, and before anything is inserted, so a failed name leaves
    // the list unchanged.
    std::string name = makeName();
    if (name.empty())
        return nullptr;
    records_.push_front({sourceName, std::move(name), 1});
    // List nodes do not move, so this pointer stays valid while other records come and go, until
    // the last Release of this one.
    return &records_.front();
}

bool TempFileList::Release(TempFileRecord* record)
{
    if (!record || --record->references > 0)
        return false;
    // Matched by address, not by name. This destroys the record, so a caller that still needs
    // tempName or deleteOnClose must take them before releasing.
    records_.remove_if([record](const TempFileRecord& r) { return &r == record; });
    return true;
}

std::string TempWaveFileName(long counter) { return "AM" + std::to_string(counter) + ".wav"; }

}  // namespace ambio
