/*
 * Describes each session attribute in one constant table and handles values by the type found
 * there. A caller looks up the row by id, then uses its type to check a number before setting it
 * or to write a value out through an untyped pointer. The access and ownership flags are only data
 * here: neither the check nor the store looks at them, so callers must.
 */
#include "Attributes.h"

#include <cstring>

namespace qelvisa {

namespace {

using T = AttributeType;

// Columns are id, type, readOnly and ownedByTransport. VI_ATTR_TCPIP_PORT, for instance, is a
// 16-bit number that cannot be set and that the transport answers. The type fixes how many bytes
// storeAttribute writes, so a wrong one would overrun or half fill the caller's variable.
constexpr AttributeInfo table[] = {
    {VI_ATTR_RSRC_CLASS, T::Text, true, false},
    {VI_ATTR_RSRC_NAME, T::Text, true, false},
    {VI_ATTR_RSRC_IMPL_VERSION, T::U32, true, false},
    {VI_ATTR_RSRC_LOCK_STATE, T::U32, true, false},
    {VI_ATTR_RSRC_SPEC_VERSION, T::U32, true, false},
    {VI_ATTR_RSRC_MANF_NAME, T::Text, true, false},
    {VI_ATTR_RSRC_MANF_ID, T::U16, true, false},
    {VI_ATTR_INTF_TYPE, T::U16, true, false},
    {VI_ATTR_INTF_NUM, T::U16, true, false},
    {VI_ATTR_MAX_QUEUE_LENGTH, T::U32, false, false},
    {VI_ATTR_USER_DATA_32, T::U32, false, false},
#if defined(_VISA_ENV_IS_64_BIT)
    {VI_ATTR_USER_DATA_64, T::Wide, false, false},
#endif
    {VI_ATTR_TMO_VALUE, T::U32, false, false},
    {VI_ATTR_TERMCHAR, T::U8, false, false},
    {VI_ATTR_TERMCHAR_EN, T::Boolean, false, false},
    {VI_ATTR_SEND_END_EN, T::Boolean, false, false},
    {VI_ATTR_SUPPRESS_END_EN, T::Boolean, false, false},
    {VI_ATTR_IO_PROT, T::U16, false, false},
    {VI_ATTR_TCPIP_ADDR, T::Text, true, true},
    {VI_ATTR_TCPIP_HOSTNAME, T::Text, true, true},
    {VI_ATTR_TCPIP_PORT, T::U16, true, true},
    {VI_ATTR_TCPIP_DEVICE_NAME, T::Text, true, true},
    {VI_ATTR_TCPIP_NODELAY, T::Boolean, false, true},
    {VI_ATTR_TCPIP_KEEPALIVE, T::Boolean, false, true},
    {VI_ATTR_TCPIP_IS_HISLIP, T::Boolean, true, true},
    {VI_ATTR_TCPIP_HISLIP_VERSION, T::U32, true, true},
    {VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, T::Boolean, false, true},
    {VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, T::U32, false, true},
    {VI_ATTR_ASRL_BAUD, T::U32, false, true},
    {VI_ATTR_ASRL_DATA_BITS, T::U16, false, true},
    {VI_ATTR_ASRL_PARITY, T::U16, false, true},
    {VI_ATTR_ASRL_STOP_BITS, T::U16, false, true},
    {VI_ATTR_ASRL_FLOW_CNTRL, T::U16, false, true},
    {VI_ATTR_ASRL_END_IN, T::U16, false, true},
    {VI_ATTR_ASRL_END_OUT, T::U16, false, true},
};

} // namespace

// The result points into the constant table, so it stays valid and needs no release.
const AttributeInfo* findAttribute(ViAttr id)
{
    for (const auto& a : table)
        if (a.id == id) return &a;
    return nullptr;
}

// Stops a value that storeAttribute would later cut: for U8, 255 passes and 256 is refused. A Text
// attribute is always refused, as a number cannot stand for it.
ViStatus checkAttributeValue(const AttributeInfo& info, ViAttrState value)
{
    switch (info.type) {
    case T::U8: return value <= 0xFF ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case T::U16: return value <= 0xFFFF ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case T::U32: return value <= 0xFFFFFFFFu ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case T::Boolean: return value == VI_TRUE || value == VI_FALSE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case T::Wide: return VI_SUCCESS;
    case T::Text: break;
    }
    return VI_ERROR_NSUP_ATTR_STATE;
}

// `out` must point to a variable of the type's width, or to 256 bytes for Text. `text` is read
// only for Text and must not be null then. The copies use memcpy, so `out` needs no particular
// alignment.
void storeAttribute(AttributeType type, ViAttrState number, const char* text, void* out)
{
    switch (type) {
    case T::U8: {
        ViUInt8 v = static_cast<ViUInt8>(number);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case T::U16:
    // A ViBoolean is 16 bits wide, hence the shared case with U16.
    case T::Boolean: {
        ViUInt16 v = static_cast<ViUInt16>(number);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case T::U32: {
        ViUInt32 v = static_cast<ViUInt32>(number);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case T::Wide: std::memcpy(out, &number, sizeof number); break;
    case T::Text: {
        std::size_t n = std::strlen(text);
        // A text of 300 characters is cut to 255, and the NUL goes to index 255, the last of 256
        // bytes.
        if (n > 255) n = 255;
        std::memcpy(out, text, n);
        static_cast<char*>(out)[n] = '\0';
        break;
    }
    }
}

} // namespace qelvisa
