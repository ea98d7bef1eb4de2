#ifndef QEL900_FRAMEWORK_STATUS_REGISTER_TABLE_H
#define QEL900_FRAMEWORK_STATUS_REGISTER_TABLE_H

#include <cstddef>

#include <visatype.h>

namespace qel900 {

// One IEEE 488.2 or SCPI status register, by its register code.
struct StatusRegisterRow {
    ViInt32 code;
    const char* name;
    const char* query; // sent by getRegister
    const char* command; // sent by setRegister with the value; null when read-only
};

extern const StatusRegisterRow statusRegisterTable[];
extern const std::size_t statusRegisterTableSize;

// The row of a register code, or null for a code that names no register.
const StatusRegisterRow* findStatusRegister(ViInt32 code);

} // namespace qel900

#endif
