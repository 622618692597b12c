// The generated HRTF data resources, read from the files the stand-in data
// library is built from, as copies a test may damage.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hrtfdata.h"

namespace ambio::testing {

inline const char* const kHrtfDataFiles[kHrtfBlobCount] = {
    "mbasis44.bin", "pbasis44.bin", "mwt44.bin", "pwt44.bin", "ptable44.bin", "control.bin",
};

struct TestHrtfData {
    std::vector<unsigned char> bytes[kHrtfBlobCount];
    HrtfBlob blobs[kHrtfBlobCount];

    // Points the blobs at the bytes again after they were changed.
    void bind()
    {
        for (int i = 0; i < kHrtfBlobCount; ++i)
            blobs[i] = {bytes[i].empty() ? nullptr : bytes[i].data(), bytes[i].size()};
    }
};

inline TestHrtfData LoadGeneratedHrtfData()
{
    TestHrtfData data;
    for (int i = 0; i < kHrtfBlobCount; ++i) {
        std::ifstream in(std::string(AMBIODATA_DIR) + "/" + kHrtfDataFiles[i], std::ios::binary);
        data.bytes[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    data.bind();
    return data;
}

}  // namespace ambio::testing
