/*
 * The scenario that both Windows test programs run against a simulated load,
 * once per resource name given on the command line. The programs differ only
 * in how they reach the driver: LoadLibrary and GetProcAddress, or the
 * import library.
 */
#ifndef QEL900_WINTEST_SCENARIO_H
#define QEL900_WINTEST_SCENARIO_H

#include <qel900.h>

#include "exports.h"

/* One member per export, typed from its own prototype, so that every call
 * through the table uses the header's calling convention. */
typedef struct Qel900Api {
#define QEL900_API_MEMBER(name) __typeof__(&name) name;
    QEL900_EXPORTS(QEL900_API_MEMBER)
#undef QEL900_API_MEMBER
} Qel900Api;

/* Prints one "ok"/"not ok" line per check; returns the process exit code. */
int runScenarios(const Qel900Api* api, const char* binding, int argc, char** argv);

#endif /* QEL900_WINTEST_SCENARIO_H */
