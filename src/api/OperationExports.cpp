// The exports that run one operation of the session's driver object through
// the call protocol. Each argument is wrapped with the status of its position.

#include "api/CallProtocol.h"

using namespace qel900;
using Driver = Qel900Instrument;

extern "C" {

// Pass-through commands.

QEL900_API ViStatus _VI_FUNC qel900_cmd(ViSession vi, ViConstString cmd)
{
    // Arguments are wrapped inside the lambda, which runs once the session is found and locked and
    // under guarded(). A bad session is therefore reported ahead of a null cmd, and the refusal of
    // that cmd reaches the caller as VI_ERROR_PARAMETER2, not as an exception.
    return callOperation(vi, [&](Driver& d) { d.cmd(command<2>(cmd)); });
}

QEL900_API ViStatus _VI_FUNC qel900_cmdInt(ViSession vi, ViConstString cmd, ViInt32 value)
{
    return callOperation(vi, [&](Driver& d) { d.cmdInt(command<2>(cmd), arg<3>(value)); });
}

// Only command<2> refuses a null at once; out<3> merely attaches a status. With both pointers null
// the caller gets the status of position 2, in whichever order the compiler evaluates the two.
QEL900_API ViStatus _VI_FUNC qel900_cmdInt_Q(ViSession vi, ViConstString cmd, ViPInt32 result)
{
    return callOperation(vi, [&](Driver& d) { d.cmdInt_Q(command<2>(cmd), out<3>(result)); });
}

// The size comes before the buffer it describes, so a wrong size is reported ahead of a null
// result.
QEL900_API ViStatus _VI_FUNC qel900_cmdString_Q(ViSession vi, ViConstString cmd, ViInt32 size, ViChar result[])
{
    return callOperation(vi, [&](Driver& d) { d.cmdString_Q(command<2>(cmd), arg<3>(size), out<4>(result)); });
}

// Instrument error detection.

QEL900_API ViStatus _VI_FUNC qel900_setInstrumentErrorDetection(ViSession vi, ViInt32 mode, ViInt32 eventTimeout)
{
    return callOperation(vi, [&](Driver& d) { d.setInstrumentErrorDetection(arg<2>(mode), arg<3>(eventTimeout)); });
}

// Core queries and settings.

QEL900_API ViStatus _VI_FUNC qel900_reset(ViSession vi)
{
    return callOperation(vi, [&](Driver& d) { d.reset(); });
}

// No buffer length is passed for testMessage, so the operation cannot check it; the caller must
// provide enough room for the text.
QEL900_API ViStatus _VI_FUNC qel900_self_test(ViSession vi, ViPInt32 testResult, ViChar testMessage[])
{
    return callOperation(vi, [&](Driver& d) { d.self_test(out<2>(testResult), out<3>(testMessage)); });
}

// As in self_test, the caller answers for the room in errorMessage. A null errorNumber is refused
// before a null errorMessage.
QEL900_API ViStatus _VI_FUNC qel900_error_query(ViSession vi, ViPInt32 errorNumber, ViChar errorMessage[])
{
    return callOperation(vi, [&](Driver& d) { d.error_query(out<2>(errorNumber), out<3>(errorMessage)); });
}

// statusCode is passed bare, without a position status, since it is the value to be explained. The
// message keeps position 3 all the same. The call still needs an open session, like the others
// here.
QEL900_API ViStatus _VI_FUNC qel900_error_message(ViSession vi, ViStatus statusCode, ViChar message[])
{
    return callOperation(vi, [&](Driver& d) { d.error_message(statusCode, out<3>(message)); });
}

// Both outputs are required: a null driverRev gives the status of position 2, a null instrRev that
// of position 3.
QEL900_API ViStatus _VI_FUNC qel900_revision_query(ViSession vi, ViChar driverRev[], ViChar instrRev[])
{
    return callOperation(vi, [&](Driver& d) { d.revision_query(out<2>(driverRev), out<3>(instrRev)); });
}

QEL900_API ViStatus _VI_FUNC qel900_getTimeout(ViSession vi, ViPInt32 timeout)
{
    return callOperation(vi, [&](Driver& d) { d.getTimeout(out<2>(timeout)); });
}

// If the operation refuses the value, the caller sees VI_ERROR_PARAMETER2, because vi counts as
// position 1.
QEL900_API ViStatus _VI_FUNC qel900_setTimeout(ViSession vi, ViInt32 timeout)
{
    return callOperation(vi, [&](Driver& d) { d.setTimeout(arg<2>(timeout)); });
}

QEL900_API ViStatus _VI_FUNC qel900_getMeasTimeout(ViSession vi, ViPInt32 timeout)
{
    return callOperation(vi, [&](Driver& d) { d.getMeasTimeout(out<2>(timeout)); });
}

QEL900_API ViStatus _VI_FUNC qel900_setMeasTimeout(ViSession vi, ViInt32 timeout)
{
    return callOperation(vi, [&](Driver& d) { d.setMeasTimeout(arg<2>(timeout)); });
}

// Registers, triggering and storage.

QEL900_API ViStatus _VI_FUNC qel900_getRegister(ViSession vi, ViInt32 reg, ViPInt32 value)
{
    return callOperation(vi, [&](Driver& d) { d.getRegister(arg<2>(reg), out<3>(value)); });
}

// Both arguments are ViInt32, so swapping them would still compile; the position numbers have to
// follow the C signature for the status to blame the right one.
QEL900_API ViStatus _VI_FUNC qel900_setRegister(ViSession vi, ViInt32 reg, ViInt32 value)
{
    return callOperation(vi, [&](Driver& d) { d.setRegister(arg<2>(reg), arg<3>(value)); });
}

QEL900_API ViStatus _VI_FUNC qel900_trigger(ViSession vi, ViInt32 triggerType)
{
    return callOperation(vi, [&](Driver& d) { d.trigger(arg<2>(triggerType)); });
}

// The session's lock is held until the operation returns, so calls from other threads on the same
// session queue behind it. Other sessions have locks of their own.
QEL900_API ViStatus _VI_FUNC qel900_wait(ViSession vi)
{
    return callOperation(vi, [&](Driver& d) { d.wait(); });
}

// This takes the same lock as every other operation, so it does not interrupt a call running on
// another thread but starts after that call has returned.
QEL900_API ViStatus _VI_FUNC qel900_abort(ViSession vi)
{
    return callOperation(vi, [&](Driver& d) { d.abort(); });
}

// Like abort, this waits its turn behind a call in progress on the session.
QEL900_API ViStatus _VI_FUNC qel900_dcl(ViSession vi)
{
    return callOperation(vi, [&](Driver& d) { d.dcl(); });
}

// The delay runs as an ordinary operation under the session's lock, so it holds back other threads
// that use this session too.
QEL900_API ViStatus _VI_FUNC qel900_doDelay(ViSession vi, ViInt32 milliseconds)
{
    return callOperation(vi, [&](Driver& d) { d.doDelay(arg<2>(milliseconds)); });
}

QEL900_API ViStatus _VI_FUNC qel900_save(ViSession vi, ViInt32 stateNumber)
{
    // The cast makes the lookup of save start in the SaveRecall base instead of in
    // Qel900Instrument.
    return callOperation(vi, [&](Driver& d) { static_cast<SaveRecall&>(d).save(arg<2>(stateNumber)); });
}

QEL900_API ViStatus _VI_FUNC qel900_recall(ViSession vi, ViInt32 stateNumber)
{
    // Same cast as in save, so that both calls go through the SaveRecall interface.
    return callOperation(vi, [&](Driver& d) { static_cast<SaveRecall&>(d).recall(arg<2>(stateNumber)); });
}

// Levels and ranges.

QEL900_API ViStatus _VI_FUNC qel900_getChannel(ViSession vi, ViInt32 item, ViPInt32 result)
{
    return callOperation(vi, [&](Driver& d) { d.getChannel(arg<2>(item), out<3>(result)); });
}

QEL900_API ViStatus _VI_FUNC qel900_setChannel(ViSession vi, ViInt32 channel)
{
    // The channel is never validated; it carries the unspecified status.
    return callOperation(vi, [&](Driver& d) {
        // Built by hand because arg<2> would attach VI_ERROR_PARAMETER2.
        d.setChannel(Param<ViInt32>{channel, QEL900_ERROR_PARAMETER_UNSPECIFIED});
    });
}

// The getters of this group share one shape: item at position 2, result at position 3. A wrong
// item is reported ahead of a null result.
QEL900_API ViStatus _VI_FUNC qel900_getCurrent(ViSession vi, ViInt32 item, ViPReal64 result)
{
    return callOperation(vi, [&](Driver& d) { d.getCurrent(arg<2>(item), out<3>(result)); });
}

// The setters take the value itself at position 3, so it is wrapped with arg, not out, and has no
// null case.
QEL900_API ViStatus _VI_FUNC qel900_setCurrent(ViSession vi, ViInt32 item, ViReal64 value)
{
    return callOperation(vi, [&](Driver& d) { d.setCurrent(arg<2>(item), arg<3>(value)); });
}

QEL900_API ViStatus _VI_FUNC qel900_getCurrentRange(ViSession vi, ViInt32 item, ViPReal64 result)
{
    return callOperation(vi, [&](Driver& d) { d.getCurrentRange(arg<2>(item), out<3>(result)); });
}

QEL900_API ViStatus _VI_FUNC qel900_setCurrentRange(ViSession vi, ViInt32 item, ViReal64 value)
{
    return callOperation(vi, [&](Driver& d) { d.setCurrentRange(arg<2>(item), arg<3>(value)); });
}

QEL900_API ViStatus _VI_FUNC qel900_getResistance(ViSession vi, ViInt32 item, ViPReal64 result)
{
    return callOperation(vi, [&](Driver& d) { d.getResistance(arg<2>(item), out<3>(result)); });
}

QEL900_API ViStatus _VI_FUNC qel900_setResistance(ViSession vi, ViInt32 item, ViReal64 value)
{
    return callOperation(vi, [&](Driver& d) { d.setResistance(arg<2>(item), arg<3>(value)); });
}

QEL900_API ViStatus _VI_FUNC qel900_getResistanceRange(ViSession vi, ViInt32 item, ViPReal64 result)
{
    return callOperation(vi, [&](Driver& d) { d.getResistanceRange(arg<2>(item), out<3>(result)); });
}

QEL900_API ViStatus _VI_FUNC qel900_setResistanceRange(ViSession vi, ViInt32 item, ViReal64 value)
{
    return callOperation(vi, [&](Driver& d) { d.setResistanceRange(arg<2>(item), arg<3>(value)); });
}

QEL900_API ViStatus _VI_FUNC qel900_getVoltage(ViSession vi, ViInt32 item, ViPReal64 result)
{
    return callOperation(vi, [&](Driver& d) { d.getVoltage(arg<2>(item), out<3>(result)); });
}

QEL900_API ViStatus _VI_FUNC qel900_setVoltage(ViSession vi, ViInt32 item, ViReal64 value)
{
    return callOperation(vi, [&](Driver& d) { d.setVoltage(arg<2>(item), arg<3>(value)); });
}

// Load settings.

QEL900_API ViStatus _VI_FUNC qel900_clearInputProtection(ViSession vi)
{
    return callOperation(vi, [&](Driver& d) { d.clearInputProtection(); });
}

// ViBoolean is an integer type in VISA, so values other than VI_TRUE and VI_FALSE can arrive; arg
// passes them on unchanged and leaves the decision to the operation.
QEL900_API ViStatus _VI_FUNC qel900_setInputState(ViSession vi, ViBoolean state)
{
    return callOperation(vi, [&](Driver& d) { d.setInputState(arg<2>(state)); });
}

QEL900_API ViStatus _VI_FUNC qel900_setInputShort(ViSession vi, ViBoolean state)
{
    return callOperation(vi, [&](Driver& d) { d.setInputShort(arg<2>(state)); });
}

QEL900_API ViStatus _VI_FUNC qel900_setMode(ViSession vi, ViInt32 mode)
{
    return callOperation(vi, [&](Driver& d) { d.setMode(arg<2>(mode)); });
}

// arg deduces its type from each argument, so the flag stays a ViBoolean and the two numbers stay
// ViReal64 without any conversion.
QEL900_API ViStatus _VI_FUNC qel900_setCurrentProtection(ViSession vi, ViBoolean state, ViReal64 delay, ViReal64 level)
{
    return callOperation(vi, [&](Driver& d) { d.setCurrentProtection(arg<2>(state), arg<3>(delay), arg<4>(level)); });
}

QEL900_API ViStatus _VI_FUNC qel900_setPort(ViSession vi, ViBoolean state)
{
    return callOperation(vi, [&](Driver& d) { d.setPort(arg<2>(state)); });
}

QEL900_API ViStatus _VI_FUNC qel900_setTrigger(ViSession vi, ViInt32 source, ViReal64 timer)
{
    return callOperation(vi, [&](Driver& d) { d.setTrigger(arg<2>(source), arg<3>(timer)); });
}

QEL900_API ViStatus _VI_FUNC qel900_setTransient(ViSession vi, ViBoolean state, ViInt32 mode, ViReal64 dutyCycleOrWidth,
                                                 ViReal64 frequency)
{
    return callOperation(vi, [&](Driver& d) {
        // Position 4 serves as duty cycle or pulse width, so both meanings share one error status.
        d.setTransient(arg<2>(state), arg<3>(mode), arg<4>(dutyCycleOrWidth), arg<5>(frequency));
    });
}

// Composite configurations.

QEL900_API ViStatus _VI_FUNC qel900_configureInput(ViSession vi, ViInt32 mode, ViReal64 level)
{
    return callOperation(vi, [&](Driver& d) { d.configureInput(arg<2>(mode), arg<3>(level)); });
}

QEL900_API ViStatus _VI_FUNC qel900_configureTrigger(ViSession vi, ViInt32 source, ViInt32 mode, ViReal64 level,
                                                     ViReal64 triggeredLevel)
{
    return callOperation(vi, [&](Driver& d) {
        d.configureTrigger(arg<2>(source), arg<3>(mode), arg<4>(level), arg<5>(triggeredLevel));
    });
}

QEL900_API ViStatus _VI_FUNC qel900_configureContinuousTransient(ViSession vi, ViReal64 dutyCycle, ViReal64 frequency,
                                                                 ViInt32 mode, ViReal64 level, ViReal64 transientLevel)
{
    return callOperation(vi, [&](Driver& d) {
        // Here duty cycle and frequency come before the mode, the reverse of setTransient, and the
        // position numbers move with them: the mode is 4 here and 3 there.
        d.configureContinuousTransient(arg<2>(dutyCycle), arg<3>(frequency), arg<4>(mode), arg<5>(level),
                                       arg<6>(transientLevel));
    });
}

QEL900_API ViStatus _VI_FUNC qel900_configureTriggeredTransient(ViSession vi, ViInt32 source, ViInt32 transientMode,
                                                                ViReal64 pulseWidth, ViInt32 mode, ViReal64 level,
                                                                ViReal64 transientLevel)
{
    return callOperation(vi, [&](Driver& d) {
        // Two different modes are passed: transientMode at position 3 and the load mode at
        // position 5. Both are ViInt32, so the compiler would not notice an exchange.
        d.configureTriggeredTransient(arg<2>(source), arg<3>(transientMode), arg<4>(pulseWidth), arg<5>(mode),
                                      arg<6>(level), arg<7>(transientLevel));
    });
}

// The longest call, using positions up to 11, the last that positionStatus accepts; a twelfth
// argument would fail its static_assert. Positions up to 8 map to the VISA codes and later ones to
// the driver's own: pulseWidth at 10 gives QEL900_ERROR_PARAMETER9 + 1.
QEL900_API ViStatus _VI_FUNC qel900_configureParallelLoads(ViSession vi, ViInt32 channelCount, const ViInt32 channels[],
                                                           ViReal64 slewRate, ViInt32 source, ViReal64 timer,
                                                           ViReal64 triggeredLevel, ViBoolean transientState,
                                                           ViInt32 transientMode, ViReal64 pulseWidth,
                                                           ViReal64 transientLevel)
{
    return callOperation(vi, [&](Driver& d) {
        // channels is an input array and so goes through arg; nothing here checks it for null or
        // against channelCount, which is left to the operation.
        d.configureParallelLoads(arg<2>(channelCount), arg<3>(channels), arg<4>(slewRate), arg<5>(source),
                                 arg<6>(timer), arg<7>(triggeredLevel), arg<8>(transientState), arg<9>(transientMode),
                                 arg<10>(pulseWidth), arg<11>(transientLevel));
    });
}

// Measurement.

QEL900_API ViStatus _VI_FUNC qel900_measure(ViSession vi, ViInt32 item, ViPReal64 result)
{
    // The lock spans the whole operation, so another thread cannot slip a command between a
    // measurement query and its reply. A warning recorded on the way comes back as the status even
    // though the operation completed.
    return callOperation(vi, [&](Driver& d) { d.measure(arg<2>(item), out<3>(result)); });
}

} // extern "C"
