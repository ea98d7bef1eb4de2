#ifndef QEL900_FRAMEWORK_FAILURE_H
#define QEL900_FRAMEWORK_FAILURE_H

#include <visatype.h>

namespace qel900 {

// Failures travel as a thrown ViStatus. The status macros of the headers are
// "long" on some platforms, so every throw goes through here to keep the type
// the exported functions catch.
[[noreturn]] inline void fail(ViStatus status)
{
    throw status;
}

}  // namespace qel900

#endif
