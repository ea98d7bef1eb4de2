/*
 * Loads the driver DLL as a test executive would: LoadLibrary, then every
 * export found by its plain name with GetProcAddress. Usage:
 *   qel900_wintest.exe RESOURCE...   (or QEL900_WINTEST_RESOURCES="R1 R2")
 */
#include <windows.h>

#include <stdio.h>

#include "scenario.h"

/* Each build tests the DLL of its own width. */
#if defined(_WIN64)
#define QEL900_DLL "qel900_64.dll"
#else
#define QEL900_DLL "qel900_32.dll"
#endif

int main(int argc, char** argv)
{
    Qel900Api api;
    int missing = 0;
    HMODULE dll = LoadLibraryA(QEL900_DLL);

    if (dll == NULL) {
        printf("not ok - LoadLibrary %s: error %lu\n", QEL900_DLL, (unsigned long)GetLastError());
        return 1;
    }
    printf("ok - LoadLibrary %s\n", QEL900_DLL);

    /* The detour through void (*)(void) is the one cast between function
     * types that GCC accepts without a warning. */
#define QEL900_BIND(name)                                                                                              \
    api.name = (__typeof__(api.name))(void (*)(void))GetProcAddress(dll, #name);                                       \
    if (api.name == NULL) {                                                                                            \
        printf("not ok - GetProcAddress %s\n", #name);                                                                 \
        missing++;                                                                                                     \
    }
    QEL900_EXPORTS(QEL900_BIND)
#undef QEL900_BIND
    if (missing > 0) return 1;
    printf("ok - GetProcAddress finds every export by its plain name\n");
    fflush(stdout);

    return runScenarios(&api, "GetProcAddress", argc, argv);
}
