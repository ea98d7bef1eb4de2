/*
 * qel900_example: switch a KX load on in constant-current mode, measure, and
 * switch it off again.
 *
 *   qel900_example RESOURCE [CURRENT]
 *   qel900_example TCPIP0::192.168.1.20::5025::SOCKET 1.5
 */
#include <stdio.h>
#include <stdlib.h>

#include <qel900.h>
#include <visa.h>

/* Prints the driver's text for a failing status; returns nonzero on failure. */
static int failed(ViSession vi, ViStatus status, const char* what)
{
    ViChar message[256];
    if (status >= VI_SUCCESS) {
        return 0;
    }
    /* Without a session (a failed qel900_init) there is no driver text. */
    if (qel900_error_message(vi, status, message) < VI_SUCCESS) {
        snprintf(message, sizeof message, "status 0x%08lX", (unsigned long)(ViUInt32)status);
    }
    fprintf(stderr, "%s failed: %s\n", what, message);
    return 1;
}

/*
 * A failed qel900_init leaves no session to ask, and the driver has closed its
 * VISA resource manager. Opening the resource once more through VISA gives the
 * library's own reason (a refused port, an unknown host) through viStatusDesc.
 */
static void explainOpenFailure(const char* resource, ViStatus status)
{
    ViSession manager = VI_NULL, probe = VI_NULL;
    ViChar reason[256] = "no reason given";
    ViStatus again;
    if (viOpenDefaultRM(&manager) >= VI_SUCCESS) {
        again = viOpen(manager, (ViRsrc)resource, VI_NO_LOCK, 0, &probe);
        if (again < VI_SUCCESS) {
            viStatusDesc(manager, again, reason);
        } else {
            /* The connection works: the identity query failed. */
            viClose(probe);
            viStatusDesc(manager, status, reason);
        }
        viClose(manager);
    }
    fprintf(stderr, "cannot open %s: %s (status 0x%08lX)\n", resource, reason, (unsigned long)(ViUInt32)status);
}

int main(int argc, char* argv[])
{
    ViSession vi = VI_NULL;
    ViChar driverRev[256], instrRev[256];
    ViReal64 level = 1.0, volts = 0.0, amps = 0.0;
    ViStatus status;
    int result = EXIT_FAILURE;

    if (argc < 2) {
        fprintf(stderr, "usage: %s RESOURCE [CURRENT]\n", argv[0]);
        return EXIT_FAILURE;
    }
    if (argc > 2) {
        level = atof(argv[2]);
    }

    /* Identify the model and reset the instrument to a known state. */
    status = qel900_init(argv[1], VI_TRUE, VI_TRUE, &vi);
    if (status < VI_SUCCESS) {
        explainOpenFailure(argv[1], status);
        return EXIT_FAILURE;
    }
    if (failed(vi, qel900_revision_query(vi, driverRev, instrRev), "qel900_revision_query")) {
        goto close;
    }
    printf("instrument: %s\ndriver:     %s\n", instrRev, driverRev);

    /* Let every command be checked against the instrument's error register. */
    if (failed(vi, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_POLL, 0),
               "qel900_setInstrumentErrorDetection")) {
        goto close;
    }
    if (failed(vi, qel900_configureInput(vi, QEL900_MODE_CURR, level), "qel900_configureInput")) {
        goto close;
    }
    if (!failed(vi, qel900_measure(vi, QEL900_MEAS_VOLT, &volts), "qel900_measure voltage") &&
        !failed(vi, qel900_measure(vi, QEL900_MEAS_CURR, &amps), "qel900_measure current")) {
        printf("input: %g V, %g A\n", volts, amps);
        result = EXIT_SUCCESS;
    }
    if (failed(vi, qel900_setInputState(vi, VI_FALSE), "qel900_setInputState")) {
        result = EXIT_FAILURE;
    }

close:
    if (failed(vi, qel900_close(vi), "qel900_close")) {
        result = EXIT_FAILURE;
    }
    return result;
}
