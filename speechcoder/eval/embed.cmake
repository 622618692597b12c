# Writes the speech fixture into a C++ source as 16-bit words, so that tests
# under Wine need no access to the source tree.
#   cmake -DIN=speech8k.raw -DOUT=speechfixture.cpp -P embed.cmake
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])" "0x\\2\\1," words "${hex}")
file(WRITE ${OUT} "// Generated from eval/speech8k.raw by eval/embed.cmake.
#include <cstdint>
#include <span>
#include \"speech.h\"
namespace {
const uint16_t kWords[] = {${words}};
}
std::span<const int16_t> kv62eval::speechFixture()
{
    return {reinterpret_cast<const int16_t*>(kWords), sizeof kWords / sizeof kWords[0]};
}
")
