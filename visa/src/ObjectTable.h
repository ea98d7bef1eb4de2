#pragma once
// The table of open handles: the only state that sessions share, guarded by one mutex.

#include "Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qelvisa {

class ObjectTable {
public:
    class Lease;

    static ObjectTable& instance();

    // Gives the object a new handle and returns it.
    ViObject add(std::shared_ptr<Object> object);
    std::shared_ptr<Object> find(ViObject id) const;
    // The object of one exported call on the calling thread (see Lease).
    Lease lease(ViObject id);
    std::shared_ptr<Object> remove(ViObject id);
    // Removes and returns every object for which `match` holds.
    std::vector<std::shared_ptr<Object>> removeIf(const std::function<bool(const Object&)>& match);

private:
    struct Impl;
    struct LastUsed;
    struct LastUsedOwner;
    static thread_local LastUsed lastUsed_;
    static thread_local LastUsedOwner lastUsedOwner_;
    ObjectTable();
    static void forgetRemoved();
    std::unique_ptr<Impl> impl_;
};

// Keeps the object of one call alive until the call ends. Afterwards the calling thread keeps it,
// so that its next call on the same handle takes neither the table's mutex nor a reference count
// as long as no handle has been removed meanwhile: a driver reads a long reply in many calls.
class ObjectTable::Lease {
public:
    ~Lease()
    {
        if (inUse_) *inUse_ = false;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Object* get() const { return object_; }

private:
    friend class ObjectTable;
    Lease(Object* object, bool* inUse) : object_(object), inUse_(inUse) {}
    explicit Lease(std::shared_ptr<Object> own) : object_(own.get()), own_(std::move(own)) {}

    Object* object_;
    bool* inUse_ = nullptr; // marks the thread's kept object busy until the call ends
    std::shared_ptr<Object> own_; // a call nested in another holds its object itself
};

} // namespace qelvisa
