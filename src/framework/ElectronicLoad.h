#ifndef QEL900_FRAMEWORK_ELECTRONIC_LOAD_H
#define QEL900_FRAMEWORK_ELECTRONIC_LOAD_H

#include "framework/ScpiInstrument.h"

namespace qel900 {

// What every electronic load offers beyond a plain SCPI instrument. Its two
// operations are one command each, so the class lives in its header alone.
class ElectronicLoad : public ScpiInstrument {
public:
    ElectronicLoad() = default;

    virtual void clearInputProtection() { send("INP:PROT:CLE"); }
    virtual void setInputState(const Param<ViBoolean>& state)
    {
        // Any non-zero value switches the input on.
        sendBool("INP", state.value ? VI_TRUE : VI_FALSE);
    }

protected:
    ~ElectronicLoad() = default;
};

} // namespace qel900

#endif
