#include "framework/VisaSession.h"

#include <algorithm>
#include <cstring>

#include "framework/Failure.h"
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

namespace {

// Replies longer than one chunk grow in two steps: a first block small enough
// to come from the heap, then one block of the whole reply limit, whose pages
// are touched only as the reply fills them. Doubling would copy the reply and
// fault in fresh pages at every step, which dominated the cost of long replies.
constexpr std::size_t firstGrowthBlock = 64u * 1024u;

void makeRoom(std::string& text, std::size_t more)
{
    const std::size_t needed = text.size() + more;
    if (needed <= text.capacity()) {
        return;
    }
    if (needed <= VisaSession::readChunkSize) {
        text.reserve(needed);
    } else if (needed <= firstGrowthBlock) {
        text.reserve(firstGrowthBlock);
    } else {
        text.reserve(VisaSession::maxReplyBytes);
    }
}

}  // namespace

void VisaSession::read(std::string& reply)
{
    std::string accumulated;
    ViByte chunk[readChunkSize];
    ViStatus status;
    do {
        ViUInt32 count = 0;
        status = check(viRead(vi, chunk, readChunkSize, &count));
        const std::size_t received = std::min<std::size_t>(count, readChunkSize);
        // A NUL ends the text of its chunk; later chunks still count.
        const auto* nul = static_cast<const ViByte*>(std::memchr(chunk, '\0', received));
        const std::size_t length =
            nul == nullptr ? received : static_cast<std::size_t>(nul - chunk);
        const std::size_t kept = std::min(length, maxReplyBytes - accumulated.size());
        makeRoom(accumulated, kept);
        accumulated.append(reinterpret_cast<const char*>(chunk), kept);
    } while (status == VI_SUCCESS_MAX_CNT);
    reply = std::move(accumulated);
    if (!reply.empty() && reply.back() == '\n') {
        reply.pop_back();
    }
}

void VisaSession::write(const std::string& command)
{
    // The terminator goes on every command, even one that already ends in a
    // line feed, and an embedded NUL is written like any other byte.
    std::string message = command;
    message.push_back('\n');
    ViUInt32 written = 0;
    check(viWrite(vi, reinterpret_cast<ViConstBuf>(message.data()),
                  static_cast<ViUInt32>(message.size()), &written));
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

ViStatus VisaSession::waitOnEvent(ViEventType eventType, ViUInt32 timeout,
                                  ViPEventType receivedType, ViPEvent context)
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

}  // namespace qel900
