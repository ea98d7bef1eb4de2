#ifndef QEL900_FRAMEWORK_SAVE_RECALL_H
#define QEL900_FRAMEWORK_SAVE_RECALL_H

#include "framework/Param.h"
#include "framework/VisaInstrument.h"

namespace qel900 {

// Saving and recalling setups in the instrument's numbered state memories.
// The model class says which state numbers exist. The two operations are one
// command each, so the class lives in its header alone.
class SaveRecall : public virtual VisaInstrument {
public:
    SaveRecall() = default;

    virtual void recall(const Param<ViInt32>& stateNumber)
    {
        checkStateNumber(stateNumber);
        sendInt("*RCL", stateNumber.value);
    }
    virtual void save(const Param<ViInt32>& stateNumber)
    {
        checkStateNumber(stateNumber);
        sendInt("*SAV", stateNumber.value);
    }
    virtual void checkStateNumber(const Param<ViInt32>& stateNumber) = 0;

protected:
    ~SaveRecall() = default;
};

} // namespace qel900

#endif
