/*
 * Keeps the error names, numbers and texts in one X-macro list, from which the enum here and the
 * text lookup in errorText are both generated, so the two cannot drift apart. A handler throws a
 * ScpiError holding one of these codes, and the numeric class of the code steers what follows.
 */
#pragma once
// The instrument's error codes and texts, written once: the queue, SYST:ERR? and the tests read them here.

#include <string_view>

namespace kxsim {

// Names and numbers must both be unique: a repeated number would give errorText two equal case
// labels, which does not compile. The hundreds matter as well, because KxLoad::raise picks the
// event status bit from them: -100 to -199 sets CME, -200 to -299 EXE, -300 to -399 DDE and -400
// to -499 QYE.
#define KXSIM_ERRORS(X)                                                                                                \
    X(NoError, 0, "No error")                                                                                          \
    X(CommandError, -100, "Command error")                                                                             \
    X(InvalidCharacter, -101, "Invalid character")                                                                     \
    X(SyntaxError, -102, "Syntax error")                                                                               \
    X(DataTypeError, -104, "Data type error")                                                                          \
    X(ParameterNotAllowed, -108, "Parameter not allowed")                                                              \
    X(MissingParameter, -109, "Missing parameter")                                                                     \
    X(UndefinedHeader, -113, "Undefined header")                                                                       \
    X(SuffixNotAllowed, -138, "Suffix not allowed")                                                                    \
    X(ExecutionError, -200, "Execution error")                                                                         \
    X(TriggerIgnored, -211, "Trigger ignored")                                                                         \
    X(SettingsConflict, -221, "Settings conflict")                                                                     \
    X(DataOutOfRange, -222, "Data out of range")                                                                       \
    X(TooMuchData, -223, "Too much data")                                                                              \
    X(IllegalParameterValue, -224, "Illegal parameter value")                                                          \
    X(QueueOverflow, -350, "Queue overflow")                                                                           \
    X(InputBufferOverrun, -363, "Input buffer overrun")                                                                \
    X(QueryInterrupted, -410, "Query INTERRUPTED")                                                                     \
    X(QueryUnterminated, -420, "Query UNTERMINATED")

enum class ErrorCode : int {
// Takes all three columns because every row passes three, and ignores the text; the SyntaxError
// row becomes SyntaxError = -102.
#define KXSIM_ERROR_ENUM(name, code, text) name = code,
    KXSIM_ERRORS(KXSIM_ERROR_ENUM)
#undef KXSIM_ERROR_ENUM
};

// The text that SYST:ERR? reports for a code; unknown codes read "Unknown error".
std::string_view errorText(ErrorCode code);

// Thrown by command handlers; the executor queues it and decides what happens to the message.
struct ScpiError {
    // Codes from -100 to -199 end the running message and drop its replies; after other codes the
    // next unit still runs.
    ErrorCode code;
};

} // namespace kxsim
