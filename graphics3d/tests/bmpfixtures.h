// BMP files built byte by byte for the readers' tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A BMP written here: a Windows header and the given rows (already padded).
std::vector<std::uint8_t> bmp(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression,
                              std::uint32_t colours, const std::vector<std::uint8_t>& table,
                              const std::vector<std::uint8_t>& data, std::uint32_t headerSize = 40)
{
    std::vector<std::uint8_t> b(std::max<size_t>(14 + headerSize, 54), 0);
    auto put32 = [&](size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(10, static_cast<std::uint32_t>(14 + headerSize + table.size()));
    put32(14, headerSize);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    b[26] = 1;
    b[28] = static_cast<std::uint8_t>(bits);
    put32(30, compression);
    put32(46, colours);
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), data.begin(), data.end());
    put32(2, static_cast<std::uint32_t>(b.size()));
    return b;
}

std::vector<std::uint8_t> greyTable(int n)
{
    std::vector<std::uint8_t> t;
    for (int i = 0; i < n; ++i)
        t.insert(t.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0});
    return t;
}

// A 24-bit BMP of colour(x, y) -> {r, g, b}, rows bottom-up and padded.
template <typename Colour>
std::vector<std::uint8_t> bmp24(int width, int height, Colour colour)
{
    std::vector<std::uint8_t> data;
    for (int y = height - 1; y >= 0; --y) {
        std::size_t row = 0;
        for (int x = 0; x < width; ++x) {
            const auto c = colour(x, y);
            data.insert(data.end(), {c[2], c[1], c[0]});
            row += 3;
        }
        for (; row % 4; ++row)
            data.push_back(0);
    }
    return bmp(width, height, 24, 0, 0, {}, data);
}

// An 8-bit BMP of index(x, y), with a grey colour table.
template <typename Index>
std::vector<std::uint8_t> bmp8(int width, int height, Index index)
{
    std::vector<std::uint8_t> data;
    for (int y = height - 1; y >= 0; --y) {
        int row = 0;
        for (int x = 0; x < width; ++x, ++row)
            data.push_back(static_cast<std::uint8_t>(index(x, y)));
        for (; row % 4; ++row)
            data.push_back(0);
    }
    return bmp(width, height, 8, 0, 0, greyTable(256), data);
}

}  // namespace
