// The simulator's RPC side: the record queue of a connection, call headers, the portmapper and
// the VXI-11 device service with their argument decoding. Every call that is answered gets a
// reply that decodes as a reply to it.

#include "portmapper_service.h"
#include "rpc.h"
#include "vxi11_service.h"

#include <qelprotocol/Rpc.h>
#include <qelprotocol/Vxi11.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void checkReply(const std::string& reply, std::uint32_t xid)
{
    qelprotocol::XdrReader r(reply);
    qelprotocol::ReplyHeader header;
    if (!qelprotocol::readReplyHeader(r, header) || header.xid != xid) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kxsim::server;
    if (size == 0) return 0;
    std::string error;
    auto instrument = kxsim::Instrument::create(kxsim::BenchOptions(), error);
    FaultInjector faults{FaultSettings()};
    WireLog log;
    ClientBudget budget(256);
    Vxi11Service vxi11(*instrument, faults, budget, log);
    const std::vector<Registration> registry = {
        {Vxi11Service::coreProgram, 1, 1024}, {Vxi11Service::abortProgram, 1, 1025}, {portmapperProgram, 2, 111}};

    // The stream arrives in two pieces, split where the first byte says.
    RecordReader records(2 * Vxi11Service::maxRecvSize + 4096);
    std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t split = stream.empty() ? 0 : data[0] % (stream.size() + 1);
    bool fed = records.feed(stream.substr(0, split)) && records.feed(stream.substr(split));
    (void)fed; // a refused stream still leaves the records before it to serve
    std::string record;
    double now = 0;
    for (int calls = 0; calls < 64 && records.next(record); ++calls) {
        now += 0.01;
        XdrReader args(record);
        CallHeader call;
        if (!readCallHeader(args, call)) break;
        if (call.rpcVersion != qelprotocol::rpcVersion) {
            checkReply(rpcMismatchReply(call.xid), call.xid);
        } else if (call.program == portmapperProgram) {
            checkReply(portmapperReply(call, args, registry, "127.0.0.1"), call.xid);
        } else if (call.program == Vxi11Service::coreProgram || call.program == Vxi11Service::abortProgram) {
            // The interrupt channel connects back to the caller: no network from a fuzz run.
            if (call.program == Vxi11Service::coreProgram && call.procedure == qelprotocol::vxi11::createIntrChan)
                continue;
            auto reply = vxi11.call(1, 0x7F000001u, call, args, now);
            if (!reply) reply = vxi11.pollWaiting(1, now + 100);
            if (reply) checkReply(*reply, call.xid);
        }
    }
    vxi11.connectionClosed(1);
    return 0;
}
