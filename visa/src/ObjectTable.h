#pragma once
// The table of open handles: the only state that sessions share, guarded by one mutex.

#include "Object.h"

#include <functional>
#include <memory>
#include <vector>

namespace qelvisa {

class ObjectTable {
public:
    static ObjectTable& instance();

    // Gives the object a new handle and returns it.
    ViObject add(std::shared_ptr<Object> object);
    std::shared_ptr<Object> find(ViObject id) const;
    std::shared_ptr<Object> remove(ViObject id);
    // Removes and returns every object for which `match` holds.
    std::vector<std::shared_ptr<Object>> removeIf(const std::function<bool(const Object&)>& match);

private:
    struct Impl;
    ObjectTable();
    std::unique_ptr<Impl> impl_;
};

} // namespace qelvisa
