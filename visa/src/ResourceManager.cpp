#include "ResourceManager.h"

#include "Detail.h"
#include "ObjectTable.h"
#include "ResourceName.h"
#include "Session.h"
#include "transport/Registry.h"

namespace qelvisa {

namespace {
// The driver opens with a timeout of 0; a connection then gets as long as a first I/O would.
constexpr ViUInt32 defaultConnectTimeoutMs = 2000;
} // namespace

ViStatus ResourceManager::open(ViConstRsrc text, ViAccessMode mode, ViUInt32 openTimeout, ViSession& session)
{
    session = VI_NULL;
    if (!text) return VI_ERROR_INV_RSRC_NAME;
    // Locking is not implemented, so only the modes that ask for no lock are accepted.
    if ((mode & ~ViAccessMode(VI_LOAD_CONFIG)) != VI_NO_LOCK) {
        detail::note("this VISA library does not lock resources");
        return VI_ERROR_INV_ACC_MODE;
    }
    ResourceName name;
    std::string why;
    ViStatus status = parseResourceName(text, name, why);
    if (status != VI_SUCCESS) {
        detail::note(why);
        return status;
    }
    ViUInt32 connectTimeout = openTimeout > defaultConnectTimeoutMs ? openTimeout : defaultConnectTimeoutMs;
    OpenRequest request{name, Deadline(connectTimeout)};
    std::unique_ptr<Transport> transport;
    status = openTransport(request, transport);
    if (status < 0) {
        detail::note(name.canonical);
        return status;
    }
    auto s = std::make_shared<Session>(std::move(name), std::move(transport), id());
    session = ObjectTable::instance().add(std::move(s));
    return VI_SUCCESS;
}

void ResourceManager::closeSessions()
{
    ViSession self = id();
    auto removed = ObjectTable::instance().removeIf([self](const Object& o) {
        auto s = dynamic_cast<const Session*>(&o);
        return s && s->resourceManager() == self;
    });
    for (auto& o : removed) {
        ViSession sid = o->id();
        ObjectTable::instance().removeIf([sid](const Object& e) {
            auto ev = dynamic_cast<const Event*>(&e);
            return ev && ev->session() == sid;
        });
        static_cast<Session&>(*o).close();
    }
}

} // namespace qelvisa
