/*
 * Matches a resource string against a table of the forms VISA's grammar allows and builds its
 * canonical expanded name. ParseResourceName splits the string at "::", tries the forms of kForms
 * in table order against the head's keyword and board, decides whether the last part is a class,
 * and lets Fits check the address parts against the form's Field kinds and fill a default. The
 * first form that fits wins. The table is constant and nothing is kept between calls.
 */
#include "src/resource_name.h"

#include <cctype>
#include <charconv>

namespace instlink {
namespace {

// What one address part of a name may hold.
enum class Field {
    Host,           // a host name or address: not empty, no blanks
    Text,           // a LAN device name, a serial number, a PXI address: not empty, no blanks
    Port,           // 1..65535
    GpibPrimary,    // 0..30
    GpibSecondary,  // 0..30
    VxiAddress,     // a VXI logical address, 0..255
    UsbId,          // a manufacturer id or model code, decimal or 0x-hex, 0..0xFFFF
    UsbInterface,   // 0..255
};

// One form of the grammar: "<keyword>[board]::<fields>[::<class>]".
struct Form {
    const char* keyword;
    ViUInt16 interfaceType;
    const char* resourceClass;
    bool classOptional;  // the class may be left out (it is then this form's)
    // The number of address parts a name may give, not counting the head or the class; fields
    // holds one kind per part up to maxFields.
    int minFields;
    int maxFields;
    Field fields[4];
    const char* lastFieldDefault;  // filled in when only minFields are given, or null
};

// Longer keywords first ("GPIB-VXI" before "GPIB").
// clang-format off
constexpr Form kForms[] = {
    {.keyword = "GPIB-VXI", .interfaceType = VI_INTF_GPIB_VXI, .resourceClass = "INSTR", .classOptional = true,
     .minFields = 1, .maxFields = 1, .fields = {Field::VxiAddress}, .lastFieldDefault = nullptr},
    {.keyword = "GPIB-VXI", .interfaceType = VI_INTF_GPIB_VXI, .resourceClass = "MEMACC", .classOptional = false,
     .minFields = 0, .maxFields = 0, .fields = {}, .lastFieldDefault = nullptr},
    {.keyword = "GPIB-VXI", .interfaceType = VI_INTF_GPIB_VXI, .resourceClass = "BACKPLANE", .classOptional = false,
     .minFields = 0, .maxFields = 1, .fields = {Field::VxiAddress}, .lastFieldDefault = nullptr},
    {.keyword = "GPIB", .interfaceType = VI_INTF_GPIB, .resourceClass = "INSTR", .classOptional = true,
     .minFields = 1, .maxFields = 2, .fields = {Field::GpibPrimary, Field::GpibSecondary}, .lastFieldDefault = nullptr},
    {.keyword = "GPIB", .interfaceType = VI_INTF_GPIB, .resourceClass = "INTFC", .classOptional = false,
     .minFields = 0, .maxFields = 0, .fields = {}, .lastFieldDefault = nullptr},
    {.keyword = "GPIB", .interfaceType = VI_INTF_GPIB, .resourceClass = "SERVANT", .classOptional = false,
     .minFields = 0, .maxFields = 0, .fields = {}, .lastFieldDefault = nullptr},
    {.keyword = "VXI", .interfaceType = VI_INTF_VXI, .resourceClass = "INSTR", .classOptional = true,
     .minFields = 1, .maxFields = 1, .fields = {Field::VxiAddress}, .lastFieldDefault = nullptr},
    {.keyword = "VXI", .interfaceType = VI_INTF_VXI, .resourceClass = "MEMACC", .classOptional = false,
     .minFields = 0, .maxFields = 0, .fields = {}, .lastFieldDefault = nullptr},
    {.keyword = "VXI", .interfaceType = VI_INTF_VXI, .resourceClass = "BACKPLANE", .classOptional = false,
     .minFields = 0, .maxFields = 1, .fields = {Field::VxiAddress}, .lastFieldDefault = nullptr},
    {.keyword = "VXI", .interfaceType = VI_INTF_VXI, .resourceClass = "SERVANT", .classOptional = false,
     .minFields = 0, .maxFields = 0, .fields = {}, .lastFieldDefault = nullptr},
    {.keyword = "ASRL", .interfaceType = VI_INTF_ASRL, .resourceClass = "INSTR", .classOptional = true,
     .minFields = 0, .maxFields = 0, .fields = {}, .lastFieldDefault = nullptr},
    {.keyword = "PXI", .interfaceType = VI_INTF_PXI, .resourceClass = "INSTR", .classOptional = true,
     .minFields = 1, .maxFields = 3, .fields = {Field::Text, Field::Text, Field::Text}, .lastFieldDefault = nullptr},
    {.keyword = "PXI", .interfaceType = VI_INTF_PXI, .resourceClass = "MEMACC", .classOptional = false,
     .minFields = 0, .maxFields = 0, .fields = {}, .lastFieldDefault = nullptr},
    {.keyword = "PXI", .interfaceType = VI_INTF_PXI, .resourceClass = "BACKPLANE", .classOptional = false,
     .minFields = 1, .maxFields = 1, .fields = {Field::Text}, .lastFieldDefault = nullptr},
    // The LAN device name defaults to "inst0".
    {.keyword = "TCPIP", .interfaceType = VI_INTF_TCPIP, .resourceClass = "INSTR", .classOptional = true,
     .minFields = 1, .maxFields = 2, .fields = {Field::Host, Field::Text}, .lastFieldDefault = "inst0"},
    {.keyword = "TCPIP", .interfaceType = VI_INTF_TCPIP, .resourceClass = "SOCKET", .classOptional = false,
     .minFields = 2, .maxFields = 2, .fields = {Field::Host, Field::Port}, .lastFieldDefault = nullptr},
    {.keyword = "USB", .interfaceType = VI_INTF_USB, .resourceClass = "INSTR", .classOptional = true,
     .minFields = 3, .maxFields = 4, .fields = {Field::UsbId, Field::UsbId, Field::Text, Field::UsbInterface},
     .lastFieldDefault = nullptr},
    {.keyword = "USB", .interfaceType = VI_INTF_USB, .resourceClass = "RAW", .classOptional = false,
     .minFields = 3, .maxFields = 4, .fields = {Field::UsbId, Field::UsbId, Field::Text, Field::UsbInterface},
     .lastFieldDefault = nullptr},
};
// clang-format on

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool InRange(std::string_view text, unsigned long maximum, unsigned long minimum = 0) {
    unsigned long value = 0;
    int base = 10;
    // A "0x" or "0X" prefix switches to base 16 only with at least one digit after it: "0x" alone
    // stays decimal and fails on the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be consumed and the value lie in [minimum, maximum]; from_chars into an
    // unsigned long accepts no sign and reports overflow, so "-1" and an overlong number both
    // fail.
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && value >= minimum && value <= maximum;
}

bool IsDecimal(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool Valid(Field field, std::string_view text) {
    switch (field) {
        case Field::Host:
        case Field::Text:
            if (text.empty()) return false;
            for (char c : text)
                if (std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == '\0') return false;
            return true;
        case Field::Port:
            // Ports and the GPIB, VXI and interface numbers must pass IsDecimal first, which keeps
            // out the hex InRange would accept; only a USB id may be written as "0x0957".
            return IsDecimal(text) && InRange(text, 65535, 1);
        case Field::GpibPrimary:
        case Field::GpibSecondary:
            return IsDecimal(text) && InRange(text, 30);
        case Field::VxiAddress:
            return IsDecimal(text) && InRange(text, 255);
        case Field::UsbId:
            return InRange(text, 0xFFFF);
        case Field::UsbInterface:
            return IsDecimal(text) && InRange(text, 255);
    }
    return false;
}

// Empty parts are kept and the result always has at least one element (an empty text gives one
// empty part), which lets ParseResourceName read parts.front() unchecked.
std::vector<std::string_view> SplitParts(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t sep = text.find("::", start);
        parts.push_back(text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos) break;
        start = sep + 2;
    }
    return parts;
}

// The form `parts` (the head already matched `form.keyword`) fits, with the
// class given (`classGiven`) or left out.
bool Fits(const Form& form, const std::vector<std::string_view>& parts, bool classGiven, ResourceName* out) {
    // parts[0] is the keyword with board, and a given class takes the last part: "GPIB0::5::INSTR"
    // has 3 parts, so given = 3 - 1 - 1 = 1.
    const int given = static_cast<int>(parts.size()) - 1 - (classGiven ? 1 : 0);
    if (given < form.minFields || given > form.maxFields) return false;
    std::vector<std::string> fields;
    for (int i = 0; i < given; ++i) {
        // Part i+1 is checked against the form's i-th field kind; one failing part rejects this
        // form and the caller tries the next.
        if (!Valid(form.fields[i], parts[static_cast<std::size_t>(i) + 1])) return false;
        fields.emplace_back(parts[static_cast<std::size_t>(i) + 1]);
    }
    if (form.lastFieldDefault && given < form.maxFields) fields.emplace_back(form.lastFieldDefault);
    out->interfaceType = form.interfaceType;
    out->resourceClass = form.resourceClass;
    out->fields = std::move(fields);
    return true;
}

// The last part names a class of `keyword`'s interface: it is then the class,
// never an address part.
bool IsClassOf(std::string_view keyword, std::string_view part) {
    // Any form with this keyword counts, not just the one being tried: in "TCPIP::h::SOCKET" the
    // last part is taken as the class, so the INSTR form rejects it for the class mismatch and the
    // SOCKET form for having one address part instead of two.
    for (const Form& form : kForms)
        if (keyword == form.keyword && EqualsNoCase(part, form.resourceClass)) return true;
    return false;
}

}  // namespace

bool ParseResourceName(std::string_view text, ResourceName* out) {
    const std::vector<std::string_view> parts = SplitParts(text);
    const std::string_view head = parts.front();
    for (const Form& form : kForms) {
        const std::string_view keyword = form.keyword;
        if (head.size() < keyword.size() || !EqualsNoCase(head.substr(0, keyword.size()), keyword)) continue;
        const std::string_view boardText = head.substr(keyword.size());
        // A non-decimal rest means the keyword is only a prefix of another, as "GPIB" is of
        // "GPIB-VXI0", so the loop moves on rather than failing.
        if (!boardText.empty() && !(IsDecimal(boardText) && InRange(boardText, 65535))) continue;
        ResourceName name;
        const bool classGiven = parts.size() > 1 && IsClassOf(keyword, parts.back());
        // With a class given it must be this form's; without one only forms whose class may be
        // left out apply, so "GPIB0::5" resolves to INSTR while INTFC, SERVANT and the other fixed
        // classes are reached only when spelled out.
        if (classGiven ? !EqualsNoCase(parts.back(), form.resourceClass) : !form.classOptional) continue;
        if (!Fits(form, parts, classGiven, &name)) continue;
        // The board text was already checked decimal and at most 65535, so stoul cannot throw here
        // and the cast keeps its value.
        name.board = boardText.empty() ? 0 : static_cast<ViUInt16>(std::stoul(std::string(boardText)));
        name.expandedName = std::string(form.keyword) + std::to_string(name.board);
        for (const std::string& field : name.fields) name.expandedName += "::" + field;
        // The class comes from the table in capitals, so "gpib::5::instr" expands to
        // "GPIB0::5::INSTR"; address parts keep the spelling given.
        name.expandedName += "::" + name.resourceClass;
        *out = std::move(name);
        return true;
    }
    return false;
}

}  // namespace instlink
