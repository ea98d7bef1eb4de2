#ifndef QEL900_FRAMEWORK_FAILURE_H
#define QEL900_FRAMEWORK_FAILURE_H

#include <visatype.h>

namespace qel900 {

// The one type thrown inside the driver: the status that the exported call
// returns for the failure. A type of its own, so that the handler at the C
// boundary cannot miss a status whose macro happens to be "long" on some
// platform, and so that no other thrown integer passes for a failure.
struct Failure {
    ViStatus status;
};

[[noreturn]] inline void fail(ViStatus status)
{
    throw Failure{status};
}

// Runs region, then restore, on every way out: restore is the last step of
// the region, and a failure anywhere in it, restore included, is followed by
// one more restore before it goes on. A failing restore replaces the failure
// in flight, which a destructor could not do, so this is a function around
// the region rather than a guard object.
template <typename Region, typename Restore> void restoringAfter(Region&& region, Restore&& restore)
{
    try {
        region();
        restore();
    } catch (const Failure&) {
        restore();
        throw;
    }
}

} // namespace qel900

#endif
