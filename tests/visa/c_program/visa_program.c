/* A C program written against the VISA API as programs for other VISA libraries are: formatted
 * I/O, a lock around a sequence, and a service request by queue. It runs unchanged against our
 * library and qel900-sim.
 *
 *   visa_program RESOURCE        exit status 0 when every step did what VISA says */
#include <stdio.h>
#include <string.h>

#include <visa.h>

static int failures = 0;

static void check(ViSession vi, const char* what, ViStatus status)
{
    if (status < VI_SUCCESS) {
        ViChar text[256];
        viStatusDesc(vi, status, text);
        printf("FAILED: %s: %s\n", what, text);
        ++failures;
    } else {
        printf("ok: %s\n", what);
    }
}

int main(int argc, char** argv)
{
    ViSession rm, vi;
    ViChar idn[256], key[VI_FIND_BUFLEN];
    ViReal64 level = 0;
    ViInt32 count = 0;
    ViUInt16 stb = 0;
    ViEventType type = 0;
    ViStatus status;

    if (argc != 2) {
        fprintf(stderr, "usage: visa_program RESOURCE\n");
        return 2;
    }
    check(VI_NULL, "viOpenDefaultRM", viOpenDefaultRM(&rm));
    status = viOpen(rm, argv[1], VI_NULL, VI_NULL, &vi);
    check(rm, "viOpen", status);
    if (status < VI_SUCCESS) return 1;
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000);
    viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);

    check(vi, "viQueryf *IDN?", viQueryf(vi, "*IDN?\n", "%255[^\n]", idn));
    if (strncmp(idn, "KX", 2) != 0) {
        printf("FAILED: identification '%s'\n", idn);
        ++failures;
    }

    check(vi, "viLock", viLock(vi, VI_EXCLUSIVE_LOCK, 2000, VI_NULL, VI_NULL));
    check(vi, "viPrintf *RST", viPrintf(vi, "*RST;*CLS\n"));
    check(vi, "viPrintf CURR", viPrintf(vi, "CURR %.3f\n", 1.25));
    check(vi, "viQueryf CURR?", viQueryf(vi, "CURR?\n", "%lf", &level));
    if (level < 1.249 || level > 1.251) {
        printf("FAILED: current %g\n", level);
        ++failures;
    }
    check(vi, "viUnlock", viUnlock(vi));
    status = viLock(vi, VI_SHARED_LOCK, 2000, "bench", key);
    check(vi, "viLock shared", status);
    check(vi, "viUnlock shared", viUnlock(vi));

    /* Status enables, and a query read with %ld into a ViInt32. */
    check(vi, "viPrintf *ESE *SRE", viPrintf(vi, "*ESE %d;*SRE %d\n", 60, 32));
    check(vi, "viQueryf *ESE?", viQueryf(vi, "*ESE?\n", "%ld", &count));
    if (count != 60) {
        printf("FAILED: *ESE? gave %ld\n", (long)count);
        ++failures;
    }

    check(vi, "viEnableEvent", viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
    check(vi, "viPrintf bad command", viPrintf(vi, "NO:SUCH:COMMAND\n"));
    check(vi, "viWaitOnEvent", viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL));
    check(vi, "viReadSTB", viReadSTB(vi, &stb));
    if (!(stb & 0x40)) {
        printf("FAILED: status byte 0x%02x without RQS\n", stb);
        ++failures;
    }
    check(vi, "viPrintf *CLS", viPrintf(vi, "*CLS\n"));
    check(vi, "viDisableEvent", viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE));
    check(vi, "viClose", viClose(vi));
    check(rm, "viClose rm", viClose(rm));
    printf("%s\n", failures ? "FAILED" : "PASSED");
    return failures ? 1 : 0;
}
