// The VISA library's RPC client: whatever a device sends back to a call, through the record
// reader, the reply header and the transaction-id match. The device's bytes are all there, with
// the end of the connection after them, so that no run waits.

#include "Deadline.h"
#include "FailureReason.h"
#include "platform/Socket.h"
#include "vxi11/Rpc.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qelvisa;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    // A stream socket pair holds this much without a reader.
    if (size > 100 * 1024) size = 100 * 1024;
    std::size_t at = 0;
    while (at < size) {
        ssize_t n = ::send(pair[1], data + at, size - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::shutdown(pair[1], SHUT_WR);

    rpc::Client client(net::Socket(pair[0]), 4096);
    for (int calls = 0; calls < 4; ++calls) {
        rpc::XdrWriter args;
        args.u32(0x0607AF).u32(1).u32(6).u32(0);
        std::string reply;
        std::size_t offset = 0;
        ViStatus status = client.call(100000, 2, 3, args, 1024, Deadline(1000), reply, offset);
        if (status == VI_SUCCESS) {
            if (offset > reply.size()) std::abort();
            rpc::XdrReader results(reply.data() + offset, reply.size() - offset);
            results.u32();
        }
        // Once lost, the client says so without touching the connection again.
        if (client.lost() && status != VI_ERROR_CONN_LOST) std::abort();
        if (status == VI_ERROR_CONN_LOST && !client.lost()) break;
    }
    ::close(pair[1]);
    // As at the end of every exported call: the reasons noted belong to this call alone.
    reasons::clear();
    return 0;
}
