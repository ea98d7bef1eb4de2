#ifndef QEL900_FRAMEWORK_ELECTRONIC_LOAD_H
#define QEL900_FRAMEWORK_ELECTRONIC_LOAD_H

#include "framework/ScpiInstrument.h"

namespace qel900 {

// What every electronic load offers beyond a plain SCPI instrument.
class ElectronicLoad : public ScpiInstrument {
public:
    ElectronicLoad() = default;

    virtual void clearInputProtection();
    virtual void setInputState(const Param<ViBoolean>& state);

protected:
    ~ElectronicLoad() = default;
};

}  // namespace qel900

#endif
