/*
 * Builds the answer to one portmapper call from a list of registrations that it only reads. It
 * keeps no state between calls, so the TCP threads and the UDP thread can use it at the same time.
 * The version is checked first, then the null procedure, then the procedures of that version;
 * arguments that cannot be read break out of the switch to the garbage-arguments reply at the end.
 */
#include "PortmapperService.h"

namespace kxsim::server {
namespace {

namespace pm = qelprotocol::portmapper;

// Program and version must both match, and the first match wins. Zero is how the protocol says
// that a program is not registered.
std::uint16_t lookup(const std::vector<Registration>& registry, std::uint32_t program, std::uint32_t version)
{
    for (const Registration& r : registry)
        if (r.program == program && r.version == version) return r.port;
    return 0;
}

} // namespace

std::string portmapperReply(const CallHeader& call, XdrReader& args, const std::vector<Registration>& registry,
                            const std::string& localAddress)
{
    if (call.version < pm::version2 || call.version > pm::version4)
        return mismatchReply(call.xid, pm::version2, pm::version4);
    XdrWriter w;
    if (call.procedure == pm::null) {
        writeAcceptedReply(w, call.xid, Success);
        return w.bytes();
    }
    if (call.version == pm::version2) {
        switch (call.procedure) {
        case pm::set: // SET and UNSET: registrations belong to the simulator, not to its peers.
        case pm::unset:
            writeAcceptedReply(w, call.xid, Success);
            w.u32(0);
            return w.bytes();
        case pm::getPort: {
            std::uint32_t program = args.u32(), version = args.u32(), protocol = args.u32();
            // The fourth GETPORT argument, a port, has no use in a query, but a call too short to
            // hold it must still fail.
            args.u32();
            if (args.failed()) break;
            writeAcceptedReply(w, call.xid, Success);
            w.u32(protocol == pm::protocolTcp ? lookup(registry, program, version) : 0);
            return w.bytes();
        }
        case pm::dump: // an empty list
            writeAcceptedReply(w, call.xid, Success);
            w.u32(0);
            return w.bytes();
        default: writeAcceptedReply(w, call.xid, ProcUnavail); return w.bytes();
        }
    } else {
        switch (call.procedure) {
        case pm::set:
        case pm::unset:
            writeAcceptedReply(w, call.xid, Success);
            w.u32(0);
            return w.bytes();
        case pm::getAddr: {
            std::uint32_t program = args.u32(), version = args.u32();
            std::string netid = args.opaque(64);
            args.opaque(256);
            args.opaque(256);
            if (args.failed()) break;
            std::uint16_t port = netid == "tcp" || netid.empty() ? lookup(registry, program, version) : 0;
            writeAcceptedReply(w, call.xid, Success);
            // Universal address: the IPv4 address, then the port's high and low bytes.
            w.opaque(port ? localAddress + "." + std::to_string(port >> 8) + "." + std::to_string(port & 0xFF) : "");
            return w.bytes();
        }
        default: writeAcceptedReply(w, call.xid, ProcUnavail); return w.bytes();
        }
    }
    w = XdrWriter();
    writeAcceptedReply(w, call.xid, GarbageArgs);
    return w.bytes();
}

} // namespace kxsim::server
