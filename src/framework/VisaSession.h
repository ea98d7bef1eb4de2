#ifndef QEL900_FRAMEWORK_VISA_SESSION_H
#define QEL900_FRAMEWORK_VISA_SESSION_H

#include <string>

#include <visa.h>

namespace qel900 {

class ReplyText;
class StatusRecorder;

// The driver object's one VISA instrument session and its only road to the
// VISA library. Every status goes through check(), except that of waitOnEvent.
class VisaSession {
public:
    // Replies are read in pieces of this size.
    static constexpr ViUInt32 readChunkSize = 256;
    // A reply is kept up to this many bytes; the rest of a longer one is read
    // and dropped, so an instrument cannot make the driver allocate without end.
    static constexpr std::size_t maxReplyBytes = 1u << 20;

    VisaSession() = default;
    VisaSession(const VisaSession&) = delete;
    VisaSession& operator=(const VisaSession&) = delete;

    void setRecorder(StatusRecorder* r) { recorder = r; }
    ViStatus check(ViStatus s);

    void open(ViConstRsrc resourceName);
    void close();
    // Closes whatever open() opened, ignoring the statuses, so that a failed
    // initialization leaves no VISA session behind and keeps its own status.
    void closeAfterFailure() noexcept;
    void clear();
    // Reads one reply in pieces of readChunkSize. A NUL ends the text of its
    // piece (later pieces still count), the text is kept up to maxReplyBytes
    // and the rest read and dropped, and one final line feed is removed.
    void read(std::string& reply);
    // The same, into text that may live in the caller's buffer.
    void read(ReplyText& text);
    void write(const std::string& command);
    void getAttribute(ViAttr attribute, void* result);
    void setAttribute(ViAttr attribute, ViAttrState value);
    void enableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context);
    void disableEvent(ViEventType eventType, ViUInt16 mechanism);
    ViStatus waitOnEvent(ViEventType eventType, ViUInt32 timeout, ViPEventType receivedType, ViPEvent context);
    void statusDesc(ViStatus status, std::string& description);

    StatusRecorder* recorder = nullptr;
    ViSession vi = VI_NULL;
    // Kept so that close() and a failed initialization release it too.
    ViSession resourceManager = VI_NULL;
};

} // namespace qel900

#endif
