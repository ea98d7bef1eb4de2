#pragma once
// XDR for the simulator's RPC services: the shared codec, with opaque data read into strings of
// their own, since replies are built after the record they came in is gone.

#include <qelprotocol/Xdr.h>

#include <cstddef>
#include <string>

namespace kxsim::server {

using XdrWriter = qelprotocol::XdrWriter;

class XdrReader : public qelprotocol::XdrReader {
public:
    using qelprotocol::XdrReader::XdrReader;
    // Refuses (fails) lengths above `maxLength` before reading them.
    std::string opaque(std::size_t maxLength) { return std::string(qelprotocol::XdrReader::opaque(maxLength)); }
    bool failed() const { return !ok(); }
};

} // namespace kxsim::server
