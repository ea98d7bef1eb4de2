#ifndef QEL900_FRAMEWORK_PARAM_H
#define QEL900_FRAMEWORK_PARAM_H

#include <visatype.h>

#include "framework/Failure.h"

namespace qel900 {

// One argument of an operation and the status to throw if it is rejected.
template <typename T> struct Param {
    T value;
    ViStatus errorCode;
};

// The pointer of an output argument. A null one is refused with its status;
// operations ask for it only after checking the arguments before it.
template <typename T> T* required(const Param<T*>& output)
{
    if (output.value == nullptr) {
        fail(output.errorCode);
    }
    return output.value;
}

} // namespace qel900

#endif
