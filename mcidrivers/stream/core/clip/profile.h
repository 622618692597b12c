// A private-profile text (sections in brackets, key=value lines) read as the
// profile functions read it: section and key names match without regard to
// case, the first of equal names wins, values lose their surrounding blanks
// and one pair of enclosing quotes. Parsed once from (pointer, length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mcistream {

class ProfileText {
public:
    static ProfileText parse(std::span<const std::uint8_t> bytes);

    struct KeyValue {
        std::string key;
        std::string value;
    };
    // The keys of a section in file order, each once with the value that
    // wins for it (uncut); empty when it has none.
    std::vector<KeyValue> entries(std::string_view section) const;
    std::vector<std::string> keys(std::string_view section) const;
    // The value, cut to `capacity` - 1 characters as a profile read into a
    // buffer of that size would be; `fallback` when the key is absent.
    std::string value(std::string_view section, std::string_view key, std::size_t capacity,
                      std::string_view fallback = {}) const;
    bool has(std::string_view section, std::string_view key) const;
    // The profile's integer reading: leading decimal digits (with a sign), else 0.
    long integer(std::string_view section, std::string_view key, long fallback) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Entry* find(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;
};

std::string upperCase(std::string_view s);
bool equalNoCase(std::string_view a, std::string_view b);
// The C library's atol: blanks, a sign, decimal digits; 0 without digits.
long readDecimal(std::string_view text);

}  // namespace mcistream
