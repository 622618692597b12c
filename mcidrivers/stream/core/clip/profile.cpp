// Private-profile parsing (see profile.h).
#include "profile.h"

#include <cctype>
#include <limits>
#include <unordered_set>

namespace mcistream {
namespace {

// Returns a view into the caller's text, without copying. '\r' counts as blank because parse
// splits at '\n' alone, and a CRLF file would otherwise leave it at the end of each value.
std::string_view trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view unquote(std::string_view s)
{
    // The length test keeps a lone quote character from serving as both ends. One pair is removed,
    // and blanks inside the quotes survive because trimming came first.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

std::string upperCase(std::string_view s)
{
    std::string out(s);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Folds characters just as upperCase does, so find and the set in entries agree on which keys are
// equal. Change both together.
bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

long readDecimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // Saturates instead of overflowing on absurdly long digit runs.
    constexpr long kMax = std::numeric_limits<long>::max();
    long value = 0;
    // The test leaves room for any last digit, so it saturates slightly early: with a 32-bit long,
    // 2147483640 already reads as 2147483647. Once at the maximum, the value stays there for the
    // remaining digits.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value > (kMax - 9) / 10 ? kMax : value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// Goes through the text line by line and copies names and values, so the bytes need not outlive
// the call. Lines before the first section header are dropped, and ';' starts a comment only at
// the front of a line.
ProfileText ProfileText::parse(std::span<const std::uint8_t> bytes)
{
    ProfileText profile;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Section* current = nullptr;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // The length is close - 1 because the name starts after the bracket: in "[Server]" the
            // close is at 7 and the name has 6 characters. Without a closing bracket the rest of
            // the line is the name.
            const std::string_view name =
                trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            profile.sections_.push_back({std::string(name), {}});
            // Adding a section may move the others in memory, so the pointer must be taken again
            // after each push_back.
            current = &profile.sections_.back();
            continue;
        }
        if (!current)
            continue;
        // Splits at the first '=', so "a=b=c" gives key a and value b=c. A line without one
        // becomes a key with an empty value.
        const std::size_t eq = line.find('=');
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : unquote(trim(line.substr(eq + 1)));
        if (!key.empty())
            current->entries.push_back({std::string(key), std::string(value)});
    }
    return profile;
}

// The pointer refers into sections_ and is valid as long as the profile is neither changed nor
// destroyed.
const ProfileText::Entry* ProfileText::find(std::string_view section, std::string_view key) const
{
    // Equal section names count as one section, read in file order.
    for (const Section& s : sections_)
        if (equalNoCase(s.name, section))
            for (const Entry& e : s.entries)
                if (equalNoCase(e.key, key))
                    return &e;
    return nullptr;
}

std::vector<ProfileText::KeyValue> ProfileText::entries(std::string_view section) const
{
    // Each key once, at its first place: a set of the upper-cased keys seen
    // keeps this linear in the section's length.
    std::vector<KeyValue> out;
    std::unordered_set<std::string> seen;
    for (const Section& s : sections_)
        if (equalNoCase(s.name, section))
            for (const Entry& e : s.entries)
                if (seen.insert(upperCase(e.key)).second)
                    out.push_back({e.key, e.value});
    return out;
}

std::vector<std::string> ProfileText::keys(std::string_view section) const
{
    std::vector<std::string> out;
    for (KeyValue& e : entries(section))
        out.push_back(std::move(e.key));
    return out;
}

// The fallback is used only for an absent key, and it is cut like a value. A key present with an
// empty value gives an empty string. Capacity 0 turns the cut off.
std::string ProfileText::value(std::string_view section, std::string_view key, std::size_t capacity,
                               std::string_view fallback) const
{
    const Entry* e = find(section, key);
    std::string out(e ? std::string_view(e->value) : fallback);
    if (capacity > 0 && out.size() > capacity - 1)
        out.resize(capacity - 1);
    return out;
}

bool ProfileText::has(std::string_view section, std::string_view key) const
{
    return find(section, key) != nullptr;
}

// Reads the uncut value. A key that is present but has no digits gives 0, not the fallback.
long ProfileText::integer(std::string_view section, std::string_view key, long fallback) const
{
    const Entry* e = find(section, key);
    return e ? readDecimal(e->value) : fallback;
}

}  // namespace mcistream
