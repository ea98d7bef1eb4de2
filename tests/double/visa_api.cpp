// The VISA C functions of the test double. Each one locks the state, logs
// the call with its arguments and answers from the script, the injections
// and the session table.
#include "double_state.h"

#include <algorithm>
#include <cstring>

using namespace visa_double;

namespace {

// Published defaults of a new instrument session.
constexpr ViUInt32 defaultTimeout = 2000;

// Tells which attribute holds a full pointer. The others are stored and returned as 32 bits; in a
// build without 64-bit VISA that goes for all of them.
bool pointerWide(ViAttr attr)
{
#if defined(_VISA_ENV_IS_64_BIT)
    return attr == VI_ATTR_USER_DATA_64;
#else
    (void)attr;
    return false;
#endif
}

// Needs the mutex held. Adding the entry leaves pointers to other sessions valid, because map
// entries do not move.
ViSession openSession(State& s, bool resourceManager, ViSession owner, const char* resource)
{
    ViSession handle = s.nextHandle++;
    Session& session = s.sessions[handle];
    session.resourceManager = resourceManager;
    session.owner = owner;
    // A resource manager gets no attributes, so reading one from it gives VI_ERROR_NSUP_ATTR until
    // a value is set.
    if (!resourceManager) {
        session.resource = resource != nullptr ? resource : "";
        session.attributes[VI_ATTR_TMO_VALUE] = defaultTimeout;
        session.attributes[VI_ATTR_TERMCHAR] = 0x0A;
        session.attributes[VI_ATTR_TERMCHAR_EN] = VI_FALSE;
        session.attributes[VI_ATTR_USER_DATA_32] = 0;
        session.attributes[VI_ATTR_USER_DATA_64] = 0;
        s.lastInstrument = handle;
    }
    return handle;
}

Call startCall(Fn fn, ViObject vi)
{
    Call call;
    call.fn = fn;
    call.vi = vi;
    return call;
}

} // namespace

extern "C" {

ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::OpenDefaultRM, 0);
    call.nullPointer = vi == nullptr;
    // Asked before the pointer is checked, so even a call with a null pointer counts towards an
    // injection.
    call.status = s.injected(Fn::OpenDefaultRM);
    if (vi == nullptr) {
        call.status = VI_ERROR_INV_PARAMETER;
    } else if (call.status < VI_SUCCESS) {
        *vi = VI_NULL;
    } else {
        *vi = openSession(s, true, 0, nullptr);
        // The call came in without a session, so the log shows the new handle instead.
        call.vi = *vi;
    }
    return s.finish(call);
}

ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::Open, sesn);
    call.text = name != nullptr ? name : "";
    call.number = mode;
    call.value = timeout;
    call.nullPointer = vi == nullptr;
    Session* rm = s.find(sesn);
    if (rm == nullptr || !rm->resourceManager) {
        call.status = VI_ERROR_INV_OBJECT;
    } else if (name == nullptr || vi == nullptr) {
        call.status = VI_ERROR_INV_PARAMETER;
    } else {
        // Reached when session and arguments are valid, so a rejected open uses up no injection.
        // An injected success code or warning still opens the session.
        call.status = s.injected(Fn::Open);
        if (call.status < VI_SUCCESS)
            *vi = VI_NULL;
        else
            *vi = openSession(s, false, sesn, name);
    }
    return s.finish(call);
}

ViStatus _VI_FUNC viClose(ViObject vi)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::Close, vi);
    Session* session = s.find(vi);
    if (session == nullptr) {
        call.status = VI_ERROR_INV_OBJECT;
        return s.finish(call);
    }
    call.status = s.injected(Fn::Close);
    // An injected failure leaves the session open, so the caller can close it again.
    if (call.status < VI_SUCCESS) return s.finish(call);
    // Closing a resource manager closes every session it opened.
    if (session->resourceManager) {
        // The manager itself is passed over here and erased after the loop. If 0x1001 opened
        // 0x1002 and 0x1003, those two go first and 0x1001 last. erase() returns the next
        // position, because the old iterator is no longer valid.
        for (auto it = s.sessions.begin(); it != s.sessions.end();) {
            if (!it->second.resourceManager && it->second.owner == vi)
                it = s.sessions.erase(it);
            else
                ++it;
        }
    }
    s.sessions.erase(vi);
    return s.finish(call);
}

ViStatus _VI_FUNC viClear(ViSession vi)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::Clear, vi);
    // An unknown session does not count towards an injection. The script and the waiting answers
    // of a responder are left as they are.
    call.status = s.find(vi) == nullptr ? VI_ERROR_INV_OBJECT : s.injected(Fn::Clear);
    return s.finish(call);
}

// With a responder set, the bytes go to it and the script is not touched. Otherwise the head of
// the script has to be a write, and the bytes are compared with it.
ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::Write, vi);
    call.number = cnt;
    // Cleared first, so that the error returns below report no bytes written.
    if (retCnt != nullptr) *retCnt = 0;
    if (s.find(vi) == nullptr) {
        call.status = VI_ERROR_INV_OBJECT;
        return s.finish(call);
    }
    if (buf == nullptr && cnt > 0) {
        call.status = VI_ERROR_INV_PARAMETER;
        return s.finish(call);
    }
    // Taking the length from cnt keeps NUL bytes inside the data.
    call.text.assign(reinterpret_cast<const char*>(buf), cnt);
    if (s.responder) {
        std::string answer = s.responder(vi, call.text);
        // An empty answer means that the instrument stays silent. The answer is queued before
        // injections are looked at, so it can be read even if this write is made to fail.
        if (!answer.empty()) s.find(vi)->answers.push_back(answer);
        call.status = s.injected(Fn::Write);
        if (call.status >= VI_SUCCESS && retCnt != nullptr) *retCnt = cnt;
        return s.finish(call);
    }
    if (s.script.empty() || s.script.front().kind != Step::Write) {
        // The step at the head is not consumed, so the script can still go on with it. The number
        // is one past the steps done: after two, this is step 3.
        s.mismatches.push_back("step " + std::to_string(s.stepNumber + 1) + ": unexpected write \"" +
                               escape(call.text) + "\"; expected " +
                               (s.script.empty() ? std::string("nothing more") : describe(s.script.front())));
        call.status = VI_ERROR_IO;
        return s.finish(call);
    }
    // A copy, because the pop destroys the original while its bytes and status are still needed.
    Step step = s.script.front();
    s.script.pop_front();
    ++s.stepNumber;
    // A wrong write uses up its step all the same, so one mistake does not shift the steps after
    // it. The caller gets the scripted status; the mismatch shows in problems().
    if (step.bytes != call.text) {
        // Offset of the first byte that differs, or the length of the shorter text if it is a
        // prefix of the other: "ABC" against "ABCD" gives 3.
        std::size_t at = 0;
        while (at < step.bytes.size() && at < call.text.size() && step.bytes[at] == call.text[at]) ++at;
        s.mismatches.push_back("step " + std::to_string(s.stepNumber) + ": wrong write\n" + "  expected \"" +
                               escape(step.bytes) + "\"\n" + "  actual   \"" + escape(call.text) + "\"\n" +
                               "  first difference at byte " + std::to_string(at));
    }
    // Comes before the status is chosen, so a request scripted behind this write arrives even if
    // the write is made to fail.
    s.advance();
    ViStatus extra = s.injected(Fn::Write);
    // An injected status takes the place of the scripted one, even where the script holds an
    // error.
    call.status = extra != VI_SUCCESS ? extra : step.status;
    if (call.status >= VI_SUCCESS && retCnt != nullptr) *retCnt = cnt;
    return s.finish(call);
}

// Delivers at most cnt bytes, from the answers of a responder or from the read step at the head of
// the script. What does not fit stays where it is for the next read.
ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::Read, vi);
    call.number = cnt;
    if (retCnt != nullptr) *retCnt = 0;
    if (s.find(vi) == nullptr) {
        call.status = VI_ERROR_INV_OBJECT;
        return s.finish(call);
    }
    if (buf == nullptr) {
        call.status = VI_ERROR_INV_PARAMETER;
        return s.finish(call);
    }
    ViStatus extra = s.injected(Fn::Read);
    // An injected error returns before any data is taken, so the next read still finds it all.
    if (extra < VI_SUCCESS) {
        call.status = extra;
        return s.finish(call);
    }
    if (s.responder) {
        std::deque<std::string>& answers = s.find(vi)->answers;
        if (answers.empty()) {
            call.status = VI_ERROR_TMO;
            return s.finish(call);
        }
        std::string& answer = answers.front();
        // An answer "12.5\n" read with cnt 3 gives "12." and VI_SUCCESS_MAX_CNT, then "5\n" and
        // VI_SUCCESS. An answer that just fits ends with VI_SUCCESS.
        call.text = answer.substr(0, cnt);
        answer.erase(0, call.text.size());
        call.status = answer.empty() ? VI_SUCCESS : VI_SUCCESS_MAX_CNT;
        // The pop destroys what the reference answer names, so the copy to the caller uses
        // call.text.
        if (answer.empty()) answers.pop_front();
        std::memcpy(buf, call.text.data(), call.text.size());
        if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(call.text.size());
        return s.finish(call);
    }
    if (s.script.empty() || s.script.front().kind != Step::Read) {
        s.mismatches.push_back("step " + std::to_string(s.stepNumber + 1) + ": unexpected read; expected " +
                               (s.script.empty() ? std::string("nothing more") : describe(s.script.front())));
        // An instrument with nothing to say lets the read time out.
        call.status = VI_ERROR_TMO;
        return s.finish(call);
    }
    // References, so that cutting a piece below changes the script itself. The front piece exists
    // because expectRead() stores at least one and a step is popped along with its last.
    Step& step = s.script.front();
    Piece& piece = step.pieces.front();
    // A piece of exactly cnt bytes counts as fitting and returns its own status.
    if (piece.bytes.size() > cnt) {
        call.text = piece.bytes.substr(0, cnt);
        piece.bytes.erase(0, cnt);
        call.status = VI_SUCCESS_MAX_CNT;
    } else {
        call.text = piece.bytes;
        call.status = piece.status;
        // Text and status have to be copied before this, since the pop ends the life of piece.
        step.pieces.pop_front();
        // The step is counted with its last piece, so a read scripted in three pieces is still one
        // step.
        if (step.pieces.empty()) {
            s.script.pop_front();
            ++s.stepNumber;
            s.advance();
        }
    }
    std::memcpy(buf, call.text.data(), call.text.size());
    if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(call.text.size());
    // Errors returned earlier, so this is an injected success code or warning, and the data is
    // delivered with it.
    if (extra != VI_SUCCESS) call.status = extra;
    return s.finish(call);
}

ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attrName, void _VI_PTR attrValue)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::GetAttribute, vi);
    call.attr = attrName;
    call.nullPointer = attrValue == nullptr;
    Session* session = s.find(vi);
    if (session == nullptr) {
        call.status = VI_ERROR_INV_OBJECT;
        return s.finish(call);
    }
    call.status = s.injected(Fn::GetAttribute);
    if (call.status < VI_SUCCESS) return s.finish(call);
    // The attribute is looked up before the pointer is checked, so an unknown one gives
    // VI_ERROR_NSUP_ATTR even with a null pointer.
    auto it = session->attributes.find(attrName);
    if (it == session->attributes.end()) {
        call.status = VI_ERROR_NSUP_ATTR;
    } else if (attrValue == nullptr) {
        call.status = VI_ERROR_USER_BUF;
    } else {
        call.value = it->second;
        // The width written has to suit the caller's variable. Eight bytes for the timeout would
        // run past a ViUInt32, and four for a 64-bit pointer would leave half of it unset.
        if (pointerWide(attrName)) {
            ViAttrState wide = it->second;
            std::memcpy(attrValue, &wide, sizeof wide);
        } else {
            ViUInt32 narrow = static_cast<ViUInt32>(it->second);
            std::memcpy(attrValue, &narrow, sizeof narrow);
        }
    }
    return s.finish(call);
}

ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::SetAttribute, vi);
    call.attr = attrName;
    call.value = attrValue;
    Session* session = s.find(vi);
    if (session == nullptr) {
        call.status = VI_ERROR_INV_OBJECT;
        return s.finish(call);
    }
    call.status = s.injected(Fn::SetAttribute);
    // After an injected failure the old value stays, though the log holds the one that was asked
    // for.
    if (call.status < VI_SUCCESS) return s.finish(call);
    // Attributes not known so far are accepted and can be read back afterwards. Except for the
    // pointer-wide one the upper half is dropped, so 0x100000001 is stored as 1.
    session->attributes[attrName] = pointerWide(attrName) ? attrValue : static_cast<ViUInt32>(attrValue);
    return s.finish(call);
}

// Arguments are checked before injections, so a rejected call leaves an injection pending for the
// next valid one.
ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::EnableEvent, vi);
    call.attr = eventType;
    call.number = mechanism;
    call.value = context;
    Session* session = s.find(vi);
    if (session == nullptr) {
        call.status = VI_ERROR_INV_OBJECT;
    } else if (eventType != VI_EVENT_SERVICE_REQ) {
        call.status = VI_ERROR_INV_EVENT;
    } else if (mechanism != VI_QUEUE) {
        call.status = VI_ERROR_INV_MECH;
    } else {
        call.status = s.injected(Fn::EnableEvent);
        if (call.status >= VI_SUCCESS) {
            // Reports that the event was enabled already, unless an injected code is to be
            // returned instead.
            if (session->serviceRequestsEnabled && call.status == VI_SUCCESS) call.status = VI_SUCCESS_EVENT_EN;
            session->serviceRequestsEnabled = true;
        }
    }
    return s.finish(call);
}

ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::DisableEvent, vi);
    call.attr = eventType;
    call.number = mechanism;
    Session* session = s.find(vi);
    if (session == nullptr) {
        call.status = VI_ERROR_INV_OBJECT;
    } else if (eventType != VI_EVENT_SERVICE_REQ && eventType != VI_ALL_ENABLED_EVENTS) {
        call.status = VI_ERROR_INV_EVENT;
    } else {
        call.status = s.injected(Fn::DisableEvent);
        if (call.status >= VI_SUCCESS) {
            if (!session->serviceRequestsEnabled && call.status == VI_SUCCESS) call.status = VI_SUCCESS_EVENT_DIS;
            // Requests already queued are kept. They cannot be waited for until the event is
            // enabled again, which does not clear them either.
            session->serviceRequestsEnabled = false;
        }
    }
    return s.finish(call);
}

// There is one queue for all sessions, so this empties it for the others too. The event need not
// be enabled, and its type and mechanism are logged without being checked.
ViStatus _VI_FUNC viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::DiscardEvents, vi);
    call.attr = eventType;
    call.number = mechanism;
    if (s.find(vi) == nullptr) {
        call.status = VI_ERROR_INV_OBJECT;
    } else {
        call.status = s.injected(Fn::DiscardEvents);
        if (call.status >= VI_SUCCESS) {
            // Has to look at the count before it is cleared, to tell an empty queue from one just
            // emptied.
            if (s.serviceRequests == 0 && call.status == VI_SUCCESS) call.status = VI_SUCCESS_QUEUE_EMPTY;
            s.serviceRequests = 0;
        }
    }
    return s.finish(call);
}

ViStatus _VI_FUNC viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout, ViPEventType outEventType,
                                ViPEvent outContext)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::WaitOnEvent, vi);
    call.attr = inEventType;
    call.number = timeout;
    call.nullPointer = outContext == nullptr;
    Session* session = s.find(vi);
    if (session == nullptr) {
        call.status = VI_ERROR_INV_OBJECT;
        return s.finish(call);
    }
    call.status = s.injected(Fn::WaitOnEvent);
    // Any injected status ends the wait here, success codes included, so the queue and the outputs
    // stay untouched.
    if (call.status != VI_SUCCESS) return s.finish(call);
    if (inEventType != VI_EVENT_SERVICE_REQ && inEventType != VI_ALL_ENABLED_EVENTS) {
        call.status = VI_ERROR_INV_EVENT;
    } else if (!session->serviceRequestsEnabled) {
        // Comes before the look at the queue, so a session that did not enable the event gets this
        // error even with requests waiting.
        call.status = VI_ERROR_NENABLED;
    } else if (s.serviceRequests == 0) {
        // The wait is not really made: the test would only grow slower.
        call.status = VI_ERROR_TMO;
    } else {
        // One wait takes one request, so three queued requests need three waits.
        --s.serviceRequests;
        if (outEventType != nullptr) *outEventType = VI_EVENT_SERVICE_REQ;
        // Drawn from the counter that numbers the sessions, so the context cannot be taken for one
        // of them. Without outContext no number is used.
        if (outContext != nullptr) *outContext = s.nextHandle++;
    }
    return s.finish(call);
}

ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar _VI_FAR desc[])
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::StatusDesc, vi);
    // Going through an unsigned type keeps a negative status from being sign-extended in a wider
    // value: 0xBFFF0015 stays as it is.
    call.value = static_cast<ViUInt32>(status);
    if (s.find(vi) == nullptr) {
        call.status = VI_ERROR_INV_OBJECT;
        return s.finish(call);
    }
    call.status = s.injected(Fn::StatusDesc);
    if (call.status < VI_SUCCESS) return s.finish(call);
    if (desc == nullptr) {
        call.status = VI_ERROR_USER_BUF;
        return s.finish(call);
    }
    bool known = false;
    std::string text = s.description(status, known);
    // The caller gets a text in either case; the warning tells that it is the fallback. An
    // injected code takes precedence over it.
    if (!known && call.status == VI_SUCCESS) call.status = VI_WARN_UNKNOWN_STATUS;
    // With the closing NUL up to 256 bytes are written, so desc must have room for that many.
    // Longer texts are cut, and the log keeps what was delivered.
    std::size_t length = std::min<std::size_t>(text.size(), 255);
    std::memcpy(desc, text.data(), length);
    desc[length] = '\0';
    call.text = text.substr(0, length);
    return s.finish(call);
}

ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::ReadSTB, vi);
    if (s.find(vi) == nullptr) {
        call.status = VI_ERROR_INV_OBJECT;
    } else {
        call.status = s.injected(Fn::ReadSTB);
        // The status byte is 0 even while service requests are queued; reading it takes none of
        // them from the queue.
        if (call.status >= VI_SUCCESS && status != nullptr) *status = 0;
    }
    return s.finish(call);
}

// Logs the protocol without checking it, and moves neither the script nor the queue of requests.
ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call = startCall(Fn::AssertTrigger, vi);
    call.number = protocol;
    call.status = s.find(vi) == nullptr ? VI_ERROR_INV_OBJECT : s.injected(Fn::AssertTrigger);
    return s.finish(call);
}

} // extern "C"
