// Starts the 3D graphics library, prints its version information and stops it.
#include <cstdint>
#include <cstdio>

#include "qdlib.h"

int main()
{
    if (!QdInitialize(nullptr)) {
        std::fprintf(stderr, "qdinfo: the library did not start (error %d)\n", QdGetError());
        return 1;
    }
    char version[64] = {};
    char release[16] = {};
    std::int32_t major = 0, minor = 0;
    QdGetSystemInfo(QD_SYSINFO_VERSION_TEXT, version, sizeof version);
    QdGetSystemInfo(QD_SYSINFO_RELEASE_TEXT, release, sizeof release);
    QdGetSystemInfo(QD_SYSINFO_MAJOR, &major, sizeof major);
    QdGetSystemInfo(QD_SYSINFO_MINOR, &minor, sizeof minor);
    std::printf("QDLIB version %s (major %d, minor %d, release %s)\n", version, major, minor, release);
    return QdClose() ? 0 : 1;
}
