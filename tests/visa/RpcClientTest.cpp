// The RPC client of the VXI-11 transport on its own, against a peer whose bytes have all arrived
// before the call reads them, so that what the deadline does is seen without any race.

#include "vxi11/Rpc.h"

#include <qelprotocol/Rpc.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>

using namespace qelvisa;

namespace {

struct Connected {
    net::Socket device, client;
};

Connected connectPair()
{
    Connected c;
    net::Socket listener;
    std::uint16_t port = 0;
    EXPECT_EQ(net::listenEphemeral("127.0.0.1", listener, port), VI_SUCCESS);
    EXPECT_EQ(net::connect("127.0.0.1", port, Deadline(2000), c.client), VI_SUCCESS);
    net::Handle h = listener.get();
    bool ready = false;
    EXPECT_EQ(net::pollReadable(&h, 1, 2000, &ready), 1);
    EXPECT_TRUE(net::accept(listener, c.device));
    // Room for everything the device sends, so that all of it is there before the call reads.
    int size = 4 << 20;
    setsockopt(static_cast<int>(c.client.get()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(static_cast<int>(c.device.get()), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return c;
}

// An accepted reply with one result word: 32 bytes as a record, so that records fill the
// client's 64 KiB buffer exactly.
std::string reply(std::uint32_t xid)
{
    qelprotocol::XdrWriter w;
    qelprotocol::writeAcceptedReply(w, xid, qelprotocol::Success);
    w.u32(7);
    return qelprotocol::recordOf(w.bytes());
}

} // namespace

TEST(RpcClient, BytesThatHaveArrivedCannotHoldACallPastItsDeadline)
{
    struct Case {
        const char* what;
        std::size_t before; // bytes of another kind ahead of the true reply
        bool emptyFragments; // those bytes are empty fragments of the reply's own record
        ViStatus status;
    };
    const Case cases[] = {
        {"a reply that has arrived is taken at once", 0, false, VI_SUCCESS},
        {"replies to other calls, more than one receive brings", 256 * 1024, false, VI_ERROR_TMO},
        {"empty fragments, more than one receive brings", 256 * 1024, true, VI_ERROR_CONN_LOST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connected pair = connectPair();
        rpc::Client client(std::move(pair.client));
        std::uint32_t xid = client.nextXid();
        std::string bytes;
        std::string other = reply(xid + 1000);
        while (bytes.size() < c.before) bytes += c.emptyFragments ? std::string(4, '\0') : other;
        bytes += reply(xid);
        std::thread device([&] { net::sendAll(pair.device, bytes.data(), bytes.size(), Deadline(5000)); });
        device.join();

        std::string got;
        std::size_t offset = 0;
        // A deadline that has passed: one receive is still made, and no more.
        ViStatus status = client.call(1, 1, 1, rpc::XdrWriter(), 1024, Deadline(0), got, offset);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(client.lost(), c.status == VI_ERROR_CONN_LOST);
        if (status == VI_ERROR_CONN_LOST) {
            EXPECT_EQ(client.call(1, 1, 1, rpc::XdrWriter(), 1024, Deadline(2000), got, offset), VI_ERROR_CONN_LOST);
        }
    }
}
