// The exported functions of formatted and buffered I/O: the viPrintf, viScanf and viQueryf
// families, viBufRead, viBufWrite, viFlush, viSetBuf, viReadToFile and viWriteFromFile.

#include "ApiCall.h"
#include "format/Printer.h"
#include "format/Scanner.h"

#include <cstdarg>
#include <cstring>

using namespace qelvisa;

namespace {

// The session's viRead and viWrite, as the formatted-I/O buffers see them.
class SessionDevice : public FormattedIo::Device {
public:
    // Made on the stack for one call and holds only a reference, so it must not outlive the
    // session lease that call() keeps.
    explicit SessionDevice(Session& s) : s_(s) {}
    ViStatus read(ViPBuf buf, ViUInt32 count, ViUInt32& returned) override { return s_.read(buf, count, returned); }
    ViStatus write(ViConstBuf buf, ViUInt32 count, ViUInt32& returned, bool end) override
    {
        return s_.write(buf, count, returned, end);
    }
    void discardInput() override { s_.discardInput(); }
    // The session stores a ViUInt8 for this attribute, which matches `term`. The newline set
    // beforehand stands if nothing is stored.
    ViUInt8 termChar() const override
    {
        ViUInt8 term = '\n';
        s_.getAttribute(VI_ATTR_TERMCHAR, &term);
        return term;
    }

private:
    Session& s_;
};

// Works on a copy of the argument list for two reasons. The caller's list is not advanced, and
// &args has the proper type: where va_list is an array type, the parameter has decayed to a
// pointer and &params would not fit.
ViStatus printTo(ViSession vi, const char* format, va_list params)
{
    va_list args;
    va_copy(args, params);
    ViStatus status = callIo(vi, [&](Session& s) -> ViStatus {
        SessionDevice device(s);
        return s.formattedIo().print(device, format, &args);
    });
    // Reached on failure too, since call() turns an exception from the operation into a status.
    va_end(args);
    return status;
}

// Same handling of the list as in printTo; here the arguments are the addresses that the scan
// fills.
ViStatus scanFrom(ViSession vi, const char* format, va_list params)
{
    va_list args;
    va_copy(args, params);
    ViStatus status = callIo(vi, [&](Session& s) -> ViStatus {
        SessionDevice device(s);
        return s.formattedIo().scan(device, format, &args);
    });
    va_end(args);
    return status;
}

// One argument list serves both formats, the arguments for writing first. Both halves run in one
// callIo, so the lock is checked once, before the write, and the lease covers the read as well.
ViStatus queryWith(ViSession vi, const char* writeFormat, const char* readFormat, va_list params)
{
    va_list args;
    va_copy(args, params);
    ViStatus status = callIo(vi, [&](Session& s) -> ViStatus {
        SessionDevice device(s);
        return s.formattedIo().query(device, writeFormat, readFormat, &args);
    });
    va_end(args);
    return status;
}

// Uses call and not callIo because nothing reaches the instrument, so another session's lock does
// not refuse it. The session must still be valid, and it keeps the reason of a failure.
ViStatus printToString(ViSession vi, ViPBuf buf, const char* format, va_list params)
{
    if (!buf) return VI_ERROR_USER_BUF;
    va_list args;
    va_copy(args, params);
    ViStatus status = call<Session>(vi, [&](Session&) -> ViStatus {
        std::string text;
        std::string why;
        ViStatus st = format::print(format, &args, text, nullptr, why);
        if (st != VI_SUCCESS) {
            reasons::note(why);
            return st;
        }
        // The text is formatted completely first, so a format error leaves `buf` untouched. The
        // extra byte is the NUL: "1.50" copies 5 bytes. No size is passed in, so the caller must
        // provide room for the whole result.
        std::memcpy(buf, text.c_str(), text.size() + 1);
        return VI_SUCCESS;
    });
    va_end(args);
    return status;
}

// The counterpart of printToString: it parses the caller's text, needs no access to the instrument
// and so ignores locks. The number of assigned items is not reported; the caller sees only the
// status.
ViStatus scanString(ViSession vi, ViConstBuf buf, const char* format, va_list params)
{
    if (!buf) return VI_ERROR_USER_BUF;
    va_list args;
    va_copy(args, params);
    ViStatus status = call<Session>(vi, [&](Session&) -> ViStatus {
        format::StringSource in(reinterpret_cast<const char*>(buf));
        int assigned = 0;
        std::string why;
        ViStatus st = format::scan(format, &args, in, assigned, why);
        if (st != VI_SUCCESS) reasons::note(why);
        return st;
    });
    va_end(args);
    return status;
}

} // namespace

extern "C" {

// The variadic functions are _VI_FUNCC, which is __cdecl on 32-bit Windows, because there only the
// caller knows how many arguments to remove from the stack. The va_list variants have fixed
// parameters and use _VI_FUNC.
QELVISA_EXPORT ViStatus _VI_FUNCC viPrintf(ViSession vi, ViConstString writeFmt, ...)
{
    va_list ap;
    va_start(ap, writeFmt);
    ViStatus status = printTo(vi, writeFmt, ap);
    va_end(ap);
    return status;
}

QELVISA_EXPORT ViStatus _VI_FUNC viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params)
{
    return printTo(vi, writeFmt, params);
}

QELVISA_EXPORT ViStatus _VI_FUNCC viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...)
{
    va_list ap;
    va_start(ap, writeFmt);
    ViStatus status = printToString(vi, buf, writeFmt, ap);
    va_end(ap);
    return status;
}

QELVISA_EXPORT ViStatus _VI_FUNC viVSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ViVAList parms)
{
    return printToString(vi, buf, writeFmt, parms);
}

QELVISA_EXPORT ViStatus _VI_FUNCC viScanf(ViSession vi, ViConstString readFmt, ...)
{
    va_list ap;
    va_start(ap, readFmt);
    ViStatus status = scanFrom(vi, readFmt, ap);
    va_end(ap);
    return status;
}

QELVISA_EXPORT ViStatus _VI_FUNC viVScanf(ViSession vi, ViConstString readFmt, ViVAList params)
{
    return scanFrom(vi, readFmt, params);
}

QELVISA_EXPORT ViStatus _VI_FUNCC viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...)
{
    va_list ap;
    va_start(ap, readFmt);
    ViStatus status = scanString(vi, buf, readFmt, ap);
    va_end(ap);
    return status;
}

QELVISA_EXPORT ViStatus _VI_FUNC viVSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ViVAList parms)
{
    return scanString(vi, buf, readFmt, parms);
}

QELVISA_EXPORT ViStatus _VI_FUNCC viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...)
{
    va_list ap;
    // va_start must name the last fixed parameter, which here is readFmt and not writeFmt.
    va_start(ap, readFmt);
    ViStatus status = queryWith(vi, writeFmt, readFmt, ap);
    va_end(ap);
    return status;
}

QELVISA_EXPORT ViStatus _VI_FUNC viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params)
{
    return queryWith(vi, writeFmt, readFmt, params);
}

QELVISA_EXPORT ViStatus _VI_FUNC viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt)
{
    // Cleared first so that the early returns, such as a bad handle or a locked instrument, report
    // 0 and not a stale count.
    if (retCnt) *retCnt = 0;
    // A null buffer is accepted when cnt is 0, as there is nothing to copy.
    if (!buf && cnt) return VI_ERROR_USER_BUF;
    return callIo(vi, [&](Session& s) -> ViStatus {
        SessionDevice device(s);
        ViUInt32 done = 0;
        ViStatus status = s.formattedIo().bufferedWrite(device, buf, cnt, done);
        // Stored whatever the status, so a caller can see how much was done before a failure.
        // `done` starts at 0 and is a local, which lets retCnt be null.
        if (retCnt) *retCnt = done;
        return status;
    });
}

QELVISA_EXPORT ViStatus _VI_FUNC viBufRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt)
{
    if (retCnt) *retCnt = 0;
    if (!buf && cnt) return VI_ERROR_USER_BUF;
    return callIo(vi, [&](Session& s) -> ViStatus {
        SessionDevice device(s);
        ViUInt32 got = 0;
        ViStatus status = s.formattedIo().bufferedRead(device, buf, cnt, got);
        if (retCnt) *retCnt = got;
        return status;
    });
}

// Goes through callIo because flushing can write to the device or discard its input, and so must
// respect another session's lock.
QELVISA_EXPORT ViStatus _VI_FUNC viFlush(ViSession vi, ViUInt16 mask)
{
    return callIo(vi, [&](Session& s) -> ViStatus {
        SessionDevice device(s);
        return s.formattedIo().flush(device, mask);
    });
}

QELVISA_EXPORT ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size)
{
    // Changing a buffer's size is given no device, so plain call is enough and it works while
    // another session holds the lock.
    return call<Session>(vi, [&](Session& s) -> ViStatus { return s.formattedIo().setBuffer(mask, size); });
}

// Follows the count rules of viBufRead: zero at first, then whatever readToFile reports, even on
// failure.
QELVISA_EXPORT ViStatus _VI_FUNC viReadToFile(ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt)
{
    if (retCnt) *retCnt = 0;
    return callIo(vi, [&](Session& s) -> ViStatus {
        SessionDevice device(s);
        ViUInt32 got = 0;
        ViStatus status = s.formattedIo().readToFile(device, filename, cnt, got);
        if (retCnt) *retCnt = got;
        return status;
    });
}

QELVISA_EXPORT ViStatus _VI_FUNC viWriteFromFile(ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt)
{
    if (retCnt) *retCnt = 0;
    return callIo(vi, [&](Session& s) -> ViStatus {
        SessionDevice device(s);
        ViUInt32 done = 0;
        // The file is opened and read by the session's formatted I/O; this function supplies only
        // the device and passes the count back.
        ViStatus status = s.formattedIo().writeFromFile(device, filename, cnt, done);
        if (retCnt) *retCnt = done;
        return status;
    });
}

} // extern "C"
