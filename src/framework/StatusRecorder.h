#ifndef QEL900_FRAMEWORK_STATUS_RECORDER_H
#define QEL900_FRAMEWORK_STATUS_RECORDER_H

#include <visatype.h>

namespace qel900 {

// The status an exported call returns when nothing was thrown: the first
// warning of the call, or any error recorded later.
class StatusRecorder {
public:
    StatusRecorder() = default;
    StatusRecorder(const StatusRecorder&) = delete;
    StatusRecorder& operator=(const StatusRecorder&) = delete;

    virtual ViStatus get() const { return status; }
    virtual void clear() { status = VI_SUCCESS; }
    // An error always replaces what is stored; a warning only fills an empty slot,
    // so the first warning of a call is the one reported.
    virtual void record(ViStatus s)
    {
        if (s < VI_SUCCESS || status == VI_SUCCESS) {
            status = s;
        }
    }

private:
    ViStatus status = VI_SUCCESS;
};

} // namespace qel900

#endif
