// The display-device interface: installing a device into the record with the
// version handshake, opening device libraries found by the search, scoring
// them, starting, checking and closing, and the device queries. Stopping
// lets go of what the layers above made with the device, so it is part of
// the library's life cycle (library/lifecycle.cpp).
#include "devices.h"

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/errorstate.h"
#include "dictionaries/texturedict.h"
#include "base/globals.h"
#include "devicelist.h"
#include "deviceloader.h"
#include "nulldevice.h"
#include "pipeline/renderguard.h"

#if defined(_WIN32) && !defined(_WIN64)
// Device libraries are built separately and fill this record through fixed offsets, so a moved or
// resized field must stop the build. The numbers hold only for 4-byte pointers, hence the 32-bit
// condition.
static_assert(sizeof(QdDevice) == 692);
static_assert(offsetof(QdDevice, version) == 20);
static_assert(offsetof(QdDevice, createCamera) == 24);
static_assert(offsetof(QdDevice, rasterFromBitmap) == 56);
static_assert(offsetof(QdDevice, rasterisers) == 64);
static_assert(offsetof(QdDevice, endCameraUpdate) == 576);
static_assert(offsetof(QdDevice, close) == 584);
static_assert(offsetof(QdDevice, unusedOperation) == 596);
static_assert(offsetof(QdDevice, information) == 600);
static_assert(offsetof(QdDevice, backColourPixel) == 624);
static_assert(offsetof(QdDevice, start) == 628);
static_assert(offsetof(QdDevice, vertexTransform) == 640);
static_assert(offsetof(QdDevice, createRaster) == 652);
static_assert(offsetof(QdDevice, createDepthCueColour) == 660);
static_assert(offsetof(QdDevice, setDepthCueDistance) == 676);
static_assert(offsetof(QdDevice, textureWidth2) == 680);
static_assert(offsetof(QdDevice, info) == 688);
static_assert(sizeof(QdDeviceInfo) == 172);
static_assert(offsetof(QdDeviceInfo, infoWord) == 80);
static_assert(offsetof(QdDeviceInfo, capabilities) == 96);
static_assert(offsetof(QdDeviceInfo, capabilityFlags) == 120);
static_assert(offsetof(QdDeviceInfo, masksA) == 124);
static_assert(offsetof(QdDeviceInfo, masksB) == 148);
static_assert(sizeof(QdStartOption) == 8);
#endif

namespace {

constexpr const char* kEntryName = "_qddev";
// The upper half of the version word as offered to a device. Finding it unchanged after the open
// call means that the device ignored the handshake.
constexpr std::uint32_t kOfferedHalf = QD_DEVICE_INTERFACE_VERSION >> 16;
constexpr int kDefaultMaxSides = 4;
// With no option given, a device is started with this one.
constexpr QdStartOption kDefaultOption{1, 0};

// The loaded device library, absent for the null device.
void* deviceLibrary = nullptr;

int QDAPI defaultRasteriser(QdPolygonRecord*, int32_t) { return 0; }
uint32_t QDAPI defaultColourToDevice(const int32_t*) { return 0; }
void QDAPI defaultDeviceToColour(uint32_t, int32_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 0; }
intptr_t QDAPI defaultUnused(intptr_t, intptr_t) { return 0; }
int QDAPI defaultCheckStart(QdDevice*, void*, int32_t, QdStartOption*) { return 1; }

// Sets only the fields named here and leaves the others as they were. A fully empty record needs
// _qdResetDevice, which zeroes it first.
void setDefaults(QdDevice& device)
{
    for (QdRasteriser& slot : device.rasterisers)
        slot = defaultRasteriser;
    device.control = nullptr;
    device.preDrawClump = nullptr;
    device.setPalette = nullptr;
    device.getPalette = nullptr;
    device.paletteChanged = nullptr;
    device.lockRaster = nullptr;
    device.unlockRaster = nullptr;
    device.colourToDevice = defaultColourToDevice;
    device.deviceToColour = defaultDeviceToColour;
    device.unusedOperation = defaultUnused;
    device.checkStart = defaultCheckStart;
    device.maxSides = kDefaultMaxSides;
    // Must be in place before the open function runs, since the device reads the offered version
    // from here and writes its answer over it.
    device.version = QD_DEVICE_INTERFACE_VERSION;
}

// A handle the API handed out: the record's address.
bool isDevice(const QdDevice* device) { return device && device == &_qdDevice(); }

// A negative count, or a count without a list, is bad input.
bool checkOptions(int count, const QdStartOption* options)
{
    // The comma expression raises the error and still yields false. A count of 0 passes with a
    // null list, which QdStartDisplayDevice relies on.
    return (count >= 0 && (count == 0 || options)) || (_qdSetError(QD_ERR_BAD_ARGUMENT), false);
}

void clearAccepted(QdStartOption* options, int count)
{
    for (int i = 0; i < count; ++i)
        options[i].code &= ~QD_OPTION_ACCEPTED;
}

// True for an empty list, so a candidate is not turned down when the caller asked for no options.
bool allAccepted(const QdStartOption* options, int count)
{
    for (int i = 0; i < count; ++i)
        if (!(options[i].code & QD_OPTION_ACCEPTED))
            return false;
    return true;
}

// No pointer into an unloaded library may stay in the record.
void unloadLibrary()
{
    if (!deviceLibrary)
        return;
    // Resetting after the unload works because _qdResetDevice calls nothing through the record.
    // The device's own close function lies in the library and has to run before this point.
    _qdLibraryLoader().unload(deviceLibrary);
    deviceLibrary = nullptr;
    _qdResetDevice();
}

QdDevice* openNullDevice()
{
    deviceLibrary = nullptr;
    return _qdInstallDevice(_qdOpenNullDevice) ? &_qdDevice() : nullptr;
}

// Finds, loads and installs a device library. Each failure raises an error or comes from the
// handshake, and releases a library that was already loaded.
QdDevice* openLibrary(const char* name, const char* deviceParameter)
{
    if (!_qdIsPlainDeviceName(name))
        return _qdSetError(QD_ERR_DEVICE_LOAD, name), nullptr;
    std::string path;
    try {
        // Building the path can throw, and the exception must not leave through the C interface,
        // so it becomes an error code here.
        path = _qdDevicePath(name);
    } catch (const std::bad_alloc&) {
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    }
    if (path.empty())
        return _qdSetError(QD_ERR_DEVICE_LOAD, name), nullptr;
    QdLibraryLoader& loader = _qdLibraryLoader();
    void* library = loader.load(path);
    if (!library)
        return _qdSetError(QD_ERR_DEVICE_LOAD, name), nullptr;
    auto entry = reinterpret_cast<QdDeviceEntry>(loader.entry(library, kEntryName));
    // The exported entry does not open the device itself; it returns the function that does. A
    // missing entry and a null answer end in the same error.
    QdDeviceOpenFunction open = entry ? entry(deviceParameter, 0, &_qdGlobals) : nullptr;
    if (!open) {
        // The library is not yet recorded in deviceLibrary and has not been given the device
        // record, so the loader call alone undoes the load.
        loader.unload(library);
        return _qdSetError(QD_ERR_DEVICE_ENTRY, name), nullptr;
    }
    // Recorded before the handshake so that unloadLibrary can find the library if the installation
    // fails.
    deviceLibrary = library;
    if (!_qdInstallDevice(open)) {
        unloadLibrary();
        return nullptr;
    }
    return &_qdDevice();
}

// Scores one open candidate against the requirement record (all zeros when
// the caller gave none); false when it does not fit. Arithmetic wraps as
// unsigned 32-bit words and the score compares signed.
bool scoreDevice(const QdDeviceInfo& device, const QdDeviceInfo& required, bool requirementsGiven,
                 std::int32_t& score)
{
    std::uint32_t total = 0;
    constexpr std::uint32_t kDivisors[3] = {8, 16, 128};
    // For the first three capabilities a requirement of 0 means no preference, and larger values
    // then cost points: 16, 32 and 128 give -2, -2 and -1, together -5. A nonzero requirement must
    // match exactly and does not change the score.
    for (int k = 0; k < 3; ++k) {
        if (required.capabilities[k] == 0)
            total -= device.capabilities[k] / kDivisors[k];
        else if (device.capabilities[k] != required.capabilities[k])
            return false;
    }
    // The fourth capability is a minimum, not an exact match, and does not affect the score.
    if (required.capabilities[3] != 0 && device.capabilities[3] < required.capabilities[3])
        return false;
    // Without required flags, each flag set except QD_DEVICE_WEIGHTED adds a point. With them, all
    // must be present and none adds anything.
    if (required.capabilityFlags == 0)
        total += static_cast<std::uint32_t>(std::popcount(device.capabilityFlags & ~std::uint32_t{QD_DEVICE_WEIGHTED}));
    else if ((device.capabilityFlags & required.capabilityFlags) != required.capabilityFlags)
        return false;
    // Used as halves, so a masksB bit counts 1.5 or 2 points. The division comes last and rounds
    // down: five bits give 5 * 3 / 2 = 7 or 5 * 4 / 2 = 10.
    const std::uint32_t weight = (device.capabilityFlags & QD_DEVICE_WEIGHTED) ? 3 : 4;
    for (int k = 0; k < 6; ++k) {
        if ((device.masksA[k] & required.masksA[k]) != required.masksA[k])
            return false;
        // Given requirements, only bits asked for in masksA that the device also has in masksB
        // count. A given record of zeros therefore scores differently from no record, which is why
        // the flag is passed separately.
        if (requirementsGiven)
            total += static_cast<std::uint32_t>(std::popcount(device.masksB[k] & required.masksA[k]));
        else
            total += static_cast<std::uint32_t>(std::popcount(device.masksB[k])) * weight / 2 +
                     static_cast<std::uint32_t>(std::popcount(device.masksA[k]));
    }
    score = static_cast<std::int32_t>(total);
    return true;
}

}  // namespace

bool _qdCheckDevice(const QdDevice* device) { return isDevice(device) || (_qdSetError(QD_ERR_BAD_ARGUMENT), false); }

void _qdResetDevice()
{
    // Zeroing clears the fields that setDefaults leaves alone, such as start, stop and
    // information. The install call then puts the callable defaults back.
    std::memset(&_qdDevice(), 0, sizeof(QdDevice));
    _qdInstallDevice(nullptr);
}

extern "C" {

// Fills the defaults, lets the device overwrite them and judges the upper half of the version
// word. Zero there means that the device agreed. The offered value means that it never answered,
// so it is closed. Another value is the device's own version and counts as a mismatch. A null open
// function leaves only the defaults and succeeds.
int QDAPI _qdInstallDevice(QdDeviceOpenFunction open)
{
    QdDevice& device = _qdDevice();
    setDefaults(device);
    if (!open) {
        device.version &= 0xFFFF;
        return 1;
    }
    if (!open(&device)) {
        device.version &= 0xFFFF;
        return 0;
    }
    const std::uint32_t answer = device.version >> 16;
    if (answer == 0)
        return 1;
    if (answer == kOfferedHalf) {
        // The device did not answer the handshake.
        device.version &= 0xFFFF;
        if (device.close)
            device.close();
    }
    return 0;
}

const char* QDAPI QdGetDisplayDevices()
{
    if (!_qdIsInitialised())
        return _qdSetError(QD_ERR_NOT_INITIALISED), nullptr;
    return _qdDeviceNames();
}

// Copies the entry at a one-based index: index 2 of "one;two;three" gives "two", or "tw" with a
// size of 3. A cut entry still returns 1. An empty list has one empty entry at index 1.
int QDAPI QdExtract(const char* list, int index, char* buffer, int size)
{
    if (!list || !buffer)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    // Rejecting a size below 1 here keeps size - 1 from going negative further down.
    if (size <= 0 || index < 1)
        return 0;
    std::string_view rest(list);
    for (int i = 1; i < index; ++i) {
        const std::size_t separator = rest.find(';');
        // Running out of separators is the normal end of the list, so no error is raised.
        // QdFindDisplayDevice ends its loop on this 0.
        if (separator == std::string_view::npos)
            return 0;
        rest.remove_prefix(separator + 1);
    }
    // For the last entry find returns npos, and substr then takes everything that is left.
    const std::string_view entry = rest.substr(0, rest.find(';'));
    const std::size_t length = entry.size() < static_cast<std::size_t>(size - 1) ? entry.size() : size - 1;
    std::memcpy(buffer, entry.data(), length);
    buffer[length] = '\0';
    return 1;
}

// The null device's name in either argument wins over everything else. Otherwise the given name is
// used, and the environment variable is read only when that is null.
QdDevice* QDAPI QdOpenDisplayDevice(const char* name, const char* deviceParameter)
{
    if (!_qdIsInitialised())
        return _qdSetError(QD_ERR_NOT_INITIALISED), nullptr;
    // Another device would take this one's place under the render.
    if (_qdRefusedWhileCallingBack())
        return nullptr;
    auto isNull = [](const char* text) { return text && std::strcmp(text, kQdNullDeviceName) == 0; };
    if (isNull(name) || isNull(deviceParameter))
        return openNullDevice();
    if (!name)
        name = std::getenv("QDDEVICE");
    if (!name)
        return _qdSetError(QD_ERR_NO_DEVICE_NAME), nullptr;
    return openLibrary(name, deviceParameter);
}

int QDAPI QdCloseDisplayDevice(QdDevice* device)
{
    if (!_qdIsInitialised())
        return _qdSetError(QD_ERR_NOT_INITIALISED), 0;
    if (!_qdCheckDevice(device) || _qdRefusedWhileCallingBack())
        return 0;
    // The device closes while its code is still loaded; unloading first would leave this pointer
    // aimed at memory that is gone.
    if (device->close)
        device->close();
    unloadLibrary();
    return 1;
}

// The device reports each option it takes by setting QD_OPTION_ACCEPTED in its code. The start
// counts only if every option was taken, and the marks are removed again before returning.
int QDAPI QdStartDisplayDeviceExt(QdDevice* device, void* startParameter, int optionCount, QdStartOption* options)
{
    if (!_qdCheckDevice(device) || !checkOptions(optionCount, options) || _qdRefusedWhileCallingBack())
        return 0;
    // A mark already present on entry would look like the device's consent, so such a list is
    // refused.
    for (int i = 0; i < optionCount; ++i)
        if (options[i].code & QD_OPTION_ACCEPTED)
            return 0;
    if (!device->start)
        return _qdSetError(QD_ERR_NO_START), 0;
    // A local copy, because the device writes its mark into the option and the constant cannot be
    // changed.
    QdStartOption defaultOption = kDefaultOption;
    if (optionCount == 0) {
        options = &defaultOption;
        optionCount = 1;
    }
    const int result = device->start(device, startParameter, optionCount, options);
    if (!result) {
        clearAccepted(options, optionCount);
        return _qdSetError(QD_ERR_START_FAILED), 0;
    }
    // Marks are removed on the way, so at the first refused option only the remaining ones need
    // clearing. With codes 1 and 2 and only 1 accepted, the error carries 2.
    for (int i = 0; i < optionCount; ++i) {
        const bool accepted = options[i].code & QD_OPTION_ACCEPTED;
        options[i].code &= ~QD_OPTION_ACCEPTED;
        if (!accepted) {
            _qdSetError(QD_ERR_OPTION_REFUSED, options[i].code);
            clearAccepted(options + i, optionCount - i);
            // The start itself succeeded, so the device has to be stopped before failure is
            // reported.
            if (device->stop)
                device->stop(device);
            return 0;
        }
    }
    // Done only after every option has passed, so none of the failure paths above has to undo it.
    _qdPushDeviceDictionary();
    return result;
}

int QDAPI QdStartDisplayDevice(QdDevice* device, void* startParameter)
{
    return QdStartDisplayDeviceExt(device, startParameter, 0, nullptr);
}

// Asks the device about a start without calling its start function. Refused options raise no error
// here, and their marks are cleared before returning, so the caller learns only the device's
// result.
int QDAPI QdCheckStartDisplayDeviceExt(QdDevice* device, void* startParameter, int optionCount,
                                       QdStartOption* options)
{
    if (!_qdCheckDevice(device) || !checkOptions(optionCount, options))
        return 0;
    if (!device->start || !device->checkStart)
        return _qdSetError(QD_ERR_NO_START), 0;
    const int result = device->checkStart(device, startParameter, optionCount, options);
    clearAccepted(options, optionCount);
    return result;
}

int QDAPI QdGetDeviceInfo(int type, void* buffer, int size)
{
    QdDevice& device = _qdDevice();
    return device.information ? device.information(type, buffer, size) : 0;
}

intptr_t QDAPI QdDeviceControl(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    QdDevice& device = _qdDevice();
    if (!device.control)
        return _qdSetError(QD_ERR_CONTROL_UNSUPPORTED), 0;
    return device.control(a, b, c, d);
}

// Opens, scores and closes each list entry in turn and returns the one-based index of the best,
// which QdExtract accepts, or 0 when none fits. The chosen device is not left open.
int QDAPI QdFindDisplayDevice(const char* list, const QdDeviceInfo* requirements, const char* deviceParameter,
                              void* startParameter, int optionCount, QdStartOption* options)
{
    if (!list)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    if (!checkOptions(optionCount, options))
        return 0;
    const QdDeviceInfo none{};
    const QdDeviceInfo& required = requirements ? *requirements : none;
    // Scores can be negative, so the search starts at the lowest value. The comparison below is
    // strict, so the earlier entry wins a tie.
    std::int32_t best = INT32_MIN;
    int chosen = 0;
    char name[kQdMaxListedName + 1];
    for (int i = 1; QdExtract(list, i, name, sizeof name); ++i) {
        QdDevice* device = QdOpenDisplayDevice(name, deviceParameter);
        if (!device)
            continue;
        // The device hands out the address of its information record, not a copy, so the size
        // passed is that of a pointer. It is read only before the device is closed.
        QdDeviceInfo* info = nullptr;
        std::int32_t score = 0;
        if (QdGetDeviceInfo(QD_INFO_RECORD, &info, sizeof info) && info &&
            scoreDevice(*info, required, requirements != nullptr, score) && score > best) {
            // Only a candidate that beats the best score so far is asked whether it could start.
            if (device->checkStart && device->checkStart(device, startParameter, optionCount, options) &&
                allAccepted(options, optionCount)) {
                best = score;
                chosen = i;
            }
            // Marks left by this candidate would otherwise count as consent from the next one.
            clearAccepted(options, optionCount);
        }
        // There is one device record and one library slot, so each candidate must be gone before
        // the next is opened.
        QdCloseDisplayDevice(device);
    }
    return chosen;
}

}  // extern "C"
