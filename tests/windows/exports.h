/*
 * The 51 exports of the driver, each once. The test programs look every one
 * up by its plain name (or link it through the import library) and keep it
 * in a Qel900Api table whose member types come from qel900.h itself.
 */
#ifndef QEL900_WINTEST_EXPORTS_H
#define QEL900_WINTEST_EXPORTS_H

/* Applies the caller's macro X to each driver function name, so a struct, an initializer and a
   lookup loop can all be generated from one list and cannot drift apart. Nothing separates the
   expansions: X has to bring its own ending, such as ";" for a struct member or "," for an
   initializer. The order matters where a table is filled by position, which works because members
   and values both come from this list. A name added here must be declared in qel900.h, since the
   table takes its type from the prototype, and a repeated name would declare the same member
   twice. */
#define QEL900_EXPORTS(X)                                                                                              \
    X(qel900_init)                                                                                                     \
    X(qel900_close)                                                                                                    \
    X(qel900_cmd)                                                                                                      \
    X(qel900_cmdInt)                                                                                                   \
    X(qel900_cmdInt_Q)                                                                                                 \
    X(qel900_cmdString_Q)                                                                                              \
    X(qel900_setInstrumentErrorDetection)                                                                              \
    X(qel900_reset)                                                                                                    \
    X(qel900_self_test)                                                                                                \
    X(qel900_error_query)                                                                                              \
    X(qel900_error_message)                                                                                            \
    X(qel900_revision_query)                                                                                           \
    X(qel900_getTimeout)                                                                                               \
    X(qel900_setTimeout)                                                                                               \
    X(qel900_getMeasTimeout)                                                                                           \
    X(qel900_setMeasTimeout)                                                                                           \
    X(qel900_getRegister)                                                                                              \
    X(qel900_setRegister)                                                                                              \
    X(qel900_trigger)                                                                                                  \
    X(qel900_wait)                                                                                                     \
    X(qel900_abort)                                                                                                    \
    X(qel900_dcl)                                                                                                      \
    X(qel900_doDelay)                                                                                                  \
    X(qel900_save)                                                                                                     \
    X(qel900_recall)                                                                                                   \
    X(qel900_getChannel)                                                                                               \
    X(qel900_setChannel)                                                                                               \
    X(qel900_getCurrent)                                                                                               \
    X(qel900_setCurrent)                                                                                               \
    X(qel900_getCurrentRange)                                                                                          \
    X(qel900_setCurrentRange)                                                                                          \
    X(qel900_getResistance)                                                                                            \
    X(qel900_setResistance)                                                                                            \
    X(qel900_getResistanceRange)                                                                                       \
    X(qel900_setResistanceRange)                                                                                       \
    X(qel900_getVoltage)                                                                                               \
    X(qel900_setVoltage)                                                                                               \
    X(qel900_clearInputProtection)                                                                                     \
    X(qel900_setInputState)                                                                                            \
    X(qel900_setInputShort)                                                                                            \
    X(qel900_setMode)                                                                                                  \
    X(qel900_setCurrentProtection)                                                                                     \
    X(qel900_setPort)                                                                                                  \
    X(qel900_setTrigger)                                                                                               \
    X(qel900_setTransient)                                                                                             \
    X(qel900_configureInput)                                                                                           \
    X(qel900_configureTrigger)                                                                                         \
    X(qel900_configureContinuousTransient)                                                                             \
    X(qel900_configureTriggeredTransient)                                                                              \
    X(qel900_configureParallelLoads)                                                                                   \
    X(qel900_measure)

#endif /* QEL900_WINTEST_EXPORTS_H */
