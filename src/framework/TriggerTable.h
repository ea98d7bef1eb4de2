#ifndef QEL900_FRAMEWORK_TRIGGER_TABLE_H
#define QEL900_FRAMEWORK_TRIGGER_TABLE_H

#include <cstddef>

#include <visatype.h>

namespace qel900 {

// The two ways to trigger the instrument, by trigger code.
struct TriggerRow {
    ViInt32 code;
    const char* name;
    const char* command;
};

extern const TriggerRow triggerTable[];
extern const std::size_t triggerTableSize;

const TriggerRow* findTrigger(ViInt32 code);

} // namespace qel900

#endif
