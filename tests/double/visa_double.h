// visa_double.h - the scripted VISA test double, as the driver tests see it.
//
// The double implements the VISA C functions that the driver calls, with the
// signatures of visa.h. A test links it ahead of the driver, so the dynamic
// linker binds the driver's VISA calls here. The test then scripts the
// conversation: the exact bytes the driver must write and the replies it
// reads back, in the pieces and with the statuses that the test chooses.
#ifndef QEL900_TESTS_VISA_DOUBLE_H
#define QEL900_TESTS_VISA_DOUBLE_H

#include <qelprotocol/ByteEscape.h>
#include <visa.h>

#include <functional>
#include <string>
#include <vector>

namespace visa_double {

// The VISA functions the double implements, for injection and the call log.
enum class Fn {
    OpenDefaultRM,
    Open,
    Close,
    Clear,
    Read,
    Write,
    GetAttribute,
    SetAttribute,
    EnableEvent,
    DisableEvent,
    DiscardEvents,
    WaitOnEvent,
    StatusDesc,
    ReadSTB,
    AssertTrigger,
};

const char* name(Fn fn);

// One piece of a reply: the bytes one viRead delivers and the status it
// returns. A piece longer than the count the driver asks for is delivered in
// count-sized parts with VI_SUCCESS_MAX_CNT, and its status comes with the
// last part, as a real VISA does when the buffer fills.
struct Piece {
    std::string bytes;
    ViStatus status = VI_SUCCESS;
};

// One VISA call as the driver made it.
struct Call {
    Fn fn = Fn::Open;
    ViObject vi = 0;
    std::string text; // resource name, or the bytes written or read
    ViAttr attr = 0; // attribute, event type of the event calls
    ViAttrState value = 0; // attribute value set, or the status of viStatusDesc
    ViUInt32 number = 0; // count, timeout, access mode or mechanism
    bool nullPointer = false; // a null output pointer (the event context of viWaitOnEvent)
    ViStatus status = VI_SUCCESS; // what the double returned
    std::string str() const;
};

// Forgets every session, script step, injection, queued request and log.
void reset();

// Script steps, consumed in order.
void expectWrite(const std::string& bytes, ViStatus status = VI_SUCCESS);
void expectRead(const std::vector<Piece>& pieces);
// One reply in a single piece that ends with the given status.
void reply(const std::string& bytes, ViStatus status = VI_SUCCESS);
// A write followed by its reply.
void expectQuery(const std::string& written, const std::string& replied, ViStatus status = VI_SUCCESS);
// A read that gets nothing and times out.
void expectReadTimeout();
// Queues a service request as soon as the script reaches this step, so that
// it arrives right after the step before it.
void serviceRequestHere();

// In place of a script, answers every write of every session with the text
// that the responder returns for it; an empty text means no answer, and a
// read then times out. The responder runs under the double's lock and must
// not call the double. Used where calls of several threads interleave.
using Responder = std::function<std::string(ViSession vi, const std::string& written)>;
void respondWith(Responder responder);

// The next calls of fn return status: the nth call from now (1 = the next
// one). An error makes the call do nothing else; a warning lets it work and
// replaces its VI_SUCCESS. Injections on viWrite and viRead come on top of
// the script step.
void inject(Fn fn, ViStatus status, int nth = 1);

// Queues a service request for viWaitOnEvent at once.
void queueServiceRequest();
int queuedServiceRequests();

// The text viStatusDesc gives for a status; unknown statuses get a generic
// text and VI_WARN_UNKNOWN_STATUS.
void setStatusDescription(ViStatus status, const std::string& text);
std::string statusDescription(ViStatus status);

// A readable report of every mismatch and every unused step; empty when the
// driver did exactly what the script says.
std::string problems();

// Every call, in order, and views of it.
std::vector<Call> calls();
std::vector<std::string> callNames();
std::vector<std::string> written(); // every viWrite's bytes
std::vector<ViUInt32> timeoutSets(); // every VI_ATTR_TMO_VALUE that was set
void clearLog();

// Sessions.
bool isOpen(ViSession vi);
int openSessions(); // resource-manager and instrument sessions
ViSession lastInstrumentSession();
ViAttrState attribute(ViSession vi, ViAttr attr);
bool serviceRequestsEnabled(ViSession vi);

// Bytes with NUL, CR, LF, tab, quote and other control bytes written as escapes, as the wire logs write them.
inline std::string escape(const std::string& bytes)
{
    return qelprotocol::escapeBytes(bytes);
}

} // namespace visa_double

#endif
