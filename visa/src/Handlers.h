#pragma once
// The VI_HNDLR mechanism of one session: the installed handlers, and the library thread that
// calls them with each event, so that a handler never runs on a transport's receive thread.

#include <visa.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qelvisa {

// Held by shared_ptr: the library thread keeps it alive while a handler that closed the session
// returns.
class Handlers : public std::enable_shared_from_this<Handlers> {
public:
    Handlers() = default;
    ~Handlers();
    Handlers(const Handlers&) = delete;
    Handlers& operator=(const Handlers&) = delete;

    ViStatus install(ViEventType type, ViHndlr handler, ViAddr userHandle);
    // VI_ANY_HNDLR removes every handler of the type; otherwise handler and user handle must match.
    // Once this returns (on any thread but the library thread), the removed handlers are not
    // running and will not be called again.
    ViStatus uninstall(ViEventType type, ViHndlr handler, ViAddr userHandle);
    bool installed(ViEventType type) const;

    // Starts delivery; `context` makes the event object a handler receives and `closeContext`
    // removes it afterwards; `tick`, when given, runs on the thread every few milliseconds between
    // events (for a transport without a thread of its own).
    void start(ViSession session, std::function<ViEvent(ViEventType)> context,
               std::function<void(ViEvent)> closeContext, std::function<void()> tick);
    // Ends delivery and waits for the thread, unless called by a handler on it.
    void stop();
    // While suspended (VI_SUSPEND_HNDLR), events wait; they are delivered when resumed.
    void setSuspended(bool suspended);
    bool running() const;

    // Queues an event for the handlers (from any thread).
    void post(ViEventType type);
    bool onLibraryThread() const;

private:
    struct Entry {
        ViEventType type;
        ViHndlr handler;
        ViAddr userHandle;
    };
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::deque<ViEventType> pending_;
    bool running_ = false;
    bool suspended_ = false;
    bool stopping_ = false;
    ViSession session_ = VI_NULL;
    std::function<ViEvent(ViEventType)> context_;
    std::function<void(ViEvent)> closeContext_;
    std::function<void()> tick_;
    std::thread thread_;
    // Held while handlers run, so that uninstall can wait for a call in progress.
    std::mutex calling_;
};

} // namespace qelvisa
