/*
 * Links the driver through its import library, as a C program built against
 * qel900.h would. On 32-bit Windows this only links if the library maps the
 * header's __stdcall symbols (_qel900_init@16) to the plain exports. Usage:
 *   qel900_wintest_implib.exe RESOURCE...   (or QEL900_WINTEST_RESOURCES)
 */
#include "scenario.h"

int main(int argc, char** argv)
{
    const Qel900Api api = {
#define QEL900_BIND(name) &name,
        QEL900_EXPORTS(QEL900_BIND)
#undef QEL900_BIND
    };
    return runScenarios(&api, "import library", argc, argv);
}
