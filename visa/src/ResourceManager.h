#pragma once
// The resource manager session: opens instrument sessions and closes them all when it closes.

#include "Object.h"

namespace qelvisa {

class ResourceManager : public Object {
public:
    static constexpr Kind kindTag = Kind::ResourceManager;
    ResourceManager() : Object(Kind::ResourceManager) {}
    ViStatus open(ViConstRsrc name, ViAccessMode mode, ViUInt32 openTimeout, ViSession& session);
    // Closes every session that this resource manager opened.
    void closeSessions();
};

} // namespace qelvisa
