/*
 * Answers the attributes that VISA objects have in common and the one that events add, and keeps
 * the reason for the latest failure. Event handles its own attribute first and passes the rest to
 * Object, which returns VI_ERROR_NSUP_ATTR for what it does not know. User data is a single atomic
 * value, while the failure status and its text change together under a mutex.
 */
#include "Object.h"

#include "Attributes.h"

namespace qelvisa {

ViStatus Object::getAttribute(ViAttr attribute, void* value)
{
    if (attribute == VI_ATTR_USER_DATA_32) {
        storeAttribute(AttributeType::U32, userData_.load(), nullptr, value);
        return VI_SUCCESS;
    }
#if defined(_VISA_ENV_IS_64_BIT)
    if (attribute == VI_ATTR_USER_DATA_64) {
        storeAttribute(AttributeType::Wide, userData_.load(), nullptr, value);
        return VI_SUCCESS;
    }
#endif
    return VI_ERROR_NSUP_ATTR;
}

ViStatus Object::setAttribute(ViAttr attribute, ViAttrState value)
{
    if (attribute == VI_ATTR_USER_DATA_32) {
        // Both user data attributes share one value, so this cast also clears the upper half of a
        // 64-bit one: 0x100000005 is stored as 5.
        userData_ = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    }
#if defined(_VISA_ENV_IS_64_BIT)
    if (attribute == VI_ATTR_USER_DATA_64) {
        userData_ = value;
        return VI_SUCCESS;
    }
#endif
    return VI_ERROR_NSUP_ATTR;
}

void Object::rememberFailure(ViStatus status, std::string why)
{
    std::lock_guard<std::mutex> lock(failureMutex_);
    failureStatus_ = status;
    failureWhy_ = std::move(why);
}

std::string Object::failureReason(ViStatus status) const
{
    std::lock_guard<std::mutex> lock(failureMutex_);
    // Only the latest failure is kept. Asking about a different status gives an empty string, not
    // an unrelated reason.
    return status == failureStatus_ ? failureWhy_ : std::string();
}

ViStatus Event::getAttribute(ViAttr attribute, void* value)
{
    if (attribute == VI_ATTR_EVENT_TYPE) {
        storeAttribute(AttributeType::U32, type_, nullptr, value);
        return VI_SUCCESS;
    }
    return Object::getAttribute(attribute, value);
}

ViStatus Event::setAttribute(ViAttr attribute, ViAttrState value)
{
    if (attribute == VI_ATTR_EVENT_TYPE) return VI_ERROR_ATTR_READONLY;
    return Object::setAttribute(attribute, value);
}

} // namespace qelvisa
