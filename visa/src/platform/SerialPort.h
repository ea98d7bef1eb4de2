#pragma once
// A serial line: termios on POSIX. The Windows build refuses serial resources with a reason.

#include "Deadline.h"

#include <visa.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qelvisa {

struct SerialSettings {
    ViUInt32 baud = 9600;
    ViUInt16 dataBits = 8;
    ViUInt16 parity = VI_ASRL_PAR_NONE;
    ViUInt16 stopBits = VI_ASRL_STOP_ONE;
    ViUInt16 flow = VI_ASRL_FLOW_NONE;
};

class SerialPort {
public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    // Opens the device for exclusive use with the settings: VI_ERROR_RSRC_NFOUND when it is not
    // there, VI_ERROR_RSRC_BUSY when another program holds it, VI_ERROR_NPERMISSION.
    ViStatus open(const std::string& path, const SerialSettings& settings);
    // VI_ERROR_NSUP_ATTR_STATE for settings the line cannot take; the old ones then stay.
    ViStatus apply(const SerialSettings& settings);
    ViStatus read(std::uint8_t* buf, std::size_t max, const Deadline& deadline, std::size_t& got);
    // `written` says how many bytes the line took, on failure too.
    ViStatus write(const std::uint8_t* data, std::size_t size, const Deadline& deadline, std::size_t& written);
    // Discards both queues.
    ViStatus flush();
    ViStatus sendBreak();

private:
    std::intptr_t fd_ = -1;
};

} // namespace qelvisa
