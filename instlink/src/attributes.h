// The settable session attributes of a socket session that are plain values
// (a table row each: width, VISA default, what may be set), kept apart from
// the attributes with behaviour of their own (time-out, termination
// character), which the session answers itself.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "instlink/visa_types.h"

namespace instlink {

enum class AttributeWidth { Boolean, U16, U32, U64 };

struct AttributeRow {
    ViAttr attribute;
    AttributeWidth width;
    ViAttrState defaultValue;  // VISA's default
    ViAttrState minimum;       // accepted range, when `choices` is 0
    ViAttrState maximum;
    uint64_t choices;  // the accepted values as bits (1 << value), or 0 for the range
    bool readOnly;     // viSetAttribute answers VI_ERROR_ATTR_READONLY
};

inline constexpr uint64_t Choice(ViAttrState value) {
    return uint64_t{1} << value;
}

// Read buffer size (VI_ATTR_RD_BUF_SIZE) of a fresh session: the chunk a
// socket session receives into.
inline constexpr ViUInt32 kReadBufferBytes = 65536;
// Write buffer size (VI_ATTR_WR_BUF_SIZE): writes go out unbuffered; this is
// what viSetBuf last asked for.
inline constexpr ViUInt32 kWriteBufferBytes = 4096;
// VI_ATTR_RSRC_MANF_ID: the maker id of the library (0..0x3FFF).
inline constexpr ViUInt16 kManufacturerId = 0x3FF0;

// clang-format off
inline constexpr AttributeRow kSocketAttributes[] = {
    {.attribute = VI_ATTR_IO_PROT, .width = AttributeWidth::U16, .defaultValue = VI_PROT_NORMAL,
     .minimum = 0, .maximum = 0, .choices = Choice(VI_PROT_NORMAL) | Choice(VI_PROT_4882_STRS), .readOnly = false},
    {.attribute = VI_ATTR_TCPIP_NODELAY, .width = AttributeWidth::Boolean, .defaultValue = VI_TRUE,
     .minimum = VI_FALSE, .maximum = VI_TRUE, .choices = 0, .readOnly = false},
    {.attribute = VI_ATTR_TCPIP_KEEPALIVE, .width = AttributeWidth::Boolean, .defaultValue = VI_FALSE,
     .minimum = VI_FALSE, .maximum = VI_TRUE, .choices = 0, .readOnly = false},
    {.attribute = VI_ATTR_SEND_END_EN, .width = AttributeWidth::Boolean, .defaultValue = VI_TRUE,
     .minimum = VI_FALSE, .maximum = VI_TRUE, .choices = 0, .readOnly = false},
    {.attribute = VI_ATTR_SUPPRESS_END_EN, .width = AttributeWidth::Boolean, .defaultValue = VI_FALSE,
     .minimum = VI_FALSE, .maximum = VI_TRUE, .choices = 0, .readOnly = false},
    {.attribute = VI_ATTR_RD_BUF_SIZE, .width = AttributeWidth::U32, .defaultValue = kReadBufferBytes,
     .minimum = 0, .maximum = 0xFFFFFFFFu, .choices = 0, .readOnly = true},
    {.attribute = VI_ATTR_WR_BUF_SIZE, .width = AttributeWidth::U32, .defaultValue = kWriteBufferBytes,
     .minimum = 0, .maximum = 0xFFFFFFFFu, .choices = 0, .readOnly = true},
    {.attribute = VI_ATTR_RD_BUF_OPER_MODE, .width = AttributeWidth::U16, .defaultValue = VI_FLUSH_DISABLE,
     .minimum = 0, .maximum = 0, .choices = Choice(VI_FLUSH_ON_ACCESS) | Choice(VI_FLUSH_DISABLE), .readOnly = false},
    {.attribute = VI_ATTR_WR_BUF_OPER_MODE, .width = AttributeWidth::U16, .defaultValue = VI_FLUSH_WHEN_FULL,
     .minimum = 0, .maximum = 0, .choices = Choice(VI_FLUSH_ON_ACCESS) | Choice(VI_FLUSH_WHEN_FULL), .readOnly = false},
    {.attribute = VI_ATTR_FILE_APPEND_EN, .width = AttributeWidth::Boolean, .defaultValue = VI_FALSE,
     .minimum = VI_FALSE, .maximum = VI_TRUE, .choices = 0, .readOnly = false},
    {.attribute = VI_ATTR_USER_DATA_64, .width = AttributeWidth::U64, .defaultValue = 0,
     .minimum = 0, .maximum = ~ViAttrState{0}, .choices = 0, .readOnly = false},
    {.attribute = VI_ATTR_USER_DATA_32, .width = AttributeWidth::U32, .defaultValue = 0,
     .minimum = 0, .maximum = 0xFFFFFFFFu, .choices = 0, .readOnly = false},
    {.attribute = VI_ATTR_MAX_QUEUE_LENGTH, .width = AttributeWidth::U32, .defaultValue = 50,
     .minimum = 1, .maximum = 0xFFFFFFFFu, .choices = 0, .readOnly = false},
    {.attribute = VI_ATTR_RSRC_MANF_ID, .width = AttributeWidth::U16, .defaultValue = kManufacturerId,
     .minimum = 0, .maximum = 0x3FFF, .choices = 0, .readOnly = true},
    {.attribute = VI_ATTR_DMA_ALLOW_EN, .width = AttributeWidth::Boolean, .defaultValue = VI_FALSE,
     .minimum = VI_FALSE, .maximum = VI_TRUE, .choices = 0, .readOnly = false},
};
// clang-format on

inline constexpr std::size_t kSocketAttributeCount = std::size(kSocketAttributes);

// One session's values of kSocketAttributes; any thread may read or set.
class AttributeStore {
public:
    AttributeStore();
    // False when `attribute` is not in the table; else true with the status.
    bool Get(ViAttr attribute, void* value, ViStatus* status) const;
    bool Set(ViAttr attribute, ViAttrState value, ViStatus* status);
    // The value, read-only or not, as instlink itself keeps it (viSetBuf).
    ViAttrState Value(ViAttr attribute) const;
    void Store(ViAttr attribute, ViAttrState value);

private:
    std::array<std::atomic<ViAttrState>, kSocketAttributeCount> m_values;
};

}  // namespace instlink
