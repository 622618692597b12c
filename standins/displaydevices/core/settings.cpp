// Settings of the stand-in devices: built-in defaults per variant and the
// parser of the device parameter.
#include "settings.h"

#include <charconv>
#include <string>
#include <type_traits>
#include <vector>

namespace qddl {

namespace {

// A device's settings start from a variant's defaults and are then overlaid with the items of a
// parameter text. parseSettings cuts the text at semicolons and each item at its first equals
// sign, and apply picks the field by key, reading values through numbers and number. Items act in
// order on a private copy, so a later one overrides an earlier one, except that "without" adds
// bits. One bad item discards the whole result, which is why the helpers may leave partial changes
// behind when they fail.
void fillMasks(QddlSettings& s, std::uint32_t a, std::uint32_t b)
{
    for (int k = 0; k < 6; ++k) {
        s.masksA[k] = a;
        s.masksB[k] = b;
    }
}

// The parts are views into the given text, which must outlive them. An empty text gives no parts
// and a trailing separator adds none, but "a;;b" yields an empty middle part.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

// A decimal or 0x-prefixed hexadecimal number, the whole text.
std::optional<std::uint32_t> number(std::string_view text)
{
    int base = 10;
    // A bare "0x" is too short to count as hexadecimal and then fails as a decimal, because the x
    // is left over.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Requiring the end of the text rejects "12a", where parsing stops early. Signs, spaces and
    // values above 32 bits fail too.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Up to `capacity` comma-separated numbers; the count, or -1 when malformed.
int numbers(std::string_view text, std::uint32_t* out, int capacity)
{
    const std::vector<std::string_view> parts = split(text, ',');
    // An empty text is malformed here, so a key that permits an empty list has to handle it before
    // calling.
    if (parts.empty() || static_cast<int>(parts.size()) > capacity)
        return -1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto value = number(parts[i]);
        if (!value)
            return -1;
        out[i] = *value;
    }
    return static_cast<int>(parts.size());
}

struct Operation {
    std::string_view name;
    std::uint32_t bit;
};

constexpr Operation kOptional[] = {
    {"control", QDDL_WITHOUT_CONTROL}, {"predraw", QDDL_WITHOUT_PRE_DRAW}, {"palette", QDDL_WITHOUT_PALETTE},
    {"lock", QDDL_WITHOUT_LOCK},       {"depthcue", QDDL_WITHOUT_DEPTH_CUE}, {"check", QDDL_WITHOUT_CHECK_START},
    {"start", QDDL_WITHOUT_START},
};

// Names add to the bits already set, and an empty list changes nothing. One unknown name fails the
// item.
bool parseWithout(std::string_view text, std::uint32_t& without)
{
    for (std::string_view name : split(text, ',')) {
        bool known = false;
        for (const Operation& op : kOptional)
            if (op.name == name) {
                without |= op.bit;
                known = true;
            }
        if (!known)
            return false;
    }
    return true;
}

// Depth 0, which setFormat takes for z rasters, is not a valid setting.
bool isDepth(std::uint32_t d) { return d == 8 || d == 16 || d == 24 || d == 32; }

bool apply(QddlSettings& s, std::string_view key, std::string_view value)
{
    // The buffer fits the longest list that a key takes, and numbers refuses longer ones before
    // writing.
    std::uint32_t v[QDDL_MAX_ACCEPTED];
    auto single = [&](auto& field) {
        const int n = numbers(value, v, 1);
        if (n != 1)
            return false;
        // The unsigned number is converted to the field's own type, so a negative value for a
        // signed field is written as its 32-bit pattern, such as 0xFFFFFFFF for -1.
        field = static_cast<std::remove_reference_t<decltype(field)>>(v[0]);
        return true;
    };
    // The field is stored before it is checked, which is harmless because a false result makes
    // parseSettings drop the copy.
    if (key == "depth")
        return single(s.depth) && isDepth(static_cast<std::uint32_t>(s.depth));
    if (key == "sides")
        return single(s.maxSides) && s.maxSides >= 3;
    if (key == "flags")
        return single(s.capabilityFlags);
    if (key == "double")
        return single(s.doubleBuffered);
    if (key == "startresult")
        return single(s.startResult);
    if (key == "checkresult")
        return single(s.checkResult);
    if (key == "info2")
        return single(s.info2);
    if (key == "info6")
        return single(s.info6);
    if (key == "info7")
        return single(s.info7);
    if (key == "caps") {
        // All four values are required, so a partial list cannot mix with the defaults.
        if (numbers(value, v, 4) != 4)
            return false;
        for (int i = 0; i < 4; ++i)
            s.capabilities[i] = v[i];
        return true;
    }
    if (key == "texture") {
        const int n = numbers(value, v, 4);
        if (n != 2 && n != 4)
            return false;
        // With two values the last two become zero: "64,32" gives 64, 32, 0, 0.
        for (int i = 0; i < 4; ++i)
            s.textureSize[i] = i < n ? static_cast<std::int32_t>(v[i]) : 0;
        return true;
    }
    if (key == "accept") {
        // An empty value means that no options are accepted, which also removes the default one.
        if (value.empty()) {
            s.acceptedCount = 0;
            return true;
        }
        const int n = numbers(value, v, QDDL_MAX_ACCEPTED);
        if (n < 0)
            return false;
        for (int i = 0; i < n; ++i)
            s.accepted[i] = v[i];
        // Entries past the count keep their old contents, so readers must stop at the count.
        s.acceptedCount = n;
        return true;
    }
    if (key == "without")
        return parseWithout(value, s.without);
    return false;
}

}  // namespace

QddlSettings defaultSettings(Variant variant)
{
    // Everything starts at zero, so by default no operation is left out and the flags and info
    // values are 0.
    QddlSettings s{};
    s.depth = 32;
    s.maxSides = 4;
    s.capabilities[0] = 1;
    s.textureSize[0] = s.textureSize[1] = 64;
    s.accepted[0] = 1;
    s.acceptedCount = 1;
    s.startResult = 1;
    s.checkResult = 1;
    switch (variant) {
    case Variant::recorder:
        fillMasks(s, 0xFF, 0xFF);
        break;
    // These three get identical settings, so nothing set here tells them apart.
    case Variant::scoreLow:
    case Variant::tieA:
    case Variant::tieB:
        s.capabilities[0] = 80;
        fillMasks(s, 0x1, 0x0);
        break;
    case Variant::scoreHigh:
        fillMasks(s, 0xF, 0xF);
        break;
    default:
        fillMasks(s, 0x1, 0x1);
        break;
    }
    return s;
}

std::optional<QddlSettings> parseSettings(QddlSettings settings, std::string_view text)
{
    for (std::string_view item : split(text, ';')) {
        // Empty items are skipped, so doubled semicolons are allowed.
        if (item.empty())
            continue;
        const std::size_t equals = item.find('=');
        // An item without an equals sign is malformed. Any further equals sign stays in the value,
        // so "flags=1=2" fails as a number.
        if (equals == std::string_view::npos || !apply(settings, item.substr(0, equals), item.substr(equals + 1)))
            return std::nullopt;
    }
    return settings;
}

}  // namespace qddl
