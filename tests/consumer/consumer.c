/*
 * consumer: opens a KX load, identifies it, measures its input voltage and
 * closes the session. The default resource is the simulated KX320 of our
 * VISA library, so that it runs without an instrument.
 */
#include <stdio.h>

#include <qel900.h>

static int failed(ViSession vi, ViStatus status, const char* what)
{
    ViChar message[256];
    if (status >= VI_SUCCESS) {
        return 0;
    }
    if (qel900_error_message(vi, status, message) < VI_SUCCESS) {
        snprintf(message, sizeof message, "status 0x%08lX", (unsigned long)(ViUInt32)status);
    }
    fprintf(stderr, "%s failed: %s\n", what, message);
    return 1;
}

int main(int argc, char* argv[])
{
    ViRsrc resource = argc > 1 ? argv[1] : "SIM::KX320::INSTR";
    ViSession vi = VI_NULL;
    ViChar driverRev[256], instrRev[256];
    ViReal64 volts = 0.0;
    int result = 1;

    if (failed(vi, qel900_init(resource, VI_TRUE, VI_TRUE, &vi), "qel900_init")) {
        return 1;
    }
    if (!failed(vi, qel900_revision_query(vi, driverRev, instrRev), "qel900_revision_query") &&
        !failed(vi, qel900_measure(vi, QEL900_MEAS_VOLT, &volts), "qel900_measure")) {
        printf("instrument: %s\ndriver: %s\nvoltage: %g V\n", instrRev, driverRev, volts);
        result = 0;
    }
    if (failed(vi, qel900_close(vi), "qel900_close")) {
        result = 1;
    }
    return result;
}
