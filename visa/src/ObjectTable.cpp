#include "ObjectTable.h"

#include <mutex>
#include <unordered_map>

namespace qelvisa {

struct ObjectTable::Impl {
    mutable std::mutex mutex;
    std::unordered_map<ViObject, std::shared_ptr<Object>> objects;
    // Handles start away from 0 (VI_NULL) and small numbers so that a stale or made-up handle
    // is unlikely to name a live object.
    ViObject next = 0x10000;
};

ObjectTable::ObjectTable() : impl_(new Impl) {}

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

std::shared_ptr<Object> ObjectTable::remove(ViObject id)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->objects.find(id);
    if (it == impl_->objects.end()) return nullptr;
    auto object = std::move(it->second);
    impl_->objects.erase(it);
    return object;
}

std::vector<std::shared_ptr<Object>> ObjectTable::removeIf(const std::function<bool(const Object&)>& match)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<std::shared_ptr<Object>> removed;
    for (auto it = impl_->objects.begin(); it != impl_->objects.end();) {
        if (match(*it->second)) {
            removed.push_back(std::move(it->second));
            it = impl_->objects.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

} // namespace qelvisa
