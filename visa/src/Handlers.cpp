#include "Handlers.h"

#include <chrono>

namespace qelvisa {

namespace {
// Events waiting for handlers are bounded like the queue, so a device cannot fill memory.
constexpr std::size_t maxPending = 1024;
} // namespace

Handlers::~Handlers()
{
    stop();
}

ViStatus Handlers::install(ViEventType type, ViHndlr handler, ViAddr userHandle)
{
    if (!handler) return VI_ERROR_INV_HNDLR_REF;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({type, handler, userHandle});
    return VI_SUCCESS;
}

ViStatus Handlers::uninstall(ViEventType type, ViHndlr handler, ViAddr userHandle)
{
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            bool typeMatches = it->type == type || type == VI_ALL_ENABLED_EVENTS;
            bool match =
                typeMatches && (handler == nullptr || (it->handler == handler && it->userHandle == userHandle));
            if (match) {
                it = entries_.erase(it);
                removed = true;
                if (handler) break;
            } else {
                ++it;
            }
        }
    }
    if (!removed) return VI_ERROR_INV_HNDLR_REF;
    // A call already under way finishes before uninstall returns; a handler uninstalling
    // itself is on the library thread and must not wait for itself.
    if (!onLibraryThread()) std::lock_guard<std::mutex> wait(calling_);
    return VI_SUCCESS;
}

bool Handlers::installed(ViEventType type) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& e : entries_)
        if (e.type == type) return true;
    return false;
}

void Handlers::start(ViSession session, std::function<ViEvent(ViEventType)> context,
                     std::function<void(ViEvent)> closeContext, std::function<void()> tick)
{
    std::thread old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) return;
        // A thread that was stopped from a handler of its own has ended by itself; collect it.
        old = std::move(thread_);
        running_ = true;
        stopping_ = false;
        suspended_ = false;
        session_ = session;
        context_ = std::move(context);
        closeContext_ = std::move(closeContext);
        tick_ = std::move(tick);
    }
    if (old.joinable()) old.join();
    std::lock_guard<std::mutex> lock(mutex_);
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

void Handlers::stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        stopping_ = true;
        pending_.clear();
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Stopped from a handler: the thread ends after the handler returns.
            thread_.detach();
            changed_.notify_all();
            return;
        }
        thread = std::move(thread_);
    }
    changed_.notify_all();
    if (thread.joinable()) thread.join();
}

void Handlers::setSuspended(bool suspended)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        suspended_ = suspended;
    }
    changed_.notify_all();
}

bool Handlers::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void Handlers::post(ViEventType type)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_ || pending_.size() >= maxPending) return;
        pending_.push_back(type);
    }
    changed_.notify_all();
}

bool Handlers::onLibraryThread() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_.get_id() == std::this_thread::get_id();
}

void Handlers::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Kept by the thread, so that a stop from a handler cannot pull them away under it.
    auto context = context_;
    auto closeContext = closeContext_;
    auto tick = tick_;
    ViSession session = session_;
    while (!stopping_) {
        if (pending_.empty() || suspended_) {
            if (tick) {
                changed_.wait_for(lock, std::chrono::milliseconds(5));
                if (stopping_) break;
                lock.unlock();
                tick();
                lock.lock();
            } else {
                changed_.wait(lock);
            }
            continue;
        }
        ViEventType type = pending_.front();
        pending_.pop_front();
        // The newest handler is called first; VI_SUCCESS_NCHAIN from one ends the chain.
        std::vector<Entry> chain;
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            if (it->type == type) chain.push_back(*it);
        lock.unlock();
        {
            std::lock_guard<std::mutex> calling(calling_);
            ViEvent event = context ? context(type) : VI_NULL;
            for (auto& e : chain) {
                // Removed meanwhile: not called again.
                bool still = false;
                {
                    std::lock_guard<std::mutex> check(mutex_);
                    for (auto& now : entries_)
                        if (now.type == e.type && now.handler == e.handler && now.userHandle == e.userHandle)
                            still = true;
                    if (stopping_) still = false;
                }
                if (!still) continue;
                if (e.handler(session, type, event, e.userHandle) == VI_SUCCESS_NCHAIN) break;
            }
            if (closeContext && event != VI_NULL) closeContext(event);
        }
        lock.lock();
    }
}

} // namespace qelvisa
