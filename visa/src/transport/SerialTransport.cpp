// ASRL<n>::INSTR and ASRL/dev/tty...::INSTR: serial lines. Reads end as VI_ATTR_ASRL_END_IN says
// (the termination character, LF, by default); writes go as given unless END_OUT asks for more.

#include "FailureReason.h"
#include "platform/SerialPort.h"
#include "transport/Registry.h"

namespace qelvisa {

namespace {

// Keeps the line settings and the two END choices beside the port. Baud rate, framing and flow
// control reach the port through setAttribute(); endIn_ and endOut_ are never given to it. endIn_
// acts through defaultEndRule(), which tells the reading side how to find the end of a message,
// and endOut_ decides what write() does after or to the last byte.
class SerialTransport : public Transport {
public:
    ViStatus open(const std::string& path) { return port_.open(path, settings_); }

    ViStatus read(std::uint8_t* buf, const ReadRequest& request, const Deadline& deadline, ReadResult& result) override
    {
        result = {};
        // result.end stays false whatever arrives: the port reports only a byte count, and the end
        // has to be found in the bytes by the rule from defaultEndRule().
        return port_.read(buf, request.max, deadline, result.count);
    }

    ViStatus write(const std::uint8_t* data, std::size_t size, const WriteRequest& request, const Deadline& deadline,
                   std::size_t& written) override
    {
        written = 0;
        // An empty write has no last byte to mark, and data[size - 1] below would index outside
        // the buffer, so it goes to the port as it is, with no termination added.
        if (!request.end || endOut_ == VI_ASRL_END_NONE || size == 0) return port_.write(data, size, deadline, written);
        if (endOut_ == VI_ASRL_END_LAST_BIT) {
            // The last byte is held back because it must be changed and the caller's buffer is
            // const. If this part fails, `written` already holds what the port took and the marked
            // byte is not sent.
            ViStatus status = port_.write(data, size - 1, deadline, written);
            if (status != VI_SUCCESS) return status;
            // Sets the highest data bit: with 8 data bits the mask is 0x80 and 0x31 goes out as
            // 0xB1; with 7 it is 0x40 and gives 0x71.
            std::uint8_t last = static_cast<std::uint8_t>(data[size - 1] | (1u << (settings_.dataBits - 1)));
            std::size_t one = 0;
            status = port_.write(&last, 1, deadline, one);
            written += one;
            return status;
        }
        ViStatus status = port_.write(data, size, deadline, written);
        if (status != VI_SUCCESS) return status;
        // The termination character or break that END_OUT adds is not one of the caller's bytes.
        std::size_t extra = 0;
        // `written` already covers the caller's data here, so an error from the termination
        // character or the break is returned together with the full count.
        if (endOut_ == VI_ASRL_END_TERMCHAR) return port_.write(&request.termChar, 1, deadline, extra);
        return port_.sendBreak();
    }

    ViStatus clear(const Deadline&) override { return port_.flush(); }

    EndRule defaultEndRule() const override
    {
        switch (endIn_) {
        case VI_ASRL_END_TERMCHAR: return EndRule::TermChar;
        case VI_ASRL_END_LAST_BIT: return EndRule::LastBit;
        default: return EndRule::None;
        }
    }
    std::size_t preferredReadSize() const override { return 4096; }

    ViStatus getAttribute(ViAttr attribute, AttributeValue& value) const override
    {
        switch (attribute) {
        case VI_ATTR_ASRL_BAUD: value.number = settings_.baud; return VI_SUCCESS;
        case VI_ATTR_ASRL_DATA_BITS: value.number = settings_.dataBits; return VI_SUCCESS;
        case VI_ATTR_ASRL_PARITY: value.number = settings_.parity; return VI_SUCCESS;
        case VI_ATTR_ASRL_STOP_BITS: value.number = settings_.stopBits; return VI_SUCCESS;
        case VI_ATTR_ASRL_FLOW_CNTRL: value.number = settings_.flow; return VI_SUCCESS;
        case VI_ATTR_ASRL_END_IN: value.number = endIn_; return VI_SUCCESS;
        case VI_ATTR_ASRL_END_OUT: value.number = endOut_; return VI_SUCCESS;
        default: return VI_ERROR_NSUP_ATTR;
        }
    }

    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override
    {
        // Changes are made on a copy, so settings_ keeps describing the last accepted state until
        // the port has taken the new one.
        SerialSettings next = settings_;
        switch (attribute) {
        case VI_ATTR_ASRL_BAUD: next.baud = static_cast<ViUInt32>(value); break;
        case VI_ATTR_ASRL_DATA_BITS: next.dataBits = static_cast<ViUInt16>(value); break;
        case VI_ATTR_ASRL_PARITY: next.parity = static_cast<ViUInt16>(value); break;
        case VI_ATTR_ASRL_STOP_BITS: next.stopBits = static_cast<ViUInt16>(value); break;
        case VI_ATTR_ASRL_FLOW_CNTRL: next.flow = static_cast<ViUInt16>(value); break;
        case VI_ATTR_ASRL_END_IN:
            // The VISA values ascend from NONE (0) over LAST_BIT (1) and TERMCHAR (2) to BREAK
            // (3), so one comparison refuses BREAK and anything above it.
            if (value > VI_ASRL_END_TERMCHAR) return VI_ERROR_NSUP_ATTR_STATE; // no END on a break
            endIn_ = static_cast<ViUInt16>(value);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_END_OUT:
            if (value > VI_ASRL_END_BREAK) return VI_ERROR_NSUP_ATTR_STATE;
            endOut_ = static_cast<ViUInt16>(value);
            return VI_SUCCESS;
        default: return VI_ERROR_NSUP_ATTR;
        }
        ViStatus status = port_.apply(next);
        if (status != VI_SUCCESS) {
            // The refused settings may have been applied in part, so the old ones are put back.
            // The result is ignored because the caller needs the first error.
            port_.apply(settings_);
            return status;
        }
        settings_ = next;
        return VI_SUCCESS;
    }

private:
    SerialPort port_;
    SerialSettings settings_;
    ViUInt16 endIn_ = VI_ASRL_END_TERMCHAR;
    ViUInt16 endOut_ = VI_ASRL_END_NONE;
};

// An explicit path in the resource name wins over the board number. Otherwise, outside Windows,
// ASRL3 gives /dev/ttyS2, and board 0 gives an empty string, which openSerialTransport() reports
// as a resource not found.
std::string devicePath(const ResourceName& name)
{
    if (!name.serialPath.empty()) return name.serialPath;
#ifdef _WIN32
    return "COM" + std::to_string(name.board);
#else
    // ASRL1 is the first port, as COM1 is on Windows.
    return name.board >= 1 ? "/dev/ttyS" + std::to_string(name.board - 1) : std::string();
#endif
}

} // namespace

ViStatus openSerialTransport(const OpenRequest& request, std::unique_ptr<Transport>& out)
{
    std::string path = devicePath(request.name);
    if (path.empty()) {
        reasons::note("serial ports are numbered from ASRL1");
        return VI_ERROR_RSRC_NFOUND;
    }
    auto transport = std::make_unique<SerialTransport>();
    ViStatus status = transport->open(path);
    // `out` is assigned only after the port has opened; on failure the local transport is
    // destroyed and the caller's pointer stays as it was.
    if (status != VI_SUCCESS) return status;
    out = std::move(transport);
    return VI_SUCCESS;
}

} // namespace qelvisa
