/*
 * Builds one name table each for commands, statuses and parameters by stringifying the X-macro
 * lists of codes.h, so each entry reads either "NAME" or "NAME = value" as in source. LookupName
 * walks a table the way an enum counts: each entry is one past the previous unless it spells its
 * own value, which NumberAfterEquals reads in decimal or hexadecimal with an optional minus.
 * NameOf uses that index to copy the bare name into a caller's buffer.
 */
#include "protocol/codes.h"

#include <cctype>
#include <cstring>

namespace protocol {
namespace {

// Entries with an explicit value become "name = value", with the value's tokens kept as written,
// so they may be hexadecimal or negative.
#define PROTOCOL_TEXT_X(name) #name,
#define PROTOCOL_TEXT_XV(name, value) #name " = " #value,
constexpr const char* kCommandNames[] = {PROTOCOL_COMMAND_LIST(PROTOCOL_TEXT_X, PROTOCOL_TEXT_XV)};
constexpr const char* kStatusNames[] = {PROTOCOL_STATUS_LIST(PROTOCOL_TEXT_X, PROTOCOL_TEXT_XV)};
constexpr const char* kParameterNames[] = {PROTOCOL_PARAMETER_LIST(PROTOCOL_TEXT_X, PROTOCOL_TEXT_XV)};
#undef PROTOCOL_TEXT_X
#undef PROTOCOL_TEXT_XV

// The name tests check the same counts, so a code added to a list needs both places changed.
static_assert(std::size(kCommandNames) == 8);
static_assert(std::size(kStatusNames) == 112);
static_assert(std::size(kParameterNames) == 145);

// The number after "=" in a source-form entry.
long NumberAfterEquals(const char* equals) {
    // Skips the spaces (or anything else) between "=" and the first minus sign or digit.
    const char* p = equals + 1;
    while (*p && *p != '-' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    long value = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        for (p += 2; std::isxdigit(static_cast<unsigned char>(*p)); ++p)
            value =
                value * 16 + (std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10));
    } else {
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

}  // namespace

std::span<const char* const> CommandNames() {
    return kCommandNames;
}
std::span<const char* const> StatusNames() {
    return kStatusNames;
}
std::span<const char* const> ParameterNames() {
    return kParameterNames;
}

std::size_t LookupName(std::span<const char* const> table, long code) {
    long running = 0;
    for (std::size_t i = 0; i < table.size(); ++i, ++running) {
        // An explicit value restarts the count; otherwise the loop's increment makes this entry
        // one past the previous. With {"A", "B = 0x10", "C", "D = -3", "E"}, the codes are 0, 16,
        // 17, -3 and -2. The first match wins, and a code that no entry reaches returns
        // table.size().
        if (const char* equals = std::strchr(table[i], '=')) running = NumberAfterEquals(equals);
        if (running == code) return i;
    }
    return table.size();
}

// Returns nullptr when the code is absent or capacity is 0; otherwise the name ends at the first
// space or "=" ("P_CLK = 50" gives "P_CLK") and is cut to capacity - 1 characters plus its
// terminator.
const char* NameOf(std::span<const char* const> table, long code, char* buffer, std::size_t capacity) {
    const std::size_t index = LookupName(table, code);
    if (index == table.size() || capacity == 0) return nullptr;
    const char* entry = table[index];
    std::size_t length = std::strcspn(entry, " =");
    if (length >= capacity) length = capacity - 1;
    std::memcpy(buffer, entry, length);
    buffer[length] = '\0';
    return buffer;
}

}  // namespace protocol
