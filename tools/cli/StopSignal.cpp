/*
 * Turns stop signals into a flag that test loops poll. install() must run before the input goes
 * on; sleep() then waits out a step and wakes early for a stop. Nothing here resets the flag, so
 * one request holds for the rest of the run.
 */
#include "StopSignal.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <initializer_list>

namespace qel900cli {

namespace {

// A type that a handler may write while other code reads it.
volatile sig_atomic_t stopSignal = 0;

extern "C" void recordStop(int signal)
{
    stopSignal = signal;
}

} // namespace

void StopSignal::install()
{
    struct sigaction action = {};
    action.sa_handler = recordStop;
    sigemptyset(&action.sa_mask);
    // Restarting keeps an interrupted read of the instrument from failing.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool StopSignal::requested()
{
    return stopSignal != 0;
}

int StopSignal::signalNumber()
{
    return stopSignal;
}

bool StopSignal::sleep(double seconds)
{
    if (requested()) return false;
    // Written as a negation so that NaN also returns at once, like zero.
    if (!(seconds > 0)) return true;
    struct timespec remaining;
    remaining.tv_sec = static_cast<time_t>(std::floor(seconds));
    // 1.25 seconds becomes 1 and 250000000.
    remaining.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    // nanosleep is never restarted, so a signal ends it with EINTR.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        if (requested()) return false;
    }
    return !requested();
}

} // namespace qel900cli
