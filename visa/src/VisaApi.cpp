// The exported VISA functions: each finds its object, runs one operation under one protocol
// (no exception crosses the C boundary; the reason of a failure is kept for viStatusDesc).

#include "ApiCall.h"
#include "FailureReason.h"
#include "ObjectTable.h"
#include "ResourceManager.h"
#include "Session.h"
#include "Statuses.h"

#include <visa.h>

#include <cstdio>
#include <cstring>
#include <new>

using namespace qelvisa;

extern "C" {

QELVISA_EXPORT ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi)
{
    if (!vi) return VI_ERROR_INV_PARAMETER;
    // There is no object to look up yet, so this function catches exceptions itself; any of them
    // becomes VI_ERROR_ALLOC with a null handle.
    try {
        *vi = ObjectTable::instance().add(std::make_shared<ResourceManager>());
        return VI_SUCCESS;
    } catch (...) {
        *vi = VI_NULL;
        return VI_ERROR_ALLOC;
    }
}

QELVISA_EXPORT ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                                        ViPSession vi)
{
    if (!vi) return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    // `open` stores the new handle straight into *vi, which is already VI_NULL in case `sesn` is
    // not found.
    return call<ResourceManager>(sesn, [&](ResourceManager& rm) { return rm.open(name, mode, timeout, *vi); });
}

QELVISA_EXPORT ViStatus _VI_FUNC viClose(ViObject vi)
{
    if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
    try {
        // Removing the handle first makes a second viClose of it return VI_ERROR_INV_OBJECT, while
        // the local pointer keeps the object alive for the steps below. For an event, removal is
        // all there is to do.
        auto object = ObjectTable::instance().remove(vi);
        if (!object) return VI_ERROR_INV_OBJECT;
        if (auto rm = std::dynamic_pointer_cast<ResourceManager>(object)) rm->closeSessions();
        if (auto session = std::dynamic_pointer_cast<Session>(object)) {
            // Events handed out by viWaitOnEvent record the session's handle; without this they
            // would stay in the table after their session is gone.
            ObjectTable::instance().removeIf([vi](const Object& o) {
                auto e = dynamic_cast<const Event*>(&o);
                return e && e->session() == vi;
            });
            // Another thread may still hold the session, so the connection is ended here instead
            // of waiting for the last reference to go.
            session->close();
        }
        return VI_SUCCESS;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

QELVISA_EXPORT ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue)
{
    return call<Object>(vi, [&](Object& o) { return o.setAttribute(attrName, attrValue); });
}

QELVISA_EXPORT ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attrName, void _VI_PTR attrValue)
{
    // The pointer is untyped, so null is all that can be checked; the caller must supply a
    // variable of the attribute's own type.
    if (!attrValue) return VI_ERROR_USER_BUF;
    return call<Object>(vi, [&](Object& o) { return o.getAttribute(attrName, attrValue); });
}

// `desc` needs room for 256 characters. If `vi` names no object, the text is still given, just
// without a reason.
QELVISA_EXPORT ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar _VI_FAR desc[])
{
    if (!desc) return VI_ERROR_USER_BUF;
    const char* text = statusText(status);
    ViStatus result = VI_SUCCESS;
    std::string out;
    char generic[96];
    if (text) {
        out = text;
    } else {
        // The cast to 32 bits stops a negative status from being sign-extended where long has 64
        // bits: 0xBFFF0015 would otherwise print as 0xFFFFFFFFBFFF0015.
        std::snprintf(generic, sizeof generic, "Unknown status 0x%08lX.",
                      static_cast<unsigned long>(static_cast<ViUInt32>(status)));
        out = generic;
        result = VI_WARN_UNKNOWN_STATUS;
    }
    // The reason behind the last failure of this object with this status, when one is known.
    if (auto object = ObjectTable::instance().find(vi)) {
        std::string why = object->failureReason(status);
        // Errors are negative in VISA; success codes and warnings get no reason appended.
        if (!why.empty() && status < 0) out += " (" + why + ")";
    }
    // A long reason is cut: of 300 characters, 255 are copied and the terminator goes to
    // desc[255].
    std::size_t n = out.size() > 255 ? 255 : out.size();
    std::memcpy(desc, out.data(), n);
    desc[n] = '\0';
    return result;
}

QELVISA_EXPORT ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                                               ViEventFilter context)
{
    return call<Session>(vi, [&](Session& s) { return s.enableEvent(eventType, mechanism, context); });
}

QELVISA_EXPORT ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism)
{
    return call<Session>(vi, [&](Session& s) { return s.disableEvent(eventType, mechanism); });
}

QELVISA_EXPORT ViStatus _VI_FUNC viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism)
{
    return call<Session>(vi, [&](Session& s) { return s.discardEvents(eventType, mechanism); });
}

QELVISA_EXPORT ViStatus _VI_FUNC viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                               ViPEventType outEventType, ViPEvent outContext)
{
    if (outContext) *outContext = VI_NULL;
    return call<Session>(vi, [&](Session& s) {
        ViEventType received = 0;
        ViStatus status = s.waitOnEvent(inEventType, timeout, received);
        // On an error no event is created and outEventType is left untouched; a positive status
        // goes on and is returned along with the event.
        if (status < 0) return status;
        if (outEventType) *outEventType = received;
        // Without a place for the context, the event is closed at once, as VPP-4.3 says.
        if (outContext) *outContext = ObjectTable::instance().add(std::make_shared<Event>(received, vi));
        return status;
    });
}

QELVISA_EXPORT ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt)
{
    if (retCnt) *retCnt = 0;
    // A null buffer is accepted when the count is zero.
    if (!buf && cnt) return VI_ERROR_USER_BUF;
    // A long reply is read in many small calls that the session serves from its buffer; those
    // skip the forgetting of earlier reasons, which the session does once it asks the transport.
    return callIo(
        vi,
        [&](Session& s) {
            // A local count gives the session a valid reference even when retCnt is null. It is
            // copied out whatever the status, so a read that fails midway can still report its
            // bytes.
            ViUInt32 got = 0;
            ViStatus status = s.read(buf, cnt, got);
            if (retCnt) *retCnt = got;
            return status;
        },
        false);
}

QELVISA_EXPORT ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt)
{
    if (retCnt) *retCnt = 0;
    if (!buf && cnt) return VI_ERROR_USER_BUF;
    return callIo(vi, [&](Session& s) {
        ViUInt32 done = 0;
        // `allowEnd` keeps its default of true, so each viWrite counts as the end of a message.
        ViStatus status = s.write(buf, cnt, done);
        if (retCnt) *retCnt = done;
        return status;
    });
}

QELVISA_EXPORT ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol)
{
    return callIo(vi, [&](Session& s) { return s.assertTrigger(protocol); });
}

QELVISA_EXPORT ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status)
{
    // Checked before the call because the lambda dereferences the pointer to pass a reference.
    if (!status) return VI_ERROR_USER_BUF;
    return callIo(vi, [&](Session& s) { return s.readStatusByte(*status); });
}

QELVISA_EXPORT ViStatus _VI_FUNC viClear(ViSession vi)
{
    return callIo(vi, [&](Session& s) {
        // A device clear ends every message under way, those in the formatted-I/O buffers too.
        s.formattedIo().discardAll();
        // Runs after the formatted buffers are emptied, so their content is gone even if the clear
        // itself fails.
        return s.clear();
    });
}

} // extern "C"
