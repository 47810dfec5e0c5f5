/*
 * Holds one session's values for the rows of kSocketAttributes, one atomic slot per row in table
 * order. The constructor seeds each slot with its row's default. Every call finds the row by
 * scanning the table, and a miss comes back as kSocketAttributeCount. Get and Set answer a miss
 * with false, so the caller can try other attributes. Value and Store skip the read-only and range
 * checks.
 */
#include "src/attributes.h"

namespace instlink {
namespace {

// The row of `attribute`, or kSocketAttributeCount.
std::size_t IndexOf(ViAttr attribute) {
    for (std::size_t i = 0; i < kSocketAttributeCount; ++i)
        if (kSocketAttributes[i].attribute == attribute) return i;
    return kSocketAttributeCount;
}

bool Accepts(const AttributeRow& row, ViAttrState value) {
    // A choices row takes only values whose bit is set. Values of 64 or more are refused before
    // Choice shifts, because shifting a 64-bit one that far is undefined.
    if (row.choices != 0) return value < 64 && (row.choices & Choice(value)) != 0;
    // Both ends count: a Boolean row (0..1) takes 0 and 1 and refuses 2.
    return value >= row.minimum && value <= row.maximum;
}

}  // namespace

AttributeStore::AttributeStore() {
    for (std::size_t i = 0; i < kSocketAttributeCount; ++i) m_values[i] = kSocketAttributes[i].defaultValue;
}

bool AttributeStore::Get(ViAttr attribute, void* value, ViStatus* status) const {
    const std::size_t i = IndexOf(attribute);
    if (i == kSocketAttributeCount) return false;
    // A known attribute with a null buffer still returns true, so the caller reports the error
    // instead of looking further.
    if (!value) {
        *status = VI_ERROR_USER_BUF;
        return true;
    }
    const ViAttrState v = m_values[i].load();
    // The slot is narrowed to the row's width, so the caller's buffer must be that type: a U16 row
    // writes two bytes.
    switch (kSocketAttributes[i].width) {
        case AttributeWidth::Boolean:
            *static_cast<ViBoolean*>(value) = v ? VI_TRUE : VI_FALSE;
            break;
        case AttributeWidth::U16:
            *static_cast<ViUInt16*>(value) = static_cast<ViUInt16>(v);
            break;
        case AttributeWidth::U32:
            *static_cast<ViUInt32*>(value) = static_cast<ViUInt32>(v);
            break;
        case AttributeWidth::U64:
            *static_cast<ViUInt64*>(value) = v;
            break;
    }
    *status = VI_SUCCESS;
    return true;
}

bool AttributeStore::Set(ViAttr attribute, ViAttrState value, ViStatus* status) {
    const std::size_t i = IndexOf(attribute);
    if (i == kSocketAttributeCount) return false;
    const AttributeRow& row = kSocketAttributes[i];
    // Read-only is checked first, so a read-only row refuses even a value in range.
    if (row.readOnly) {
        *status = VI_ERROR_ATTR_READONLY;
    } else if (!Accepts(row, value)) {
        *status = VI_ERROR_NSUP_ATTR_STATE;
    } else {
        m_values[i] = value;
        *status = VI_SUCCESS;
    }
    return true;
}

ViAttrState AttributeStore::Value(ViAttr attribute) const {
    const std::size_t i = IndexOf(attribute);
    // An attribute outside the table reads as 0.
    return i == kSocketAttributeCount ? 0 : m_values[i].load();
}

void AttributeStore::Store(ViAttr attribute, ViAttrState value) {
    const std::size_t i = IndexOf(attribute);
    // An attribute outside the table is dropped silently.
    if (i != kSocketAttributeCount) m_values[i] = value;
}

}  // namespace instlink
