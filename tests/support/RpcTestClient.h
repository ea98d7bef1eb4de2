#pragma once
// A test client for ONC RPC servers over loopback, on the shared codec: calls go out as whole
// records, replies come back as words to read one by one.

#include "Loopback.h"

#include <qelprotocol/Rpc.h>

#include <cstdint>
#include <string>

namespace qeltest {

void putU32(std::string& s, std::uint32_t v);
void putOpaque(std::string& s, const std::string& data);

// XDR words of a reply to read in order; `ok` turns false at the first read past the end.
struct Words {
    std::string data;
    std::size_t at = 0;
    bool ok = true;
    std::uint32_t u32();
    std::string opaque();
};

class RpcClient {
public:
    explicit RpcClient(int port) : tcp_(port) {}
    bool connected() const { return tcp_.connected(); }
    TcpClient& tcp() { return tcp_; }

    // Sends one call; `rpcVersion` other than 2 tests the server's refusal.
    void send(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const std::string& args,
              std::uint32_t rpcVersion = 2);
    // One reply record, its words after the xid (ok false when none came whole in time).
    Words receive(int milliseconds = 3000);
    // Sends a call and returns the results of an accepted, successful reply (ok false otherwise).
    Words call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const std::string& args);

private:
    TcpClient tcp_;
    std::uint32_t xid_ = 100;
    qelprotocol::RecordReader records_{16u << 20};
    std::string pending_; // received bytes the record reader has not taken yet
};

} // namespace qeltest
