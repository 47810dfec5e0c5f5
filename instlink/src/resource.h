// Resource strings of instlink: "TCPIP[board]::host::port::SOCKET", and the
// suffixes that route a session to an extension library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "instlink/visa_types.h"

namespace instlink {

struct SocketResource {
    int board = 0;
    std::string host;
    uint16_t port = 0;
    std::string suffix;  // the registered suffix the name ended in ("::NFM"), or empty

    // "TCPIP<board>::<host>::<port>::SOCKET<suffix>": the board spelled out,
    // the keywords in capitals.
    std::string ExpandedName() const;
};

// Parses a socket resource; the keywords are case-insensitive, the board
// number 0..65535 and optional, the port 1..65535. False for anything else.
bool ParseSocketResource(std::string_view text, SocketResource* out);

// As ParseSocketResource, for a name that ends in `suffix` (which may be
// empty); the suffix is kept in out->suffix.
bool ParseRoutedResource(std::string_view text, std::string_view suffix, SocketResource* out);

// The attributes every session answers from its resource name (class, name,
// interface, host, port) and instlink's own (maker, versions). Returns false
// when `attribute` is none of them; else true with the status of the read in
// *status. Strings go into buffers of VI_FIND_BUFLEN characters.
bool GetResourceAttribute(const SocketResource& resource, ViAttr attribute, void* value, ViStatus* status);
bool GetLibraryAttribute(ViAttr attribute, void* value, ViStatus* status);

// instlink's version (VI_ATTR_RSRC_IMPL_VERSION): the project's, which the
// build passes in, so that it names the release the package carries; and maker.
inline constexpr ViVersion kImplementationVersion = (ViVersion{INSTLINK_VERSION_MAJOR} << 20) |
                                                    (ViVersion{INSTLINK_VERSION_MINOR} << 8) |
                                                    ViVersion{INSTLINK_VERSION_PATCH};
inline constexpr char kManufacturerName[] = "Velmar";

}  // namespace instlink
