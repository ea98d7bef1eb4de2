/*
 * Talks to a serial device through termios and poll, and turns errno values into VISA status
 * codes. Opening takes the device in steps (open, terminal check, lock, settings) and stores the
 * descriptor once they have all succeeded. Reading and writing try the system call first and go to
 * waitFor when the line has nothing to give or no room, then try again until the deadline. This
 * relies on the descriptor being non-blocking, as open makes it.
 */
#include "platform/SerialPort.h"

#include "FailureReason.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace qelvisa {

namespace {

// speed_t codes need not equal the rate (B9600 is not 9600 on Linux), so the number is looked up
// rather than cast.
struct BaudRate {
    ViUInt32 rate;
    speed_t code;
};

constexpr BaudRate baudRates[] = {
    {50, B50},         {75, B75},         {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800}, {921600, B921600},
#endif
};

int fdOf(std::intptr_t fd)
{
    return static_cast<int>(fd);
}

ViStatus configure(int fd, const SerialSettings& s)
{
    // A local copy that starts from the device's current settings. Each return before tcsetattr
    // therefore leaves the line as it was, which is what apply promises for settings it refuses.
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        reasons::note(std::string("tcgetattr: ") + std::strerror(errno));
        return VI_ERROR_IO;
    }
    const BaudRate* baud = nullptr;
    for (const auto& b : baudRates)
        if (b.rate == s.baud) baud = &b;
    // A rate must match a table entry exactly: 14400, for one, is refused rather than rounded.
    if (!baud) return VI_ERROR_NSUP_ATTR_STATE;

    cfmakeraw(&t);
    // cfmakeraw does not clear IXOFF, IXANY or INPCK, so settings left by an earlier user of the
    // line would survive without this.
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INLCR | IGNCR | ICRNL | INPCK | PARMRK);
    t.c_oflag &= ~(OPOST | ONLCR);
    t.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
    // CS5 to CS8 are values of one bit field, so the old value must go before a new one is OR-ed
    // in. The parity, stop and flow bits are cleared too, because the switches below only set
    // bits.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    t.c_cflag &= ~CMSPAR;
#endif
    switch (s.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return VI_ERROR_NSUP_ATTR_STATE;
    }
    switch (s.parity) {
    case VI_ASRL_PAR_NONE: break;
    case VI_ASRL_PAR_ODD: t.c_cflag |= PARENB | PARODD; break;
    case VI_ASRL_PAR_EVEN: t.c_cflag |= PARENB; break;
#ifdef CMSPAR
    // CMSPAR turns the parity bit into a constant: 1 with PARODD, 0 without it. Where the platform
    // lacks it, both parities end in the default case.
    case VI_ASRL_PAR_MARK: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case VI_ASRL_PAR_SPACE: t.c_cflag |= PARENB | CMSPAR; break;
#endif
    default: return VI_ERROR_NSUP_ATTR_STATE;
    }
    switch (s.stopBits) {
    case VI_ASRL_STOP_ONE: break;
    case VI_ASRL_STOP_TWO: t.c_cflag |= CSTOPB; break;
    default: return VI_ERROR_NSUP_ATTR_STATE; // termios has no 1.5 stop bits
    }
    switch (s.flow) {
    case VI_ASRL_FLOW_NONE: break;
    case VI_ASRL_FLOW_XON_XOFF: t.c_iflag |= IXON | IXOFF; break;
    case VI_ASRL_FLOW_RTS_CTS: t.c_cflag |= CRTSCTS; break;
    default: return VI_ERROR_NSUP_ATTR_STATE;
    }
    // Reads return what is there at once; waiting is done with poll against the deadline.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, baud->code);
    cfsetospeed(&t, baud->code);
    // TCSANOW changes the line at once, without waiting for queued output to leave.
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        reasons::note(std::string("tcsetattr: ") + std::strerror(errno));
        return VI_ERROR_NSUP_ATTR_STATE;
    }
    return VI_SUCCESS;
}

// 1 ready, 0 timed out, -1 error; `hungUp` tells that the other end has gone.
int waitFor(int fd, short events, const Deadline& deadline, bool* hungUp = nullptr)
{
    // Each round asks the deadline anew, so a signal or an early return of poll does not lengthen
    // the total wait.
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, deadline.pollMs());
        if (rc > 0 && hungUp) *hungUp = (p.revents & POLLHUP) != 0;
        // An error or hang-up counts as failure unless the wanted event came with it. POLLIN with
        // POLLHUP gives 1, so that the last bytes can still be read.
        if (rc > 0) return (p.revents & (POLLERR | POLLNVAL | POLLHUP)) && !(p.revents & events) ? -1 : 1;
        if (rc == 0) {
            if (deadline.expired()) return 0;
            continue;
        }
        if (errno != EINTR) return -1;
    }
}

} // namespace

SerialPort::~SerialPort()
{
    // Closing the descriptor also gives up the lock taken in open.
    if (fd_ >= 0) ::close(fdOf(fd_));
}

ViStatus SerialPort::open(const std::string& path, const SerialSettings& settings)
{
    // O_NONBLOCK keeps the open from waiting for a carrier and makes later calls return EAGAIN
    // instead of blocking. O_NOCTTY stops the line from becoming the controlling terminal, and
    // O_CLOEXEC keeps the descriptor, and its lock, out of programs started later.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, since building the message may change errno.
        int e = errno;
        reasons::note("cannot open " + path + ": " + std::strerror(e));
        if (e == ENOENT || e == ENXIO || e == ENODEV) return VI_ERROR_RSRC_NFOUND;
        if (e == EACCES || e == EPERM) return VI_ERROR_NPERMISSION;
        if (e == EBUSY) return VI_ERROR_RSRC_BUSY;
        return VI_ERROR_IO;
    }
    if (!isatty(fd)) {
        ::close(fd);
        reasons::note(path + " is not a serial device");
        return VI_ERROR_RSRC_NFOUND;
    }
    // One program at a time on a line: a second one would steal half of each reply.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        reasons::note(path + " is in use by another program");
        return VI_ERROR_RSRC_BUSY;
    }
    // Done after the lock, so that a line in use by another program keeps its settings.
    ViStatus status = configure(fd, settings);
    if (status != VI_SUCCESS) {
        ::close(fd);
        return status;
    }
    fd_ = fd;
    return VI_SUCCESS;
}

ViStatus SerialPort::apply(const SerialSettings& settings)
{
    return configure(fdOf(fd_), settings);
}

// Returns as soon as some bytes are there, not when max is reached. Bytes already queued are
// delivered even if the deadline has passed, as the clock matters only after a read that found
// none.
ViStatus SerialPort::read(std::uint8_t* buf, std::size_t max, const Deadline& deadline, std::size_t& got)
{
    got = 0;
    bool hungUp = false;
    for (;;) {
        ssize_t n = ::read(fdOf(fd_), buf, max);
        // A hang-up with nothing left to read: a pseudo-terminal whose master closed says so.
        if (n == 0 && hungUp) {
            reasons::note("the other end of the serial line has gone");
            return VI_ERROR_CONN_LOST;
        }
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return VI_SUCCESS;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // A pseudo-terminal whose other end has closed says EIO, a pulled USB adapter too.
            reasons::note(std::string("serial read: ") + std::strerror(errno));
            return errno == EIO ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
        }
        // hungUp outlives the round: after a hang-up that came with data, the loop reads on until
        // a read returns 0, and then reports the loss.
        int ready = waitFor(fdOf(fd_), POLLIN, deadline, &hungUp);
        if (ready == 0) return VI_ERROR_TMO;
        if (ready < 0) {
            reasons::note("the serial line has gone");
            return VI_ERROR_CONN_LOST;
        }
    }
}

// The line may take a block in parts. If it takes 60 of 100 bytes and then stalls, the result is
// VI_ERROR_TMO with `written` at 60, so the caller knows where it stopped.
ViStatus SerialPort::write(const std::uint8_t* data, std::size_t size, const Deadline& deadline, std::size_t& written)
{
    written = 0;
    while (size > 0) {
        ssize_t n = ::write(fdOf(fd_), data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            reasons::note(std::string("serial write: ") + std::strerror(errno));
            return errno == EIO ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
        }
        int ready = waitFor(fdOf(fd_), POLLOUT, deadline);
        if (ready == 0) return VI_ERROR_TMO;
        if (ready < 0) return VI_ERROR_CONN_LOST;
    }
    return VI_SUCCESS;
}

ViStatus SerialPort::flush()
{
    return tcflush(fdOf(fd_), TCIOFLUSH) == 0 ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus SerialPort::sendBreak()
{
    // Duration 0 asks for the standard break of a quarter to half a second.
    return tcsendbreak(fdOf(fd_), 0) == 0 ? VI_SUCCESS : VI_ERROR_IO;
}

} // namespace qelvisa
