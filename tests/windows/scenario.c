/*
 * The Windows scenario: init with identity query, levels set and read back,
 * a measurement, refused commands caught by "*ESR?" polling (and, where the
 * resource has them, by service request), doDelay and close, through our
 * visa32.dll (visa64.dll) against qel900-sim. The simulator runs a KX311
 * with its default bench: a 24 V supply behind 0.05 ohm.
 */
#include "scenario.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* State of one pass over one resource. Each pass starts with its own failures at 0, and
   runScenarios adds them up afterwards. The strings are borrowed: resource points into argv, a
   literal or the static copy of the environment variable. */
typedef struct Run {
    const Qel900Api* api;
    const char* binding;
    const char* resource;
    int failures;
} Run;

/* The other check helpers all end here, so this is the one place where failures are counted. The
   result is handed back so that a caller can skip steps that depend on the one that failed. */
static int check(Run* run, int ok, const char* what, const char* detail)
{
    /* On success the last four strings are empty and the line ends after the description; on
       failure they add the detail in parentheses. */
    printf("%s - %s %s: %s%s%s%s\n", ok ? "ok" : "not ok", run->binding, run->resource, what, ok ? "" : " (",
           ok ? "" : detail, ok ? "" : ")");
    /* Flushed line by line, so that the results so far are not lost in the buffer if a later
       driver call crashes or hangs. */
    fflush(stdout);
    if (!ok) run->failures++;
    return ok;
}

/* Compares for equality, so a positive completion code or warning also fails where VI_SUCCESS is
   wanted. */
static int checkStatus(Run* run, const char* what, ViStatus got, ViStatus want)
{
    char detail[80];
    /* A ViStatus error is negative; going through ViUInt32 first keeps it at eight hex digits even
       where long has 64 bits. VI_ERROR_PARAMETER2, for example, prints as 0xBFFC0002. */
    snprintf(detail, sizeof detail, "status 0x%08lX, expected 0x%08lX", (unsigned long)(ViUInt32)got,
             (unsigned long)(ViUInt32)want);
    return check(run, got == want, what, detail);
}

/* Both bounds are inclusive. A value in range does not help if the status is anything but
   VI_SUCCESS, and a NaN fails because its comparisons are false. */
static int checkReal(Run* run, const char* what, ViStatus status, ViReal64 got, ViReal64 low, ViReal64 high)
{
    char detail[120];
    snprintf(detail, sizeof detail, "status 0x%08lX, value %.6g, expected %.6g to %.6g",
             (unsigned long)(ViUInt32)status, got, low, high);
    return check(run, status == VI_SUCCESS && got >= low && got <= high, what, detail);
}

/* Looks for the wanted text anywhere in the answer, so a longer identity or revision string still
   matches. At most 200 characters of the answer are printed, which leaves room in detail for the
   rest. */
static int checkText(Run* run, const char* what, ViStatus status, const char* got, const char* wanted)
{
    char detail[320];
    snprintf(detail, sizeof detail, "status 0x%08lX, text \"%.200s\", expected \"%s\"", (unsigned long)(ViUInt32)status,
             got, wanted);
    return check(run, status == VI_SUCCESS && strstr(got, wanted) != NULL, what, detail);
}

/* Leaves channel 1 selected, constant-current mode set and the input untouched; measurement relies
   on that mode. */
static void levelsReadBack(Run* run, ViSession vi)
{
    const Qel900Api* api = run->api;
    /* One loop serves three pairs of functions. The members take the types of the current
       functions, so the voltage and resistance functions must share those prototypes. */
    const struct {
        const char* what;
        __typeof__(&qel900_setCurrent) set;
        __typeof__(&qel900_getCurrent) get;
        ViInt32 item;
        ViReal64 value;
    } levels[] = {
        {"current level", api->qel900_setCurrent, api->qel900_getCurrent, QEL900_CURR, 1.5},
        {"voltage level", api->qel900_setVoltage, api->qel900_getVoltage, QEL900_VOLT, 12.0},
        {"resistance level", api->qel900_setResistance, api->qel900_getResistance, QEL900_RES, 10.0},
    };
    /* Starts at 0, so a call that reports success without writing a channel fails the comparison
       with 1. */
    ViInt32 channel = 0;
    ViStatus status;
    size_t i;

    checkStatus(run, "select channel 1", api->qel900_setChannel(vi, 1), VI_SUCCESS);
    status = api->qel900_getChannel(vi, QEL900_CHAN, &channel);
    check(run, status == VI_SUCCESS && channel == 1, "channel read back", "not channel 1");
    checkStatus(run, "constant-current mode", api->qel900_setMode(vi, QEL900_MODE_CURR), VI_SUCCESS);
    for (i = 0; i < sizeof levels / sizeof levels[0]; i++) {
        /* A level cannot be negative here, so a getter that returns success but writes nothing is
           caught by the range check. */
        ViReal64 got = -1.0;
        ViReal64 want = levels[i].value;
        char what[64];
        snprintf(what, sizeof what, "set %s", levels[i].what);
        status = levels[i].set(vi, levels[i].item, want);
        /* After a refused setting the old level would be read back, and one fault would be counted
           twice. */
        if (!checkStatus(run, what, status, VI_SUCCESS)) continue;
        snprintf(what, sizeof what, "%s read back", levels[i].what);
        status = levels[i].get(vi, levels[i].item, &got);
        /* Allows one part in a million instead of asking for an exact double: 12.0 may come back
           as 11.999988 to 12.000012. */
        checkReal(run, what, status, got, want * (1 - 1e-6), want * (1 + 1e-6));
    }
}

/* Needs the constant-current mode left by levelsReadBack. No check returns early, so the input is
   switched off again whatever the readings were. */
static void measurement(Run* run, ViSession vi)
{
    const Qel900Api* api = run->api;
    ViReal64 current = -1.0;
    ViReal64 voltage = -1.0;
    ViStatus status;

    checkStatus(run, "sink 1.5 A", api->qel900_setCurrent(vi, QEL900_CURR, 1.5), VI_SUCCESS);
    checkStatus(run, "input on", api->qel900_setInputState(vi, VI_TRUE), VI_SUCCESS);
    status = api->qel900_measure(vi, QEL900_MEAS_CURR, &current);
    checkReal(run, "measured current", status, current, 1.45, 1.55);
    /* The supply's internal resistance takes a little of its 24 V. */
    status = api->qel900_measure(vi, QEL900_MEAS_VOLT, &voltage);
    /* At 1.5 A the 0.05 ohm drops 0.075 V, so about 23.925 V is expected; the window is far wider
       than that. */
    checkReal(run, "measured voltage", status, voltage, 20.0, 24.0);
    checkStatus(run, "input off", api->qel900_setInputState(vi, VI_FALSE), VI_SUCCESS);
}

/* Each refusal is checked twice: the status of the refused call shows that the driver noticed the
   error, and error_query shows which error the instrument recorded. Polling is left on when this
   returns. */
static void refusedCommands(Run* run, ViSession vi)
{
    const Qel900Api* api = run->api;
    ViInt32 errorNumber = 0;
    char message[256] = "";
    ViStatus status;

    status = api->qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_POLL, 0);
    checkStatus(run, "error detection by *ESR? polling", status, VI_SUCCESS);

    status = api->qel900_cmd(vi, "CURR:BOGUS 1");
    checkStatus(run, "unknown header refused", status, QEL900_INSTR_ERROR_DETECTED);
    /* This query also takes the entry off the instrument's error queue. Left there, the -113 would
       be the answer to the next query, which expects -222. */
    status = api->qel900_error_query(vi, &errorNumber, message);
    check(run, status == VI_SUCCESS && errorNumber == -113, "instrument reports -113", message);

    /* The expected status is the instrument's error and not a parameter error, so the driver has
       to pass 1000 A on and let the instrument refuse it. */
    status = api->qel900_setCurrent(vi, QEL900_CURR, 1000.0);
    checkStatus(run, "level out of range refused", status, QEL900_INSTR_ERROR_DETECTED);
    status = api->qel900_error_query(vi, &errorNumber, message);
    check(run, status == VI_SUCCESS && errorNumber == -222, "instrument reports -222", message);

    /* The check read the ESR, which clears it, so the next command passes. */
    status = api->qel900_setCurrent(vi, QEL900_CURR, 2.0);
    checkStatus(run, "accepted command after a refused one", status, VI_SUCCESS);

    status = api->qel900_error_message(vi, QEL900_INSTR_ERROR_DETECTED, message);
    checkText(run, "message of QEL900_INSTR_ERROR_DETECTED", status, message, "ScpiInstrument error detected");
}

/* Only resources with service requests: VXI-11 (through the interrupt
 * channel, a thread and a socket server inside the VISA library), HiSLIP
 * (through its asynchronous channel, read by a thread of the library) and
 * SIM. */
static void serviceRequests(Run* run, ViSession vi)
{
    const Qel900Api* api = run->api;
    ViInt32 errorNumber = 0;
    char message[256] = "";
    ViStatus status;

    /* A generous wait: a request that comes late would pass for no error. */
    status = api->qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_SRQ, 1000);
    checkStatus(run, "error detection by service request", status, VI_SUCCESS);
    /* The same bad header as under polling, so the only difference is the way in which the driver
       learns of the error. */
    status = api->qel900_cmd(vi, "CURR:BOGUS 1");
    checkStatus(run, "unknown header refused by service request", status, QEL900_INSTR_ERROR_DETECTED);
    status = api->qel900_error_query(vi, &errorNumber, message);
    check(run, status == VI_SUCCESS && errorNumber == -113, "instrument reports -113 after the service request",
          message);
    /* Ends the use of service requests before the remaining steps and the close. */
    status = api->qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_NONE, 0);
    checkStatus(run, "error detection off", status, VI_SUCCESS);
}

/* Goes by the last seven characters, the length of "::INSTR". The length test keeps the pointer
   from starting before the string. A name ending in "::SOCKET" gives false, and the comparison is
   case-sensitive. */
static int hasServiceRequests(const char* resource)
{
    size_t length = strlen(resource);
    return length >= 7 && strcmp(resource + length - 7, "::INSTR") == 0;
}

/* Runs the whole sequence on one session. Only a failed init ends it early, since every later step
   needs the session; other failures are counted and the sequence goes on to the close. */
static void runOne(Run* run)
{
    const Qel900Api* api = run->api;
    ViSession vi = (ViSession)0x5EED;
    char text[256];
    char instrumentRevision[256];
    ViStatus status;

    status = api->qel900_init(run->resource, VI_TRUE, VI_TRUE, &vi);
    if (!checkStatus(run, "init with identity query and reset", status, VI_SUCCESS)) return;
    check(run, vi != VI_NULL, "init hands out a session", "session is VI_NULL");

    status = api->qel900_cmdString_Q(vi, "*IDN?", (ViInt32)sizeof text, text);
    checkText(run, "identity", status, text, "KX311");
    /* Unlike cmdString_Q, this call is given no buffer size, so both arrays must be large enough
       for whatever the driver writes. */
    status = api->qel900_revision_query(vi, text, instrumentRevision);
    checkText(run, "driver revision", status, text, "B.00.00");

    levelsReadBack(run, vi);
    measurement(run, vi);
    refusedCommands(run, vi);
    if (hasServiceRequests(run->resource)) serviceRequests(run, vi);

    checkStatus(run, "doDelay 50 ms", api->qel900_doDelay(vi, 50), VI_SUCCESS);
    /* The delay is the second parameter, counting the session as the first, hence
       VI_ERROR_PARAMETER2. */
    checkStatus(run, "doDelay refuses a negative delay", api->qel900_doDelay(vi, -1), VI_ERROR_PARAMETER2);

    checkStatus(run, "close", api->qel900_close(vi), VI_SUCCESS);
    /* Uses the closed handle on purpose. Any negative status passes, as no particular error code
       is asked for. */
    status = api->qel900_close(vi);
    check(run, status < VI_SUCCESS, "second close fails", "returned a non-negative status");
}

/* Names on the command line win; the environment variable is read only when there are none. Up to
   16 names are used. The exit code is 0 when all checks pass, 1 after a failure and 2 when no
   resource was named. */
int runScenarios(const Qel900Api* api, const char* binding, int argc, char** argv)
{
    static char fromEnvironment[1024];
    char* resources[16];
    int count = 0;
    int failures = 0;
    int i;

    for (i = 1; i < argc && count < 16; i++) resources[count++] = argv[i];
    if (count == 0 && getenv("QEL900_WINTEST_RESOURCES") != NULL) {
        /* CTest runs the programs without arguments; the names come from
         * whoever started the simulator. */
        char* name;
        /* A copy is needed because strtok writes terminators into the string, and the
           environment's own must not be changed. The copy has to outlive the loop below, as
           resources points into it. */
        snprintf(fromEnvironment, sizeof fromEnvironment, "%s", getenv("QEL900_WINTEST_RESOURCES"));
        /* "R1 R2" gives two names; repeated spaces count as one separator, so no empty name is
           produced. */
        for (name = strtok(fromEnvironment, " "); name != NULL && count < 16; name = strtok(NULL, " "))
            resources[count++] = name;
    }
    if (count == 0) {
        fprintf(stderr, "usage: %s RESOURCE... (or set QEL900_WINTEST_RESOURCES)\n", argv[0]);
        return 2;
    }
    {
        /* Nothing listens on port 1, so VISA's refusal comes back through init. */
        Run run = {api, binding, "TCPIP0::127.0.0.1::1::SOCKET", 0};
        /* A non-null start value, so the check can tell that the failing init really wrote VI_NULL
           instead of leaving the variable alone. */
        ViSession vi = (ViSession)0x5EED;
        ViStatus status = api->qel900_init(run.resource, VI_TRUE, VI_FALSE, &vi);
        check(&run, status < VI_SUCCESS && vi == VI_NULL, "init of an unreachable resource fails",
              "init succeeded or left a session");
        failures += run.failures;
    }
    for (i = 0; i < count; i++) {
        Run run = {api, binding, resources[i], 0};
        runOne(&run);
        failures += run.failures;
    }
    printf("%s: %d failure(s)\n", binding, failures);
    return failures == 0 ? 0 : 1;
}
