/*
 * Turns the kind of a resource name into an open transport by scanning a fixed table for the
 * factory to call. Where no factory can be called, the reason is noted and the resource is
 * reported as not found.
 */
#include "transport/Registry.h"

#include "FailureReason.h"

namespace qelvisa {

namespace {

using Factory = ViStatus (*)(const OpenRequest&, std::unique_ptr<Transport>&);

// An entry with a null open needs a text, as openTransport hands it straight to reasons::note.
struct Entry {
    ResourceName::Kind kind;
    Factory open; // null: unavailable, for the reason below
    const char* unavailableWhy;
};

#ifdef QELVISA_HAVE_SIM
constexpr Factory simFactory = openSimTransport;
constexpr const char* simWhy = nullptr;
#else
// openSimTransport is not referenced here, so this build links without it.
constexpr Factory simFactory = nullptr;
constexpr const char* simWhy = "this build of the VISA library has no simulator";
#endif

const Entry entries[] = {
    {ResourceName::Kind::TcpipSocket, openSocketTransport, nullptr},
    {ResourceName::Kind::TcpipVxi11, openVxi11Transport, nullptr},
    {ResourceName::Kind::TcpipHislip, openHislipTransport, nullptr},
    {ResourceName::Kind::Serial, openSerialTransport, nullptr},
    {ResourceName::Kind::Sim, simFactory, simWhy},
    {ResourceName::Kind::OtherInterface, nullptr, "this VISA library serves TCPIP, ASRL and SIM resources only"},
};

} // namespace

ViStatus openTransport(const OpenRequest& request, std::unique_ptr<Transport>& out)
{
    for (const auto& e : entries) {
        // The first entry of a kind decides; a second would never be reached.
        if (e.kind != request.name.kind) continue;
        if (!e.open) {
            reasons::note(e.unavailableWhy);
            return VI_ERROR_RSRC_NFOUND;
        }
        return e.open(request, out);
    }
    reasons::note("no transport for this resource");
    return VI_ERROR_RSRC_NFOUND;
}

} // namespace qelvisa
