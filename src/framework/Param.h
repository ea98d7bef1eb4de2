#ifndef QEL900_FRAMEWORK_PARAM_H
#define QEL900_FRAMEWORK_PARAM_H

#include <visatype.h>

namespace qel900 {

// One argument of an operation and the status to throw if it is rejected.
template <typename T>
struct Param {
    T value;
    ViStatus errorCode;
};

}  // namespace qel900

#endif
