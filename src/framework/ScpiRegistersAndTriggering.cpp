// ScpiInstrument's status registers and triggering, with the plain device
// controls beside them: abort, device clear, wait and delay.

#include <chrono>
#include <thread>

#include "framework/Failure.h"
#include "framework/ScpiInstrument.h"
#include "framework/StatusRegisterTable.h"
#include "framework/TriggerTable.h"

namespace qel900 {

void ScpiInstrument::abort()
{
    send("ABOR");
}

void ScpiInstrument::dcl()
{
    // A VISA device clear: no SCPI text and no instrument error check.
    session.clear();
}

void ScpiInstrument::doDelay(const Param<ViInt32>& milliseconds)
{
    checkNonNegative(milliseconds);
    if (milliseconds.value > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds.value));
    }
}

void ScpiInstrument::getRegister(const Param<ViInt32>& reg, const Param<ViPInt32>& value)
{
    const StatusRegisterRow* row = findStatusRegister(reg.value);
    if (row == nullptr) {
        fail(reg.errorCode);
    }
    ViPInt32 target = required(value);
    queryStream(row->query).extract(*target);
}

void ScpiInstrument::setRegister(const Param<ViInt32>& reg, const Param<ViInt32>& value)
{
    const StatusRegisterRow* row = findStatusRegister(reg.value);
    if (row == nullptr || row->command == nullptr) {
        fail(reg.errorCode);
    }
    sendInt(row->command, value.value);
}

void ScpiInstrument::trigger(const Param<ViInt32>& triggerType)
{
    const TriggerRow* row = findTrigger(triggerType.value);
    if (row == nullptr) {
        fail(triggerType.errorCode);
    }
    send(row->command);
}

void ScpiInstrument::wait()
{
    // The instrument answers once every pending operation is complete; the
    // answer itself carries nothing.
    ViUInt16 complete = 0;
    queryStream("*OPC?").extract(complete);
}

} // namespace qel900
