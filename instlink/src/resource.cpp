/*
 * Parses socket resource strings of the form TCPIP[board]::host::port::SOCKET, optionally followed
 * by an extension's routing suffix, and answers the attributes a session reads from the parsed
 * name or from the library itself. ParseRoutedResource strips the suffix and hands the rest to
 * ParseSocketResource, so both go through one set of checks. GetResourceAttribute falls through to
 * GetLibraryAttribute for anything not tied to the name, and every string attribute goes through
 * CopyText, which bounds it by VI_FIND_BUFLEN.
 */
#include "src/resource.h"

#include <cctype>
#include <charconv>
#include <cstring>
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
    // Succeeds only when the whole text is a number that fits T: "12x" stops early and an
    // overflowing value sets ec, so both give false. For a signed T a leading minus parses, so
    // callers check the lower bound themselves.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

ViStatus CopyText(const std::string& text, void* value) {
    // The buffer holds VI_FIND_BUFLEN bytes including the terminator, so a text of VI_FIND_BUFLEN
    // characters or more is refused with VI_ERROR_USER_BUF and nothing is written.
    if (text.size() >= VI_FIND_BUFLEN) return VI_ERROR_USER_BUF;
    std::memcpy(value, text.c_str(), text.size() + 1);
    return VI_SUCCESS;
}

}  // namespace

std::string SocketResource::ExpandedName() const {
    return "TCPIP" + std::to_string(board) + "::" + host + "::" + std::to_string(port) + "::SOCKET" + suffix;
}

bool ParseSocketResource(std::string_view text, SocketResource* out) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t sep = text.find("::", start);
        // Empty fields are kept, so "TCPIP::::5025::SOCKET" still gives four fields and its empty
        // host is refused below.
        fields.push_back(text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos) break;
        start = sep + 2;
    }
    if (fields.size() != 4 || !EqualsNoCase(fields[3], "SOCKET")) return false;

    std::string_view head = fields[0];
    if (head.size() < 5 || !EqualsNoCase(head.substr(0, 5), "TCPIP")) return false;
    SocketResource r;
    // "TCPIP" alone keeps the default board 0; "TCPIP3" gives 3, and "TCPIP-1" parses but fails
    // the range.
    if (head.size() > 5 && (!ParseNumber(head.substr(5), &r.board) || r.board < 0 || r.board > 65535)) return false;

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

bool ParseRoutedResource(std::string_view text, std::string_view suffix, SocketResource* out) {
    // The suffix is compared case-sensitively; for "TCPIP::h::5025::SOCKET::NFM" with suffix
    // "::NFM" the rest is a plain socket name. An empty suffix matches every text.
    if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix) return false;
    SocketResource r;
    if (!ParseSocketResource(text.substr(0, text.size() - suffix.size()), &r)) return false;
    r.suffix.assign(suffix);
    *out = std::move(r);
    return true;
}

bool GetResourceAttribute(const SocketResource& resource, ViAttr attribute, void* value, ViStatus* status) {
    // A name only an extension understood: the extension answers for it.
    if (resource.host.empty()) return GetLibraryAttribute(attribute, value, status);
    switch (attribute) {
        case VI_ATTR_RSRC_CLASS:
            *status = CopyText("SOCKET", value);
            return true;
        case VI_ATTR_RSRC_NAME:
            *status = CopyText(resource.ExpandedName(), value);
            return true;
        case VI_ATTR_INTF_TYPE:
            *static_cast<ViUInt16*>(value) = VI_INTF_TCPIP;
            *status = VI_SUCCESS;
            return true;
        case VI_ATTR_INTF_NUM:
            *static_cast<ViUInt16*>(value) = static_cast<ViUInt16>(resource.board);
            *status = VI_SUCCESS;
            return true;
        case VI_ATTR_TCPIP_ADDR:
        case VI_ATTR_TCPIP_HOSTNAME:
            *status = CopyText(resource.host, value);
            return true;
        case VI_ATTR_TCPIP_PORT:
            *static_cast<ViUInt16*>(value) = resource.port;
            *status = VI_SUCCESS;
            return true;
        default:
            // A false result here means neither the name nor the library answers the attribute.
            return GetLibraryAttribute(attribute, value, status);
    }
}

bool GetLibraryAttribute(ViAttr attribute, void* value, ViStatus* status) {
    switch (attribute) {
        case VI_ATTR_RSRC_MANF_NAME:
            *status = CopyText(kManufacturerName, value);
            return true;
        case VI_ATTR_RSRC_IMPL_VERSION:
            *static_cast<ViVersion*>(value) = kImplementationVersion;
            *status = VI_SUCCESS;
            return true;
        case VI_ATTR_RSRC_SPEC_VERSION:
            *static_cast<ViVersion*>(value) = VI_SPEC_VERSION;
            *status = VI_SUCCESS;
            return true;
        default:
            return false;
    }
}

}  // namespace instlink
