/*
 * Opens, resolves, lists and closes instrument sessions for one resource manager handle. Opening
 * goes through parse, which swaps an alias for its resource before parseResourceName runs, then
 * connects a transport and wraps it in a Session held by the shared ObjectTable. Finding runs its
 * candidates through the same parser, so that names from different sources compare in one
 * spelling. Each session is built with this manager's id(), and closeSessions picks its own
 * sessions out of the table by that id.
 */
#include "ResourceManager.h"

#include "FailureReason.h"
#include "Locks.h"
#include "ObjectTable.h"
#include "ResourceExpression.h"
#include "ResourceName.h"
#include "Session.h"
#include "discovery/Discovery.h"
#include "transport/Registry.h"

#include <algorithm>

namespace qelvisa {

namespace {
// The driver opens with a timeout of 0; a connection then gets as long as a first I/O would.
constexpr ViUInt32 defaultConnectTimeoutMs = 2000;
} // namespace

ViStatus ResourceManager::open(ViConstRsrc text, ViAccessMode mode, ViUInt32 openTimeout, ViSession& session)
{
    session = VI_NULL;
    if (!text) return VI_ERROR_INV_RSRC_NAME;
    // VI_LOAD_CONFIG is a flag beside the lock kind, so it is masked off first: mode 5 becomes 1,
    // an exclusive lock, while mode 3 asks for both kinds and is refused.
    const ViAccessMode lockMode = mode & ~ViAccessMode(VI_LOAD_CONFIG);
    if (lockMode != VI_NO_LOCK && lockMode != VI_EXCLUSIVE_LOCK && lockMode != VI_SHARED_LOCK) {
        reasons::note("the access mode asks for more than one lock");
        return VI_ERROR_INV_ACC_MODE;
    }
    ResourceName name;
    std::string alias;
    ViStatus status = parse(text, name, alias);
    if (status != VI_SUCCESS) return status;
    // An openTimeout of 0 or 500 gives 2000 ms to connect, and 10000 stays 10000. The lock further
    // down still waits by the openTimeout as passed.
    ViUInt32 connectTimeout = openTimeout > defaultConnectTimeoutMs ? openTimeout : defaultConnectTimeoutMs;
    OpenRequest request{name, Deadline(connectTimeout)};
    std::unique_ptr<Transport> transport;
    status = openTransport(request, transport);
    if (status < 0) {
        reasons::note(name.canonical);
        return status;
    }
    auto s = std::make_shared<Session>(std::move(name), std::move(transport), id());
    ViSession opened = ObjectTable::instance().add(s);
    if (lockMode != VI_NO_LOCK) {
        // Opened with a lock: the session exists only once the lock is had, within the open timeout.
        std::string key;
        status = s->lock(lockMode, openTimeout, std::string(), key);
        if (status < 0) {
            // `session` is still VI_NULL here, so the caller gets no handle to a session whose
            // lock was refused.
            ObjectTable::instance().remove(opened);
            s->close();
            return status;
        }
    }
    session = opened;
    return VI_SUCCESS;
}

ViStatus ResourceManager::parse(ViConstRsrc text, ResourceName& parsed, std::string& alias) const
{
    alias.clear();
    if (!text) return VI_ERROR_INV_RSRC_NAME;
    std::string name = text;
    if (const std::string* resource = aliases_.resolve(name)) {
        // This value reaches the caller only when the parse below fails; on success aliasOf
        // overwrites it.
        alias = name;
        name = *resource;
    }
    std::string why;
    ViStatus status = parseResourceName(name, parsed, why);
    if (status != VI_SUCCESS) {
        if (isAliasName(name)) {
            why = "'" + name + "' is neither a resource name nor an alias of " + Aliases::userFile();
            // A line of the file that was skipped may be the alias meant.
            if (!aliases_.problems().empty()) why += "; skipped: " + aliases_.problems().front();
        }
        reasons::note(why);
        return status;
    }
    // The alias as the file spells it; a resource named in full still has the alias it is known by.
    alias = aliases_.aliasOf(parsed.canonical);
    return VI_SUCCESS;
}

ViStatus ResourceManager::find(ViConstString text, std::vector<std::string>& found) const
{
    found.clear();
    if (!text) return VI_ERROR_INV_EXPR;
    ResourceExpression expression;
    std::string why;
    if (ResourceExpression::compile(text, expression, why) != VI_SUCCESS) {
        reasons::note(why);
        return VI_ERROR_INV_EXPR;
    }
    std::vector<std::string> candidates = discovery::serialPorts();
    for (auto& e : aliases_.entries()) candidates.push_back(e.resource);
    // The LAN is asked only where the setting says; without it nothing leaves this machine.
    discovery::Targets targets = discovery::targetsFromEnvironment();
    if (!targets.targets.empty() || targets.multicast) {
        auto lan = discovery::probeLan(targets, discovery::windowFromEnvironment());
        candidates.insert(candidates.end(), lan.begin(), lan.end());
    }
    for (auto& c : candidates) {
        ResourceName parsed;
        std::string ignored;
        if (parseResourceName(c, parsed, ignored) != VI_SUCCESS) continue;
        // Duplicates are judged by the normal spelling: TCPIP0::scope::INSTR and
        // TCPIP::scope::inst0::INSTR are listed once, at the place of the first.
        if (std::find(found.begin(), found.end(), parsed.canonical) != found.end()) continue;
        if (expression.matches(parsed.canonical, parsed)) found.push_back(parsed.canonical);
    }
    if (found.empty()) {
        // A bad discovery setting is reported only when nothing matched, and then just the first
        // problem.
        if (!targets.problems.empty()) reasons::note(targets.problems.front());
        return VI_ERROR_RSRC_NFOUND;
    }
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
        // The cast holds because the first predicate accepted only Session objects. Closing waits
        // until the table calls have returned: it stops handlers whose callbacks add and remove
        // events in that same table.
        static_cast<Session&>(*o).close();
    }
}

} // namespace qelvisa
