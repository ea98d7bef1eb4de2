/*
 * Serial port for Windows that reaches no device: opening fails with a noted reason, and the other
 * operations return VI_ERROR_NSUP_OPER at once, whatever their deadline.
 */
#include "platform/SerialPort.h"

#include "FailureReason.h"

namespace qelvisa {

// Serial lines are not served by the Windows build yet; every open says so.
SerialPort::~SerialPort() = default;

ViStatus SerialPort::open(const std::string&, const SerialSettings&)
{
    reasons::note("serial resources are not supported by the Windows build of this VISA library");
    // The same status openTransport gives for a kind it has no factory for.
    return VI_ERROR_RSRC_NFOUND;
}

ViStatus SerialPort::apply(const SerialSettings&)
{
    return VI_ERROR_NSUP_OPER;
}
ViStatus SerialPort::read(std::uint8_t*, std::size_t, const Deadline&, std::size_t& got)
{
    // Set even on failure, so no stale count remains.
    got = 0;
    return VI_ERROR_NSUP_OPER;
}
ViStatus SerialPort::write(const std::uint8_t*, std::size_t, const Deadline&, std::size_t& written)
{
    written = 0;
    return VI_ERROR_NSUP_OPER;
}
ViStatus SerialPort::flush()
{
    return VI_ERROR_NSUP_OPER;
}
ViStatus SerialPort::sendBreak()
{
    return VI_ERROR_NSUP_OPER;
}

} // namespace qelvisa
