#pragma once
// The resource manager session: opens instrument sessions and closes them all when it closes.

#include "Aliases.h"
#include "Object.h"
#include "ResourceName.h"

#include <string>
#include <vector>

namespace qelvisa {

class ResourceManager : public Object {
public:
    static constexpr Kind kindTag = Kind::ResourceManager;
    ResourceManager() : Object(Kind::ResourceManager), aliases_(Aliases::load()) {}
    ViStatus open(ViConstRsrc name, ViAccessMode mode, ViUInt32 openTimeout, ViSession& session);
    // viParseRsrcEx: the parsed name (an alias resolved) and the alias of it, if any.
    ViStatus parse(ViConstRsrc name, ResourceName& parsed, std::string& alias) const;
    // viFindRsrc: the resources matched by an expression, each once; VI_ERROR_RSRC_NFOUND for none.
    ViStatus find(ViConstString expression, std::vector<std::string>& found) const;
    const Aliases& aliases() const { return aliases_; }
    // Closes every session that this resource manager opened.
    void closeSessions();

private:
    const Aliases aliases_;
};

} // namespace qelvisa
