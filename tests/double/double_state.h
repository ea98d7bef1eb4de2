// double_state.h - the one state of the VISA test double, shared by the C
// functions and the test API.
#ifndef QEL900_TESTS_DOUBLE_STATE_H
#define QEL900_TESTS_DOUBLE_STATE_H

#include "visa_double.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace visa_double {

struct Step {
    enum Kind { Write, Read, ServiceRequest } kind = Write;
    std::string bytes; // expected bytes of a write
    ViStatus status = VI_SUCCESS; // status of a write
    std::deque<Piece> pieces; // what a read delivers
};

struct Session {
    bool resourceManager = false;
    ViSession owner = 0; // resource manager of an instrument session
    std::string resource;
    std::map<ViAttr, ViAttrState> attributes;
    bool serviceRequestsEnabled = false;
    std::deque<std::string> answers; // replies of the responder, oldest first
};

struct Injection {
    Fn fn;
    int remaining; // calls of fn still to pass before this one
    ViStatus status;
};

struct State {
    std::mutex mutex;
    std::deque<Step> script;
    int stepNumber = 0; // steps consumed so far, for the report
    std::vector<std::string> mismatches;
    std::map<ViSession, Session> sessions;
    ViSession nextHandle = 0x1001;
    ViSession lastInstrument = 0;
    std::vector<Injection> injections;
    int serviceRequests = 0;
    std::map<ViStatus, std::string> descriptions;
    std::vector<Call> log;
    Responder responder;

    // The status injected for this call of fn, or VI_SUCCESS.
    ViStatus injected(Fn fn);
    // Applies service-request steps at the head of the script.
    void advance();
    Session* find(ViObject vi);
    // The text viStatusDesc gives; known is false for a status without one.
    std::string description(ViStatus status, bool& known) const;
    ViStatus finish(Call call);
};

// The one state; every access holds its mutex.
State& state();

std::string hex(ViStatus status);
std::string describe(const Step& step);

} // namespace visa_double

#endif
