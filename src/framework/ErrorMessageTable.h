#ifndef QEL900_FRAMEWORK_ERROR_MESSAGE_TABLE_H
#define QEL900_FRAMEWORK_ERROR_MESSAGE_TABLE_H

#include <cstddef>

#include <visatype.h>

namespace qel900 {

struct ErrorMessageRow {
    ViStatus status;
    const char* name;
    const char* message;
};

// The driver's own message texts, searched in order; every other status is
// described by the VISA library.
extern const ErrorMessageRow errorMessageTable[];
extern const std::size_t errorMessageTableSize;

// The row of a status, or null when the table has none.
const ErrorMessageRow* findErrorMessage(ViStatus status);

} // namespace qel900

#endif
