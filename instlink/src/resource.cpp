#include "src/resource.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace instlink {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

template <typename T>
bool ParseNumber(std::string_view text, T* out) {
    if (text.empty()) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

bool ParseSocketResource(std::string_view text, SocketResource* out) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t sep = text.find("::", start);
        fields.push_back(text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos) break;
        start = sep + 2;
    }
    if (fields.size() != 4 || !EqualsNoCase(fields[3], "SOCKET")) return false;

    std::string_view head = fields[0];
    if (head.size() < 5 || !EqualsNoCase(head.substr(0, 5), "TCPIP")) return false;
    SocketResource r;
    if (head.size() > 5 && !ParseNumber(head.substr(5), &r.board)) return false;

    if (fields[1].empty()) return false;
    for (char c : fields[1])
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == '\0') return false;
    r.host.assign(fields[1]);

    unsigned port = 0;
    if (!ParseNumber(fields[2], &port) || port == 0 || port > 65535) return false;
    r.port = static_cast<uint16_t>(port);
    *out = std::move(r);
    return true;
}

}  // namespace instlink
