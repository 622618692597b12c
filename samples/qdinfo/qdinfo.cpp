// Starts the 3D graphics library on its built-in null device, prints the
// library's version information and the device's, and stops it.
#include <cstdint>
#include <cstdio>

#include "qddevice.h"
#include "qdlib.h"

int main()
{
    // The library must be open before the queries below, and a failed open leaves nothing to
    // close.
    if (!QdOpen("NullDevice", nullptr)) {
        std::fprintf(stderr, "qdinfo: the library did not start on the null device (error %d)\n", QdGetError());
        return 1;
    }
    char version[64] = {};
    char release[16] = {};
    std::int32_t major = 0, minor = 0, depth = 0;
    QdGetSystemInfo(QD_SYSINFO_VERSION_TEXT, version, sizeof version);
    QdGetSystemInfo(QD_SYSINFO_RELEASE_TEXT, release, sizeof release);
    QdGetSystemInfo(QD_SYSINFO_MAJOR, &major, sizeof major);
    QdGetSystemInfo(QD_SYSINFO_MINOR, &minor, sizeof minor);
    std::printf("QDLIB version %s (major %d, minor %d, release %s)\n", version, major, minor, release);
    // This query stores a pointer to the device record, so it takes the pointer's address and
    // size; if it stays null, the device line is skipped.
    QdDeviceInfo* info = nullptr;
    QdGetDeviceInfo(QD_INFO_RECORD, &info, sizeof info);
    QdGetDeviceInfo(QD_INFO_DEPTH, &depth, sizeof depth);
    if (info)
        std::printf("device %s, built for interface %d.%d.%d, %d bits per pixel\n", info->name, info->major,
                    info->minor, info->patch, depth);
    // A failed shutdown also makes the exit status 1.
    return QdClose() ? 0 : 1;
}
