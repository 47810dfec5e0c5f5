// VISA's resource-name grammar: every interface type and resource class a
// name can spell, whether or not instlink serves it. A well-formed name that
// instlink cannot serve is "not found", not "invalid".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "instlink/visa_types.h"

namespace instlink {

struct ResourceName {
    ViUInt16 interfaceType = 0;       // VI_INTF_GPIB ... VI_INTF_USB
    ViUInt16 board = 0;               // the number after the interface keyword (0 when absent)
    std::string resourceClass;        // "INSTR", "SOCKET", "INTFC", ... in capitals
    std::vector<std::string> fields;  // the address parts between board and class, defaults filled in
    // "<INTERFACE><board>::<fields>::<CLASS>": keywords in capitals, the
    // board spelled out, the class always present.
    std::string expandedName;
    // The alias the resources file gives it (src/resources_file.h), or empty.
    std::string alias;
};

// Parses `text` against the grammar; keywords are case-insensitive, the
// class may be left out where VISA allows it (it is then "INSTR"). False for
// a string that breaks the grammar.
bool ParseResourceName(std::string_view text, ResourceName* out);

}  // namespace instlink
