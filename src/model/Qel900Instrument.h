/*
 * Declares the session object that turns driver calls into SCPI commands and queries for the load.
 * Simple operations look up an item code in the item table and send or query its text; the
 * composites chain those operations and send nothing themselves. Arguments travel as Param, a
 * value paired with the error code to fail with, so a rejection names the caller's argument even
 * from a nested call. selectModel has to run before setTrigger can accept mainframe-only sources.
 */
#ifndef QEL900_MODEL_QEL900_INSTRUMENT_H
#define QEL900_MODEL_QEL900_INSTRUMENT_H

#include <string>

#include "framework/ElectronicLoad.h"
#include "framework/SaveRecall.h"
#include "model/ItemTable.h"

namespace qel900 {

// The driver object of one session with a load of the KX family. Its own
// operations follow the alphabetical order of their exported names.
class Qel900Instrument final : public ElectronicLoad, public SaveRecall {
public:
    Qel900Instrument() = default;

    void getRegister(const Param<ViInt32>& reg, const Param<ViPInt32>& value) override;
    // Writes the channel enable registers itself and leaves the remaining codes to ScpiInstrument,
    // except the questionable transition filters, which it refuses.
    void setRegister(const Param<ViInt32>& reg, const Param<ViInt32>& value) override;
    // An unknown name is no error here; it just counts as a single-input model.
    void selectModel(const std::string& model) override;
    void prepareInstrument() override;
    bool isSupportedModel(const std::string& model) override;
    void checkStateNumber(const Param<ViInt32>& stateNumber) override;

    virtual void configureContinuousTransient(const Param<ViReal64>& dutyCycle, const Param<ViReal64>& frequency,
                                              const Param<ViInt32>& mode, const Param<ViReal64>& level,
                                              const Param<ViReal64>& transientLevel);
    virtual void configureInput(const Param<ViInt32>& mode, const Param<ViReal64>& level);
    // Saves the selected channel, programs each listed channel in current mode, then reselects the
    // saved one before setting the trigger source. A count of zero or less skips the loop, and
    // channels may then be null.
    virtual void configureParallelLoads(const Param<ViInt32>& channelCount, const Param<const ViInt32*>& channels,
                                        const Param<ViReal64>& slewRate, const Param<ViInt32>& source,
                                        const Param<ViReal64>& timer, const Param<ViReal64>& triggeredLevel,
                                        const Param<ViBoolean>& transientState, const Param<ViInt32>& transientMode,
                                        const Param<ViReal64>& pulseWidth, const Param<ViReal64>& transientLevel);
    // Switches the input on before it checks the source, so a bad source with a valid mode fails
    // after the levels were sent.
    virtual void configureTrigger(const Param<ViInt32>& source, const Param<ViInt32>& mode,
                                  const Param<ViReal64>& level, const Param<ViReal64>& triggeredLevel);
    virtual void configureTriggeredTransient(const Param<ViInt32>& source, const Param<ViInt32>& transientMode,
                                             const Param<ViReal64>& pulseWidth, const Param<ViInt32>& mode,
                                             const Param<ViReal64>& level, const Param<ViReal64>& transientLevel);
    virtual void getChannel(const Param<ViInt32>& item, const Param<ViPInt32>& result);
    virtual void getCurrent(const Param<ViInt32>& item, const Param<ViPReal64>& result);
    virtual void getCurrentRange(const Param<ViInt32>& item, const Param<ViPReal64>& result);
    virtual void getResistance(const Param<ViInt32>& item, const Param<ViPReal64>& result);
    virtual void getResistanceRange(const Param<ViInt32>& item, const Param<ViPReal64>& result);
    virtual void getVoltage(const Param<ViInt32>& item, const Param<ViPReal64>& result);
    // Raises the timeout for the query and restores it on success and failure alike.
    virtual void measure(const Param<ViInt32>& item, const Param<ViPReal64>& result);
    virtual void setChannel(const Param<ViInt32>& channel);
    virtual void setCurrent(const Param<ViInt32>& item, const Param<ViReal64>& value);
    // Switching off sends only the state; delay and level are then ignored.
    virtual void setCurrentProtection(const Param<ViBoolean>& state, const Param<ViReal64>& delay,
                                      const Param<ViReal64>& level);
    virtual void setCurrentRange(const Param<ViInt32>& item, const Param<ViReal64>& value);
    virtual void setInputShort(const Param<ViBoolean>& state);
    virtual void setMode(const Param<ViInt32>& mode);
    virtual void setPort(const Param<ViBoolean>& state);
    virtual void setResistance(const Param<ViInt32>& item, const Param<ViReal64>& value);
    virtual void setResistanceRange(const Param<ViInt32>& item, const Param<ViReal64>& value);
    // The third argument is a duty cycle or a pulse width depending on the mode's follow-up
    // header.
    virtual void setTransient(const Param<ViBoolean>& state, const Param<ViInt32>& mode,
                              const Param<ViReal64>& dutyCycleOrWidth, const Param<ViReal64>& frequency);
    virtual void setTrigger(const Param<ViInt32>& source, const Param<ViReal64>& timer);
    virtual void setVoltage(const Param<ViInt32>& item, const Param<ViReal64>& value);

private:
    // Picks which extra level setModeAndLevels sends after the main one; with none, its
    // secondLevel pointer is not read and may be null.
    enum class SecondLevel { none, triggered, transient };

    // Checks the item before the result pointer, so when both are wrong the item's error is
    // reported.
    template <typename Value> void getItem(const ItemSet& set, const Param<ViInt32>& item, const Param<Value*>& result);
    void setItem(const ItemSet& set, const Param<ViInt32>& item, const Param<ViReal64>& value);
    // Sends the set text first, then a value for each non-null follow-up header; a value without a
    // header is dropped.
    void sendWithFollowUps(const ItemRow& row, ViReal64 first, ViReal64 second);
    void setModeAndLevels(const Param<ViInt32>& mode, const Param<ViReal64>& level, SecondLevel second,
                          const Param<ViReal64>* secondLevel);

    // Stays false until selectModel finds a mainframe, so LINE and TIM are refused by default.
    bool isMainframe = false;
    // A fresh object reselects channel 1 when the instrument does not report one.
    ViInt32 savedChannel = 1;
};

} // namespace qel900

#endif
