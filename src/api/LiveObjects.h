#ifndef QEL900_API_LIVE_OBJECTS_H
#define QEL900_API_LIVE_OBJECTS_H

#include <memory>
#include <mutex>

#include <visa.h>

#include "model/Qel900Instrument.h"

namespace qel900 {

// The driver object of one session and what lets several threads share it:
// a lock held for the whole of one exported call, so that a command and its
// reply are never split and the recorder serves one call at a time, and the
// mark that the session has been closed.
struct Binding {
    explicit Binding(std::unique_ptr<Qel900Instrument> bound, ViSession session) : object(std::move(bound)), vi(session)
    {
    }

    std::mutex calls;
    bool closed = false; // guarded by calls
    const std::unique_ptr<Qel900Instrument> object;
    const ViSession vi;
};

// Every bound driver object, by the address that VI_ATTR_USER_DATA of its
// session holds. A call takes its reference here rather than trusting the
// address alone, so that an object closed on another thread is never reached
// after it has gone and outlives every call still holding it.
class LiveObjects {
public:
    static void add(const std::shared_ptr<Binding>& binding);
    static void remove(const Binding& binding);
    // The binding of that address, provided it belongs to vi; null otherwise.
    static std::shared_ptr<Binding> find(const void* address, ViSession vi);
};

} // namespace qel900

#endif
