#include "model/Qel900Instrument.h"

#include <qel900.h>

#include "framework/Failure.h"
#include "model/ModelTable.h"

namespace qel900 {

namespace {

constexpr ViInt32 firstStateNumber = 0;
constexpr ViInt32 lastStateNumber = 6;

const ItemRow& requireItem(const ItemSet& set, const Param<ViInt32>& item)
{
    const ItemRow* row = findItem(set, item.value);
    if (row == nullptr) {
        fail(item.errorCode);
    }
    return *row;
}

// The questionable-status transition filters are not offered by this family.
bool isRefusedRegister(ViInt32 reg)
{
    return reg == QEL900_REG_QUES_NTR || reg == QEL900_REG_QUES_PTR;
}

ViBoolean onOff(const Param<ViBoolean>& state)
{
    return state.value ? VI_TRUE : VI_FALSE;
}

} // namespace

// Model hooks and state numbers.

void Qel900Instrument::selectModel(const std::string& model)
{
    const ModelRow* row = findModel(model);
    isMainframe = row != nullptr && row->isMainframe;
}

void Qel900Instrument::prepareInstrument()
{
}

bool Qel900Instrument::isSupportedModel(const std::string& model)
{
    return findModel(model) != nullptr;
}

void Qel900Instrument::checkStateNumber(const Param<ViInt32>& stateNumber)
{
    checkRange(stateNumber, firstStateNumber, lastStateNumber);
}

// Levels and ranges: one mechanism over the item table.

template <typename Value>
void Qel900Instrument::getItem(const ItemSet& set, const Param<ViInt32>& item, const Param<Value*>& result)
{
    const ItemRow& row = requireItem(set, item);
    Value* target = required(result);
    queryStream(row.getText).extract(*target);
}

void Qel900Instrument::setItem(const ItemSet& set, const Param<ViInt32>& item, const Param<ViReal64>& value)
{
    const ItemRow& row = requireItem(set, item);
    if (row.setForm == SetForm::real) {
        sendReal(row.setText, value.value);
    } else {
        // A MAX or MIN form: the value plays no part.
        send(row.setText);
    }
}

void Qel900Instrument::getChannel(const Param<ViInt32>& item, const Param<ViPInt32>& result)
{
    getItem(itemSets::channel, item, result);
}

void Qel900Instrument::getCurrent(const Param<ViInt32>& item, const Param<ViPReal64>& result)
{
    getItem(itemSets::current, item, result);
}

void Qel900Instrument::getCurrentRange(const Param<ViInt32>& item, const Param<ViPReal64>& result)
{
    getItem(itemSets::currentRange, item, result);
}

void Qel900Instrument::getResistance(const Param<ViInt32>& item, const Param<ViPReal64>& result)
{
    getItem(itemSets::resistance, item, result);
}

void Qel900Instrument::getResistanceRange(const Param<ViInt32>& item, const Param<ViPReal64>& result)
{
    getItem(itemSets::resistanceRange, item, result);
}

void Qel900Instrument::getVoltage(const Param<ViInt32>& item, const Param<ViPReal64>& result)
{
    getItem(itemSets::voltage, item, result);
}

void Qel900Instrument::setChannel(const Param<ViInt32>& channel)
{
    // Never tested and never remembered: the instrument holds the channel.
    sendInt(channelSelectHeader, channel.value);
}

void Qel900Instrument::setCurrent(const Param<ViInt32>& item, const Param<ViReal64>& value)
{
    setItem(itemSets::current, item, value);
}

void Qel900Instrument::setCurrentRange(const Param<ViInt32>& item, const Param<ViReal64>& value)
{
    setItem(itemSets::currentRange, item, value);
}

void Qel900Instrument::setResistance(const Param<ViInt32>& item, const Param<ViReal64>& value)
{
    setItem(itemSets::resistance, item, value);
}

void Qel900Instrument::setResistanceRange(const Param<ViInt32>& item, const Param<ViReal64>& value)
{
    setItem(itemSets::resistanceRange, item, value);
}

void Qel900Instrument::setVoltage(const Param<ViInt32>& item, const Param<ViReal64>& value)
{
    setItem(itemSets::voltage, item, value);
}

// Input, mode, protection, port, trigger source and transient.

void Qel900Instrument::sendWithFollowUps(const ItemRow& row, ViReal64 first, ViReal64 second)
{
    send(row.setText);
    const ViReal64 values[] = {first, second};
    for (std::size_t i = 0; i < 2; ++i) {
        if (row.followUps[i] != nullptr) {
            sendReal(row.followUps[i], values[i]);
        }
    }
}

void Qel900Instrument::setInputShort(const Param<ViBoolean>& state)
{
    sendBool("INP:SHOR", onOff(state));
}

void Qel900Instrument::setPort(const Param<ViBoolean>& state)
{
    sendBool("PORT0", onOff(state));
}

void Qel900Instrument::setMode(const Param<ViInt32>& mode)
{
    send(requireItem(itemSets::mode, mode).setText);
}

void Qel900Instrument::setCurrentProtection(const Param<ViBoolean>& state, const Param<ViReal64>& delay,
                                            const Param<ViReal64>& level)
{
    if (state.value) {
        sendReal("CURR:PROT:DEL", delay.value);
        sendReal("CURR:PROT", level.value);
    }
    // The state goes last, so protection is armed only with its delay and level in place.
    sendBool("CURR:PROT:STAT", onOff(state));
}

void Qel900Instrument::setTransient(const Param<ViBoolean>& state, const Param<ViInt32>& mode,
                                    const Param<ViReal64>& dutyCycleOrWidth, const Param<ViReal64>& frequency)
{
    // Switching the transient off needs no mode, so none is checked then.
    if (state.value) {
        sendWithFollowUps(requireItem(itemSets::transientMode, mode), dutyCycleOrWidth.value, frequency.value);
    }
    sendBool("TRAN", onOff(state));
}

void Qel900Instrument::setTrigger(const Param<ViInt32>& source, const Param<ViReal64>& timer)
{
    const ItemRow& row = requireItem(itemSets::triggerSource, source);
    if (row.mainframeOnly && !isMainframe) {
        fail(source.errorCode);
    }
    sendWithFollowUps(row, timer.value, 0.0);
}

// Measurement and channel status registers.

void Qel900Instrument::measure(const Param<ViInt32>& item, const Param<ViPReal64>& result)
{
    // A null result is refused before the timeout changes, but after the
    // item that comes before it.
    if (result.value == nullptr) {
        requireItem(itemSets::measurement, item);
        required(result);
    }
    // A failed save restores nothing; from here on every way out restores.
    saveTimeout();
    restoringAfter(
        [&] {
            // The item is checked under the raised timeout, so a rejection restores it too.
            const ItemRow& row = requireItem(itemSets::measurement, item);
            queryStream(row.getText).extract(*result.value);
        },
        [&] { restoreTimeout(); });
}

void Qel900Instrument::getRegister(const Param<ViInt32>& reg, const Param<ViPInt32>& value)
{
    if (isRefusedRegister(reg.value)) {
        fail(reg.errorCode);
    }
    if (const ItemRow* row = findItem(itemSets::channelRegister, reg.value)) {
        ViPInt32 target = required(value);
        queryStream(row->getText).extract(*target);
        return;
    }
    ScpiInstrument::getRegister(reg, value);
}

void Qel900Instrument::setRegister(const Param<ViInt32>& reg, const Param<ViInt32>& value)
{
    if (isRefusedRegister(reg.value)) {
        fail(reg.errorCode);
    }
    const ItemRow* row = findItem(itemSets::channelRegister, reg.value);
    if (row != nullptr && row->setForm == SetForm::integer) {
        sendInt(row->setText, value.value);
        return;
    }
    // The read-only channel registers fall through and are refused there.
    ScpiInstrument::setRegister(reg, value);
}

} // namespace qel900
