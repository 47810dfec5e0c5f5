// The resources a user names once: a plain text file of resource names and
// aliases, listed by viFindRsrc and accepted wherever a resource name is.
//
//     # comment lines and blank lines are skipped
//     spectrum = TCPIP::10.0.0.5::8888::SOCKET::SAM
//     TCPIP::10.0.0.6::5025::SOCKET
//
// Its place: $INSTLINK_RESOURCES when set, else
// $XDG_CONFIG_HOME/instlink/resources, else ~/.config/instlink/resources.
// Nothing is probed on the network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "instlink/visa_types.h"

namespace instlink {

struct ConfiguredResource {
    std::string alias;     // empty for a line without "="
    std::string resource;  // as written
};

inline constexpr char kResourcesFileVariable[] = "INSTLINK_RESOURCES";

// The file's path as the environment gives it; empty when neither the
// variable nor a home folder is set.
std::string ResourcesFilePath();

// The entries of the file's text, in order. A line with an empty side of
// "=", or an alias with blanks or "::" in it, is skipped.
std::vector<ConfiguredResource> ParseResourcesText(std::string_view text);

// The entries of the file, or none when it is absent or unreadable.
std::vector<ConfiguredResource> ReadResourcesFile();

// VISA's resource pattern ("?*::INSTR", "TCPIP?*SOCKET", "(GPIB|TCPIP)+?*"):
// ? any one character, * and + zero/one or more of what precedes, [list]
// and [^list], (...) and |, \ for a literal; the whole name must match,
// letters in either case. The names of `names` that match go to *matches in
// order; VI_ERROR_INV_EXPR for a broken pattern or an attribute expression
// ("{...}"), which instlink does not offer.
ViStatus MatchResourcePattern(std::string_view pattern, const std::vector<std::string>& names,
                              std::vector<std::string>* matches);

}  // namespace instlink
