/*
 * Keeps the script, the session table, the injected statuses and the call log of the test double,
 * and lets tests fill and inspect them. Tests queue steps at the back of the script, the VISA
 * functions take them from the front, and problems() then reports mismatches and steps left over.
 * All of this lives in one process-wide State. The methods of State take no lock and rely on the
 * caller holding the mutex, which is not recursive, so code that holds it must not call a function
 * that locks it again.
 */
#include "double_state.h"

#include <cstdio>

namespace visa_double {

// The cast shows the bit pattern of a negative status: VI_ERROR_TMO, which is -1073807339, gives
// 0xBFFF0015.
std::string hex(ViStatus status)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

// A read lists its pieces with their statuses, so one piece "OK\n" with status 0 becomes: read
// "OK\n"/0x00000000.
std::string describe(const Step& step)
{
    switch (step.kind) {
    case Step::Write: return "write \"" + escape(step.bytes) + "\"";
    case Step::Read: {
        std::string text = "read";
        for (const Piece& piece : step.pieces) text += " \"" + escape(piece.bytes) + "\"/" + hex(piece.status);
        return text;
    }
    case Step::ServiceRequest: return "service request";
    }
    return "?";
}

State& state()
{
    // Built on the first call, so it does not depend on the order in which static objects of
    // different files are initialised.
    static State theState;
    return theState;
}

// One call counts down all entries for fn together. Entries made for the first and the third call
// hold 0 and 2: the first call fires one and leaves the other at 1, the second brings it to 0, and
// the third fires it.
ViStatus State::injected(Fn fn)
{
    ViStatus result = VI_SUCCESS;
    for (auto it = injections.begin(); it != injections.end();) {
        if (it->fn != fn) {
            ++it;
        } else if (it->remaining > 0) {
            --it->remaining;
            ++it;
        } else {
            // If several entries are due at once, the first status other than VI_SUCCESS wins and
            // the others are used up with it.
            if (result == VI_SUCCESS) result = it->status;
            it = injections.erase(it);
        }
    }
    return result;
}

// Has to run after a step is popped; a request left at the head would make the next scripted read
// or write look unexpected. Requests in a row are all queued, and each counts as a step.
void State::advance()
{
    while (!script.empty() && script.front().kind == Step::ServiceRequest) {
        ++serviceRequests;
        script.pop_front();
        ++stepNumber;
    }
}

// The pointer stays valid while other sessions come and go, because map entries do not move, but
// it dies with its own entry.
Session* State::find(ViObject vi)
{
    auto it = sessions.find(vi);
    return it == sessions.end() ? nullptr : &it->second;
}

std::string State::description(ViStatus status, bool& known) const
{
    auto it = descriptions.find(status);
    known = it != descriptions.end();
    return known ? it->second : "Status " + hex(status) + " of the VISA test double";
}

// Return paths go through here, so that rejected calls are logged as well.
ViStatus State::finish(Call call)
{
    log.push_back(call);
    return call.status;
}

const char* name(Fn fn)
{
    switch (fn) {
    case Fn::OpenDefaultRM: return "viOpenDefaultRM";
    case Fn::Open: return "viOpen";
    case Fn::Close: return "viClose";
    case Fn::Clear: return "viClear";
    case Fn::Read: return "viRead";
    case Fn::Write: return "viWrite";
    case Fn::GetAttribute: return "viGetAttribute";
    case Fn::SetAttribute: return "viSetAttribute";
    case Fn::EnableEvent: return "viEnableEvent";
    case Fn::DisableEvent: return "viDisableEvent";
    case Fn::DiscardEvents: return "viDiscardEvents";
    case Fn::WaitOnEvent: return "viWaitOnEvent";
    case Fn::StatusDesc: return "viStatusDesc";
    case Fn::ReadSTB: return "viReadSTB";
    case Fn::AssertTrigger: return "viAssertTrigger";
    }
    return "?";
}

std::string Call::str() const
{
    // This buffer hides the member of the same name, hence this->text below. Reads and writes are
    // built as std::string because their data may be longer than the buffer.
    char text[160];
    switch (fn) {
    case Fn::Open:
        std::snprintf(text, sizeof text, "viOpen(%u, \"%s\", %u) -> %s", static_cast<unsigned>(vi),
                      escape(this->text).c_str(), static_cast<unsigned>(number), hex(status).c_str());
        return text;
    case Fn::Write:
    case Fn::Read:
        return std::string(name(fn)) + "(" + std::to_string(vi) + ", \"" + escape(this->text) + "\") -> " + hex(status);
    case Fn::GetAttribute:
    case Fn::SetAttribute:
        std::snprintf(text, sizeof text, "%s(%u, 0x%08X, %llu) -> %s", name(fn), static_cast<unsigned>(vi),
                      static_cast<unsigned>(attr), static_cast<unsigned long long>(value), hex(status).c_str());
        return text;
    case Fn::WaitOnEvent:
        std::snprintf(text, sizeof text, "viWaitOnEvent(%u, 0x%08X, %u, context %s) -> %s", static_cast<unsigned>(vi),
                      static_cast<unsigned>(attr), static_cast<unsigned>(number), nullPointer ? "null" : "given",
                      hex(status).c_str());
        return text;
    case Fn::EnableEvent:
    case Fn::DisableEvent:
    case Fn::DiscardEvents:
        std::snprintf(text, sizeof text, "%s(%u, 0x%08X, %u) -> %s", name(fn), static_cast<unsigned>(vi),
                      static_cast<unsigned>(attr), static_cast<unsigned>(number), hex(status).c_str());
        return text;
    default:
        std::snprintf(text, sizeof text, "%s(%u) -> %s", name(fn), static_cast<unsigned>(vi), hex(status).c_str());
        return text;
    }
}

// nextHandle keeps its value, so a handle left from before the reset does not match a session
// opened after it.
void reset()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.clear();
    s.stepNumber = 0;
    s.mismatches.clear();
    s.sessions.clear();
    s.lastInstrument = 0;
    s.injections.clear();
    s.serviceRequests = 0;
    s.descriptions.clear();
    s.log.clear();
    s.responder = nullptr;
}

// While a responder is set, reads and writes bypass the script. It runs with the mutex held, so it
// must not call functions of the double that lock.
void respondWith(Responder responder)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.responder = std::move(responder);
}

void expectWrite(const std::string& bytes, ViStatus status)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Step step;
    step.kind = Step::Write;
    step.bytes = bytes;
    step.status = status;
    s.script.push_back(step);
}

void expectRead(const std::vector<Piece>& pieces)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Step step;
    step.kind = Step::Read;
    step.pieces.assign(pieces.begin(), pieces.end());
    // viRead takes the front piece without checking, so a read step needs at least one.
    if (step.pieces.empty()) step.pieces.push_back(Piece{});
    s.script.push_back(step);
}

void reply(const std::string& bytes, ViStatus status)
{
    expectRead({Piece{bytes, status}});
}

// Both helpers lock for themselves, so the lock must not be held here.
void expectQuery(const std::string& written, const std::string& replied, ViStatus status)
{
    expectWrite(written);
    reply(replied, status);
}

// Consumes a step of the script, whereas an unexpected read also times out but is reported as a
// mismatch.
void expectReadTimeout()
{
    expectRead({Piece{"", VI_ERROR_TMO}});
}

void serviceRequestHere()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Step step;
    step.kind = Step::ServiceRequest;
    s.script.push_back(step);
    // A request scripted first arrives at once.
    if (s.script.size() == 1) s.advance();
}

void inject(Fn fn, ViStatus status, int nth)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // nth counts from 1 and starts at this moment: 3 stores two calls to pass, while 1 or less
    // hits the next call.
    s.injections.push_back(Injection{fn, nth > 1 ? nth - 1 : 0, status});
}

void queueServiceRequest()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.serviceRequests;
}

int queuedServiceRequests()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.serviceRequests;
}

void setStatusDescription(ViStatus status, const std::string& text)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.descriptions[status] = text;
}

std::string statusDescription(ViStatus status)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    bool known = false;
    return s.description(status, known);
}

std::string problems()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string report;
    for (const std::string& m : s.mismatches) report += m + "\n";
    // Counting on a copy lets the report be asked for repeatedly. After two consumed steps the
    // first one left is step 3. A read delivered in part is still in the script and is listed with
    // its remaining pieces.
    int number = s.stepNumber;
    for (const Step& step : s.script)
        report += "step " + std::to_string(++number) + " never happened: " + describe(step) + "\n";
    return report;
}

// Hands out a copy, so the helpers below can walk it without the lock.
std::vector<Call> calls()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log;
}

std::vector<std::string> callNames()
{
    std::vector<std::string> names;
    for (const Call& call : calls()) names.push_back(name(call.fn));
    return names;
}

// Includes writes that failed or did not match the script.
std::vector<std::string> written()
{
    std::vector<std::string> bytes;
    for (const Call& call : calls())
        if (call.fn == Fn::Write) bytes.push_back(call.text);
    return bytes;
}

// The value is logged before the call is checked, so rejected sets appear here too.
std::vector<ViUInt32> timeoutSets()
{
    std::vector<ViUInt32> values;
    for (const Call& call : calls())
        if (call.fn == Fn::SetAttribute && call.attr == VI_ATTR_TMO_VALUE)
            values.push_back(static_cast<ViUInt32>(call.value));
    return values;
}

void clearLog()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
}

bool isOpen(ViSession vi)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.find(vi) != nullptr;
}

// Resource managers count as well as instruments.
int openSessions()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.sessions.size());
}

// Keeps the last handle even after that session is closed.
ViSession lastInstrumentSession()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lastInstrument;
}

// Reads the table directly, so it adds nothing to the log and uses up no injection. A result of 0
// can also mean a closed session or an attribute without a value.
ViAttrState attribute(ViSession vi, ViAttr attr)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Session* session = s.find(vi);
    if (session == nullptr) return 0;
    auto it = session->attributes.find(attr);
    return it == session->attributes.end() ? 0 : it->second;
}

bool serviceRequestsEnabled(ViSession vi)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Session* session = s.find(vi);
    return session != nullptr && session->serviceRequestsEnabled;
}

} // namespace visa_double
