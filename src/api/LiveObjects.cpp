#include "api/LiveObjects.h"

#include <unordered_map>

namespace qel900 {

namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<const void*, std::shared_ptr<Binding>> bindings;
};

Table& table()
{
    // Never destroyed: a program may close sessions from atexit handlers.
    static Table* const instance = new Table;
    return *instance;
}

} // namespace

void LiveObjects::add(const std::shared_ptr<Binding>& binding)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.bindings[binding->object.get()] = binding;
}

void LiveObjects::remove(const Binding& binding)
{
    std::shared_ptr<Binding> last;
    Table& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.bindings.find(binding.object.get());
        if (it == t.bindings.end() || it->second.get() != &binding) {
            return;
        }
        // Released outside the table's lock, so that destroying the object
        // never holds up other sessions.
        last = std::move(it->second);
        t.bindings.erase(it);
    }
}

std::shared_ptr<Binding> LiveObjects::find(const void* address, ViSession vi)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.bindings.find(address);
    // A new object may reuse the address of a closed one; the session tells them apart.
    if (it == t.bindings.end() || it->second->vi != vi) {
        return nullptr;
    }
    return it->second;
}

} // namespace qel900
