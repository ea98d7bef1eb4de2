#include "framework/VisaSession.h"

#include <algorithm>
#include <cstring>

#include "framework/Failure.h"
#include "framework/ReplyText.h"
#include "framework/StatusRecorder.h"

namespace qel900 {

ViStatus VisaSession::check(ViStatus s)
{
    // A full buffer only means that more of the reply follows: not a warning
    // for the caller, but the read loop needs to see it.
    recorder->record(s == VI_SUCCESS_MAX_CNT ? VI_SUCCESS : s);
    if (s < VI_SUCCESS) {
        fail(s);
    }
    return s;
}

void VisaSession::open(ViConstRsrc resourceName)
{
    ViSession manager = VI_NULL;
    check(viOpenDefaultRM(&manager));
    resourceManager = manager;
    ViSession instrument = VI_NULL;
    check(viOpen(resourceManager, resourceName, VI_NO_LOCK, 0, &instrument));
    vi = instrument;
}

void VisaSession::close()
{
    check(viClose(vi));
    vi = VI_NULL;
    // The instrument session is gone; a failure to release the manager leaves
    // the caller nothing to act on, so its status is not reported.
    if (resourceManager != VI_NULL) {
        viClose(resourceManager);
        resourceManager = VI_NULL;
    }
}

void VisaSession::closeAfterFailure() noexcept
{
    if (vi != VI_NULL) {
        viClose(vi);
        vi = VI_NULL;
    }
    if (resourceManager != VI_NULL) {
        viClose(resourceManager);
        resourceManager = VI_NULL;
    }
}

void VisaSession::clear()
{
    check(viClear(vi));
}

void VisaSession::read(ReplyText& text)
{
    ViByte chunk[readChunkSize];
    ViStatus status;
    do {
        char* place = text.room(readChunkSize);
        ViByte* into = place != nullptr ? reinterpret_cast<ViByte*>(place) : chunk;
        ViUInt32 count = 0;
        status = check(viRead(vi, into, readChunkSize, &count));
        const std::size_t received = std::min<std::size_t>(count, readChunkSize);
        // A NUL ends the text of its piece; later pieces still count.
        const auto* nul = static_cast<const ViByte*>(std::memchr(into, '\0', received));
        const std::size_t length = nul == nullptr ? received : static_cast<std::size_t>(nul - into);
        if (place != nullptr) {
            text.commit(length);
        } else {
            text.append(reinterpret_cast<const char*>(chunk), length);
        }
    } while (status == VI_SUCCESS_MAX_CNT);
    text.finish(maxReplyBytes);
}

void VisaSession::read(std::string& reply)
{
    ReplyText text(maxReplyBytes);
    read(text);
    reply = std::move(text.ownText());
}

void VisaSession::write(const std::string& command)
{
    // The terminator goes on every command, even one that already ends in a
    // line feed, and an embedded NUL is written like any other byte.
    std::string message = command;
    message.push_back('\n');
    ViUInt32 written = 0;
    check(viWrite(vi, reinterpret_cast<ViConstBuf>(message.data()), static_cast<ViUInt32>(message.size()), &written));
}

void VisaSession::getAttribute(ViAttr attribute, void* result)
{
    check(viGetAttribute(vi, attribute, result));
}

void VisaSession::setAttribute(ViAttr attribute, ViAttrState value)
{
    check(viSetAttribute(vi, attribute, value));
}

void VisaSession::enableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context)
{
    check(viEnableEvent(vi, eventType, mechanism, context));
}

void VisaSession::disableEvent(ViEventType eventType, ViUInt16 mechanism)
{
    check(viDisableEvent(vi, eventType, mechanism));
}

ViStatus VisaSession::waitOnEvent(ViEventType eventType, ViUInt32 timeout, ViPEventType receivedType, ViPEvent context)
{
    // Not recorded: error detection takes a timeout here as "no request".
    const ViStatus s = viWaitOnEvent(vi, eventType, timeout, receivedType, context);
    if (s < VI_SUCCESS) {
        fail(s);
    }
    return s;
}

void VisaSession::statusDesc(ViStatus status, std::string& description)
{
    ViChar text[256] = {};
    check(viStatusDesc(vi, status, text));
    text[sizeof text - 1] = '\0';
    description = text;
}

} // namespace qel900
