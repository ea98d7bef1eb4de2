#include <qel900.h>

#include "framework/Failure.h"
#include "model/ModeLevelTable.h"
#include "model/Qel900Instrument.h"

namespace qel900 {

// Each composite is a fixed sequence of the object's own virtual operations;
// it sends nothing itself. Values it makes up carry the unspecified-parameter
// status, the caller's arguments their own.

namespace {

template <typename T> Param<T> internal(T value)
{
    return Param<T>{value, QEL900_ERROR_PARAMETER_UNSPECIFIED};
}

void requireInSet(const ItemSet& set, const Param<ViInt32>& code)
{
    if (findItem(set, code.value) == nullptr) {
        fail(code.errorCode);
    }
}

} // namespace

void Qel900Instrument::setModeAndLevels(const Param<ViInt32>& mode, const Param<ViReal64>& level, SecondLevel second,
                                        const Param<ViReal64>* secondLevel)
{
    // setMode rejects an invalid mode before this step sends anything.
    setMode(mode);
    const ModeLevelRow* row = findModeLevels(mode.value);
    if (row == nullptr) {
        fail(mode.errorCode);
    }
    (this->*row->setter)(internal(row->mainItem), level);
    if (second != SecondLevel::none) {
        const ViInt32 item = second == SecondLevel::triggered ? row->triggeredItem : row->transientItem;
        (this->*row->setter)(internal(item), *secondLevel);
    }
}

void Qel900Instrument::configureContinuousTransient(const Param<ViReal64>& dutyCycle, const Param<ViReal64>& frequency,
                                                    const Param<ViInt32>& mode, const Param<ViReal64>& level,
                                                    const Param<ViReal64>& transientLevel)
{
    setModeAndLevels(mode, level, SecondLevel::transient, &transientLevel);
    setInputState(internal<ViBoolean>(VI_TRUE));
    setTransient(internal<ViBoolean>(VI_TRUE), internal<ViInt32>(QEL900_TRAN_CONT), dutyCycle, frequency);
}

void Qel900Instrument::configureInput(const Param<ViInt32>& mode, const Param<ViReal64>& level)
{
    setModeAndLevels(mode, level, SecondLevel::none, nullptr);
    setInputState(internal<ViBoolean>(VI_TRUE));
}

void Qel900Instrument::configureParallelLoads(const Param<ViInt32>& channelCount, const Param<const ViInt32*>& channels,
                                              const Param<ViReal64>& slewRate, const Param<ViInt32>& source,
                                              const Param<ViReal64>& timer, const Param<ViReal64>& triggeredLevel,
                                              const Param<ViBoolean>& transientState,
                                              const Param<ViInt32>& transientMode, const Param<ViReal64>& pulseWidth,
                                              const Param<ViReal64>& transientLevel)
{
    if (channelCount.value > 0 && channels.value == nullptr) {
        fail(channels.errorCode);
    }
    getChannel(internal<ViInt32>(QEL900_CHAN), internal<ViPInt32>(&savedChannel));
    for (ViInt32 index = 0; index < channelCount.value; ++index) {
        setChannel(internal(channels.value[index]));
        setMode(internal<ViInt32>(QEL900_MODE_CURR));
        setCurrent(internal<ViInt32>(QEL900_CURR_SLEW), slewRate);
        setCurrent(internal<ViInt32>(QEL900_CURR_TRIG), triggeredLevel);
        setCurrent(internal<ViInt32>(QEL900_CURR_TLEV), transientLevel);
        if (transientState.value) {
            requireInSet(itemSets::composedTransientMode, transientMode);
            // Pulse and toggle take no frequency, so the transient level is
            // never sent as one.
            setTransient(transientState, transientMode, pulseWidth, transientLevel);
        }
    }
    // Not reached after a failure in the loop: the instrument stays on the
    // channel being configured.
    setChannel(internal(savedChannel));
    setTrigger(source, timer);
}

void Qel900Instrument::configureTrigger(const Param<ViInt32>& source, const Param<ViInt32>& mode,
                                        const Param<ViReal64>& level, const Param<ViReal64>& triggeredLevel)
{
    // A wrong mode refuses the call before anything is sent; a wrong source
    // then comes first, as the lower position.
    if (findItem(itemSets::mode, mode.value) == nullptr) {
        requireInSet(itemSets::composedTriggerSource, source);
    }
    setModeAndLevels(mode, level, SecondLevel::triggered, &triggeredLevel);
    setInputState(internal<ViBoolean>(VI_TRUE));
    requireInSet(itemSets::composedTriggerSource, source);
    setTrigger(source, internal<ViReal64>(0.0));
}

void Qel900Instrument::configureTriggeredTransient(const Param<ViInt32>& source, const Param<ViInt32>& transientMode,
                                                   const Param<ViReal64>& pulseWidth, const Param<ViInt32>& mode,
                                                   const Param<ViReal64>& level, const Param<ViReal64>& transientLevel)
{
    requireInSet(itemSets::composedTriggerSource, source);
    setTrigger(source, internal<ViReal64>(0.0));
    setModeAndLevels(mode, level, SecondLevel::transient, &transientLevel);
    setInputState(internal<ViBoolean>(VI_TRUE));
    requireInSet(itemSets::composedTransientMode, transientMode);
    setTransient(internal<ViBoolean>(VI_TRUE), transientMode, pulseWidth, internal<ViReal64>(0.0));
}

} // namespace qel900
