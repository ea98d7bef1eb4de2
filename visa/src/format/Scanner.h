#pragma once
// viScanf's conversions: bytes of a reply to the caller's variables, by a VISA format string.

#include <visa.h>

#include <cstdarg>
#include <string>

namespace qelvisa::format {

// Where a scan takes its bytes from: the formatted-I/O read buffer of a session (which reads from
// the device as needed) or a string (viSScanf).
class ScanSource {
public:
    virtual ~ScanSource() = default;
    // The next byte, waiting for the device where needed; -1 once the reply has ended (END taken)
    // or a read failed (status() says which).
    virtual int peek() = 0;
    virtual void take() = 0;
    // True when the byte that peek() shows carries END.
    virtual bool endsReply() = 0;
    virtual ViStatus status() const { return VI_SUCCESS; }
    virtual ViUInt8 termChar() const { return '\n'; }
};

// A NUL-terminated string, END with its last character.
class StringSource : public ScanSource {
public:
    explicit StringSource(const char* text) : text_(text ? text : "") {}
    int peek() override { return text_[at_] ? static_cast<unsigned char>(text_[at_]) : -1; }
    void take() override
    {
        if (text_[at_]) ++at_;
    }
    bool endsReply() override { return text_[at_] && !text_[at_ + 1]; }

private:
    const char* text_;
    std::size_t at_ = 0;
};

// Converts the input by the format; `assigned` counts the arguments stored. A reply that does not
// match, or ends early, gives VI_ERROR_INV_FMT with the place in `why`; a failed read its status.
ViStatus scan(const char* format, va_list* args, ScanSource& in, int& assigned, std::string& why);

} // namespace qelvisa::format
