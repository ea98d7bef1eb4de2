#pragma once
// Every status this library returns, with its text, defined once. viStatusDesc and the tests read it.

#include <visa.h>

// X(name, text)
#define QELVISA_STATUS_LIST(X)                                                                                         \
    X(VI_SUCCESS, "Operation completed successfully.")                                                                 \
    X(VI_SUCCESS_EVENT_EN, "Specified event is already enabled for at least one of the specified mechanisms.")         \
    X(VI_SUCCESS_EVENT_DIS, "Specified event is already disabled for at least one of the specified mechanisms.")       \
    X(VI_SUCCESS_QUEUE_EMPTY, "Operation completed successfully, but queue was already empty.")                        \
    X(VI_SUCCESS_TERM_CHAR, "The specified termination character was read.")                                           \
    X(VI_SUCCESS_MAX_CNT, "The number of bytes read is equal to the input count.")                                     \
    X(VI_SUCCESS_NESTED_SHARED, "Operation completed successfully, and this session has nested shared locks.")         \
    X(VI_SUCCESS_NESTED_EXCLUSIVE, "Operation completed successfully, and this session has nested exclusive locks.")   \
    X(VI_SUCCESS_NCHAIN,                                                                                               \
      "Event handled successfully. Do not invoke any other handlers on this session for this event.")                  \
    X(VI_WARN_QUEUE_OVERFLOW, "The event queue overflowed; the newest events were discarded.")                         \
    X(VI_WARN_CONFIG_NLOADED,                                                                                          \
      "The specified configuration either does not exist or could not be loaded; VISA-specified defaults are used.")   \
    X(VI_WARN_NULL_OBJECT, "The specified object reference is uninitialized.")                                         \
    X(VI_WARN_NSUP_ATTR_STATE,                                                                                         \
      "Although the specified state of the attribute is valid, it is not supported by this resource implementation.")  \
    X(VI_WARN_UNKNOWN_STATUS, "The status code passed to the operation could not be interpreted.")                     \
    X(VI_WARN_NSUP_BUF, "The specified buffer is not supported.")                                                      \
    X(VI_ERROR_SYSTEM_ERROR, "Unknown system error (miscellaneous error).")                                            \
    X(VI_ERROR_INV_OBJECT, "The given session or object reference is invalid.")                                        \
    X(VI_ERROR_RSRC_LOCKED, "Specified type of lock cannot be obtained, or specified operation cannot be performed, "  \
                            "because the resource is locked.")                                                         \
    X(VI_ERROR_INV_EXPR, "Invalid expression specified for search.")                                                   \
    X(VI_ERROR_RSRC_NFOUND,                                                                                            \
      "Insufficient location information or the requested device or resource is not present in the system.")           \
    X(VI_ERROR_INV_RSRC_NAME, "Invalid resource reference specified. Parsing error.")                                  \
    X(VI_ERROR_INV_ACC_MODE, "Invalid access mode.")                                                                   \
    X(VI_ERROR_TMO, "Timeout expired before operation completed.")                                                     \
    X(VI_ERROR_NSUP_ATTR,                                                                                              \
      "The specified attribute is not defined or supported by the referenced session, event, or find list.")           \
    X(VI_ERROR_NSUP_ATTR_STATE, "The specified state of the attribute is not valid, or is not supported as defined "   \
                                "by the session, event, or find list.")                                                \
    X(VI_ERROR_ATTR_READONLY, "The specified attribute is Read Only.")                                                 \
    X(VI_ERROR_INV_LOCK_TYPE, "The specified type of lock is not supported by this resource.")                         \
    X(VI_ERROR_INV_ACCESS_KEY, "The access key to the resource associated with this session is invalid.")              \
    X(VI_ERROR_INV_EVENT, "Specified event type is not supported by the resource.")                                    \
    X(VI_ERROR_INV_MECH, "Invalid mechanism specified.")                                                               \
    X(VI_ERROR_HNDLR_NINSTALLED, "A handler is not currently installed for the specified event.")                      \
    X(VI_ERROR_INV_HNDLR_REF, "The given handler reference is invalid.")                                               \
    X(VI_ERROR_NENABLED, "The session must be enabled for events of the specified type in order to receive them.")     \
    X(VI_ERROR_ABORT, "The operation was aborted.")                                                                    \
    X(VI_ERROR_INV_SETUP,                                                                                              \
      "Unable to start operation because setup is invalid (due to attributes being set to an inconsistent state).")    \
    X(VI_ERROR_ALLOC, "Insufficient system resources to perform necessary memory allocation.")                         \
    X(VI_ERROR_INV_MASK, "Invalid buffer mask specified.")                                                             \
    X(VI_ERROR_IO, "Could not perform operation because of I/O error.")                                                \
    X(VI_ERROR_INV_FMT, "A format specifier in the format string is invalid, or the data does not match it.")          \
    X(VI_ERROR_NSUP_FMT, "A format specifier in the format string is not supported.")                                  \
    X(VI_ERROR_NSUP_OPER, "The given session or object reference does not support this operation.")                    \
    X(VI_ERROR_ASRL_PARITY, "A parity error occurred during transfer.")                                                \
    X(VI_ERROR_ASRL_FRAMING, "A framing error occurred during transfer.")                                              \
    X(VI_ERROR_ASRL_OVERRUN, "An overrun error occurred during transfer. A character was not read from the hardware "  \
                             "before the next character arrived.")                                                     \
    X(VI_ERROR_USER_BUF, "A specified user buffer is not valid or cannot be accessed for the required size.")          \
    X(VI_ERROR_RSRC_BUSY, "The resource is valid, but VISA cannot currently access it.")                               \
    X(VI_ERROR_INV_PARAMETER, "The value of some parameter (which parameter is not known) is invalid.")                \
    X(VI_ERROR_INV_PROT, "The protocol specified is invalid.")                                                         \
    X(VI_ERROR_INV_SIZE, "Invalid size of window specified.")                                                          \
    X(VI_ERROR_INV_LENGTH, "Invalid length specified.")                                                                \
    X(VI_ERROR_SESN_NLOCKED, "The current session did not have any lock on the resource.")                             \
    X(VI_ERROR_FILE_ACCESS, "An error occurred while trying to open the specified file. Possible reasons include an "  \
                            "invalid path or lack of access rights.")                                                  \
    X(VI_ERROR_FILE_IO, "An error occurred while performing I/O on the specified file.")                               \
    X(VI_ERROR_NSUP_MECH, "The specified mechanism is not supported for the given event type.")                        \
    X(VI_ERROR_CONN_LOST, "The connection for the given session has been lost.")                                       \
    X(VI_ERROR_NPERMISSION, "Access to the resource or remote machine is denied.")

namespace qelvisa {

// The text of a status, or null for a status that this library does not know.
const char* statusText(ViStatus status);

} // namespace qelvisa
