#pragma once
// The formatted-I/O buffers of one session (viPrintf, viScanf, viBufRead, viBufWrite, viFlush,
// viSetBuf, viReadToFile, viWriteFromFile): a write buffer sent with END at each line feed of a
// format, and a read buffer that holds the rest of a reply between calls.

#include "format/Scanner.h"

#include <visa.h>

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qelvisa {

class FormattedIo {
public:
    // The session's own viRead and viWrite, with their termination and END rules.
    class Device {
    public:
        virtual ~Device() = default;
        virtual ViStatus read(ViPBuf buf, ViUInt32 count, ViUInt32& returned) = 0;
        // `end`: END may go with the last byte (still subject to VI_ATTR_SEND_END_EN).
        virtual ViStatus write(ViConstBuf buf, ViUInt32 count, ViUInt32& returned, bool end) = 0;
        virtual ViUInt8 termChar() const = 0;
        // Drops the session's own input buffer.
        virtual void discardInput() {}
    };

    static constexpr ViUInt32 defaultBufferSize = 4096;

    ViStatus print(Device& device, const char* format, va_list* args);
    ViStatus scan(Device& device, const char* format, va_list* args);
    // viQueryf: the write format, the buffer sent with END, then the read format.
    ViStatus query(Device& device, const char* writeFormat, const char* readFormat, va_list* args);
    ViStatus bufferedWrite(Device& device, const ViByte* data, ViUInt32 count, ViUInt32& returned);
    ViStatus bufferedRead(Device& device, ViByte* data, ViUInt32 count, ViUInt32& returned);
    ViStatus flush(Device& device, ViUInt16 mask);
    ViStatus setBuffer(ViUInt16 mask, ViUInt32 size);
    // viClear: both buffers are emptied, nothing is sent.
    void discardAll();
    ViStatus readToFile(Device& device, const char* path, ViUInt32 count, ViUInt32& returned);
    ViStatus writeFromFile(Device& device, const char* path, ViUInt32 count, ViUInt32& returned);

    // VI_ATTR_RD_BUF_OPER_MODE, _RD_BUF_SIZE, _WR_BUF_OPER_MODE, _WR_BUF_SIZE, _FILE_APPEND_EN.
    static bool owns(ViAttr attribute);
    ViStatus getAttribute(ViAttr attribute, ViAttrState& value) const;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value);

private:
    class BufferSource;
    ViStatus sendOut(Device& device, bool end);
    ViStatus append(Device& device, const char* data, std::size_t size);
    ViStatus fill(Device& device);
    void startReply();
    void discardInput();

    mutable std::mutex mutex_;
    std::string out_;
    std::size_t outSize_ = defaultBufferSize;
    std::vector<std::uint8_t> in_;
    std::size_t inPos_ = 0;
    bool inEnd_ = false; // the last byte of in_ ends a reply
    bool inReply_ = false; // part of a reply has been read and its end not yet
    std::size_t inSize_ = defaultBufferSize;
    ViUInt16 readMode_ = VI_FLUSH_DISABLE;
    ViUInt16 writeMode_ = VI_FLUSH_WHEN_FULL;
    bool appendToFile_ = false;
};

} // namespace qelvisa
