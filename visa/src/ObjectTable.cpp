#include "ObjectTable.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace qelvisa {

struct ObjectTable::Impl {
    mutable std::mutex mutex;
    std::unordered_map<ViObject, std::shared_ptr<Object>> objects;
    // Handles start away from 0 (VI_NULL) and small numbers so that a stale or made-up handle
    // is unlikely to name a live object.
    ViObject next = 0x10000;
    // Counts removals (changed under the mutex only): an object that a thread kept from an
    // earlier call is still in the table as long as this has not moved.
    std::atomic<std::uint64_t> generation{0};
};

// What a thread keeps from its last call. Plain data, so that reaching it costs no guard; the
// reference that keeps the object alive sits apart and is touched only when the object changes.
struct ObjectTable::LastUsed {
    ViObject id;
    std::uint64_t generation;
    Object* object;
    bool inUse; // during a call, and for good once the thread's owner is gone
};

struct ObjectTable::LastUsedOwner {
    std::shared_ptr<Object> object;
    ~LastUsedOwner()
    {
        // Calls made while the thread ends (from other thread-local destructors) look up every
        // handle in the table, as if nothing was kept.
        lastUsed_.object = nullptr;
        lastUsed_.inUse = true;
    }
};

thread_local ObjectTable::LastUsed ObjectTable::lastUsed_{VI_NULL, 0, nullptr, false};
thread_local ObjectTable::LastUsedOwner ObjectTable::lastUsedOwner_;

ObjectTable::ObjectTable() : impl_(new Impl)
{
}

ObjectTable& ObjectTable::instance()
{
    // Never destroyed: a program may close sessions from atexit handlers after statics are gone.
    static ObjectTable* table = new ObjectTable;
    return *table;
}

ViObject ObjectTable::add(std::shared_ptr<Object> object)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ViObject id;
    do {
        id = impl_->next++;
        if (impl_->next == 0) impl_->next = 0x10000;
    } while (id == VI_NULL || impl_->objects.count(id));
    object->setId(id);
    impl_->objects.emplace(id, std::move(object));
    return id;
}

std::shared_ptr<Object> ObjectTable::find(ViObject id) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->objects.find(id);
    return it == impl_->objects.end() ? nullptr : it->second;
}

ObjectTable::Lease ObjectTable::lease(ViObject id)
{
    LastUsed& last = lastUsed_;
    // A removal that happened before this call began has moved the generation, so a closed
    // handle is never served from what the thread kept.
    std::uint64_t generation = impl_->generation.load(std::memory_order_acquire);
    if (!last.inUse && last.object && last.id == id && last.generation == generation) {
        last.inUse = true;
        return Lease(last.object, &last.inUse);
    }
    std::shared_ptr<Object> object;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        generation = impl_->generation.load(std::memory_order_relaxed);
        auto it = impl_->objects.find(id);
        if (it != impl_->objects.end()) object = it->second;
    }
    if (!object || last.inUse) return Lease(std::move(object));
    Object* raw = object.get();
    last = LastUsed{id, generation, raw, true};
    // The object kept before (for another handle) goes on return, outside the table's mutex.
    lastUsedOwner_.object.swap(object);
    return Lease(raw, &last.inUse);
}

std::shared_ptr<Object> ObjectTable::remove(ViObject id)
{
    std::shared_ptr<Object> object;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto it = impl_->objects.find(id);
        if (it == impl_->objects.end()) return nullptr;
        object = std::move(it->second);
        impl_->objects.erase(it);
        impl_->generation.fetch_add(1, std::memory_order_release);
    }
    forgetRemoved();
    return object;
}

std::vector<std::shared_ptr<Object>> ObjectTable::removeIf(const std::function<bool(const Object&)>& match)
{
    std::vector<std::shared_ptr<Object>> removed;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto it = impl_->objects.begin(); it != impl_->objects.end();) {
            if (match(*it->second)) {
                removed.push_back(std::move(it->second));
                it = impl_->objects.erase(it);
            } else {
                ++it;
            }
        }
        if (!removed.empty()) impl_->generation.fetch_add(1, std::memory_order_release);
    }
    if (!removed.empty()) forgetRemoved();
    return removed;
}

void ObjectTable::forgetRemoved()
{
    // The closing thread lets go of what it kept at once; another thread no longer uses a closed
    // object it kept and lets go of it at its next call on another handle, or when it ends.
    if (lastUsed_.inUse) return;
    lastUsed_.object = nullptr;
    lastUsedOwner_.object.reset();
}

} // namespace qelvisa
