#include <qel900.h>

#include "framework/Failure.h"
#include "framework/ScpiInstrument.h"

namespace qel900 {

namespace {

// Query, device-dependent, execution and command error: bits 2 to 5 of the
// standard event status register.
constexpr ViInt32 esrErrorMask = 0x3C;

// Error checking stays off while the check runs its own "*ESR?", so that the
// check never recurses, and comes back on every path.
class ErrorCheckingPause {
public:
    explicit ErrorCheckingPause(bool& flag) : flag(flag) { flag = false; }
    ~ErrorCheckingPause() { flag = true; }
    ErrorCheckingPause(const ErrorCheckingPause&) = delete;
    ErrorCheckingPause& operator=(const ErrorCheckingPause&) = delete;

private:
    bool& flag;
};

} // namespace

void ScpiInstrument::setInstrumentErrorDetection(const Param<ViInt32>& mode, const Param<ViInt32>& eventTimeout)
{
    if (mode.value < QEL900_ERR_DETECT_NONE || mode.value > QEL900_ERR_DETECT_SRQ) {
        fail(mode.errorCode);
    }
    if (mode.value == QEL900_ERR_DETECT_SRQ) {
        // A negative wait would reach VISA as an infinite one on every command.
        checkNonNegative(eventTimeout);
        enableServiceRequest(eventTimeout);
    } else {
        disableServiceRequest();
    }
    // Changed only now: the commands above are checked in the mode that was in force.
    errorDetectionMode = mode.value;
}

void ScpiInstrument::enableServiceRequest(const Param<ViInt32>& eventTimeout)
{
    errorEventTimeout = eventTimeout.value;
    // The error bits raise the event summary bit, and that bit a service request.
    send("*ESE 60");
    send("*SRE 32");
    session.enableEvent(VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL);
}

void ScpiInstrument::disableServiceRequest()
{
    if (errorDetectionMode != QEL900_ERR_DETECT_SRQ) {
        return;
    }
    send("*ESE 0");
    send("*SRE 0");
    session.disableEvent(VI_EVENT_SERVICE_REQ, VI_QUEUE);
}

void ScpiInstrument::checkInstrumentError()
{
    if (errorDetectionMode == QEL900_ERR_DETECT_POLL) {
        // A reply without a number counts as a register with no error bit set.
        ViInt32 esr = 0;
        {
            ErrorCheckingPause pause(errorCheckingEnabled);
            queryStream("*ESR?").extract(esr);
        }
        if (esr & esrErrorMask) {
            fail(QEL900_INSTR_ERROR_DETECTED);
        }
    } else if (errorDetectionMode == QEL900_ERR_DETECT_SRQ) {
        ViEventType received = 0;
        try {
            // A null context lets the VISA library release the event itself.
            session.waitOnEvent(VI_EVENT_SERVICE_REQ, static_cast<ViUInt32>(errorEventTimeout), &received, VI_NULL);
        } catch (const Failure& failure) {
            if (failure.status == VI_ERROR_TMO) {
                return; // No request within the wait: no error.
            }
            throw;
        }
        {
            // Reading the register clears it in the instrument, and the request with it.
            ErrorCheckingPause pause(errorCheckingEnabled);
            query("*ESR?");
        }
        fail(QEL900_INSTR_ERROR_DETECTED);
    }
}

} // namespace qel900
