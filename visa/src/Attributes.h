#pragma once
// The attributes of instrument sessions as data: type, access and owner of each, defined once.

#include <visa.h>

namespace qelvisa {

enum class AttributeType { U8, U16, U32, Boolean, Wide, Text };

struct AttributeInfo {
    ViAttr id;
    AttributeType type;
    bool readOnly;
    bool ownedByTransport; // answered by the transport; it says VI_ERROR_NSUP_ATTR where it does not apply
};

// Null for an attribute that no session of this library has.
const AttributeInfo* findAttribute(ViAttr id);

// Checks a value against its type: VI_SUCCESS or VI_ERROR_NSUP_ATTR_STATE.
ViStatus checkAttributeValue(const AttributeInfo& info, ViAttrState value);

// Stores a number or a text (at most 255 characters and a NUL) where the caller's pointer says,
// in the width of the attribute's type.
void storeAttribute(AttributeType type, ViAttrState number, const char* text, void* out);

} // namespace qelvisa
