#pragma once
// VISA resource names, parsed in one place.

#include <visa.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qelvisa {

struct ResourceName {
    enum class Kind {
        TcpipSocket, // TCPIP[board]::host::port::SOCKET
        TcpipVxi11, // TCPIP[board]::host[::device][::INSTR]
        TcpipHislip, // TCPIP[board]::host::hislip0[,port]::INSTR
        Serial, // ASRL[board]::INSTR, ASRL/dev/ttyX::INSTR
        Sim, // SIM[board]::model[::options][::INSTR]
        OtherInterface // GPIB, USB, VXI, PXI: well-formed names of interfaces we do not serve
    };

    Kind kind = Kind::TcpipSocket;
    ViUInt16 board = 0;
    std::string host; // TCPIP: a name, IPv4 address or IPv6 address (without brackets)
    std::uint16_t port = 0; // SOCKET port; HiSLIP port
    std::string device; // VXI-11 device name ("inst0" by default), HiSLIP sub-address
    std::string serialPath; // ASRL: the device path when one was given in place of the board
    std::string model; // SIM: the model, upper case
    std::string options; // SIM: key=value,... as written
    std::string interfaceName; // OtherInterface: its prefix, upper case
    std::string canonical; // the name in its normal spelling, for VI_ATTR_RSRC_NAME

    ViUInt16 interfaceType() const;
    // The same resource, field by field.
    bool operator==(const ResourceName& other) const;
    bool operator!=(const ResourceName& other) const { return !(*this == other); }
    const char* resourceClass() const;
};

// VI_SUCCESS, or VI_ERROR_INV_RSRC_NAME with the reason in `why`.
ViStatus parseResourceName(std::string_view text, ResourceName& out, std::string& why);

} // namespace qelvisa
