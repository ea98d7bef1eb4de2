/*
 * Buffers formatted and raw transfers between the caller and a device. Output is queued in `out_`
 * and leaves through sendOut, either when the buffer is full or when the mode or a flush asks for
 * it. Input is pulled into `in_` piece by piece by fill, and BufferSource hands it to the scanner
 * byte by byte. `mutex_` guards the buffers and settings; the private helpers expect it to be held
 * and must not lock it again. File transfers bypass both buffers and talk to the device directly.
 */
#include "format/FormattedIo.h"

#include "FailureReason.h"
#include "format/Printer.h"

#include <cstdio>
#include <memory>

namespace qelvisa {

namespace {

// A buffer larger than this is a mistake of the caller rather than a need.
constexpr ViUInt32 maxBufferSize = 16u << 20;
constexpr std::size_t fileChunk = 64 * 1024;

// Other successes, such as VI_SUCCESS_MAX_CNT, mean that the read stopped while more of the reply
// may follow.
bool endsReply(ViStatus status)
{
    return status == VI_SUCCESS || status == VI_SUCCESS_TERM_CHAR;
}

bool isSpace(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

// Lives for one scan, which holds the mutex throughout, so fill can be called from here without
// locking. It keeps no position of its own: what the scanner leaves untaken stays in the buffer
// for the next call.
class FormattedIo::BufferSource : public format::ScanSource {
public:
    BufferSource(FormattedIo& io, Device& device) : io_(io), device_(device) {}

    int peek() override
    {
        if (io_.inPos_ < io_.in_.size()) return io_.in_[io_.inPos_];
        // A scan does not read past the end of a reply, and after a failed read it does not try
        // the device again; both give -1.
        if (io_.inEnd_ || status_ < 0) return -1;
        status_ = io_.fill(device_);
        if (status_ < 0 || io_.inPos_ >= io_.in_.size()) return -1;
        return io_.in_[io_.inPos_];
    }
    void take() override
    {
        if (io_.inPos_ < io_.in_.size()) ++io_.inPos_;
    }
    // True while the byte at the cursor is the last of the reply: with 5 bytes buffered and the
    // end seen, that is position 4.
    bool endsReply() override { return io_.inEnd_ && io_.inPos_ + 1 == io_.in_.size(); }
    ViStatus status() const override { return status_; }
    ViUInt8 termChar() const override { return device_.termChar(); }

private:
    FormattedIo& io_;
    Device& device_;
    ViStatus status_ = VI_SUCCESS;
};

ViStatus FormattedIo::fill(Device& device)
{
    // Called with the buffer used up: the next piece of the reply replaces it.
    in_.resize(inSize_);
    ViUInt32 got = 0;
    ViStatus status = device.read(in_.data(), static_cast<ViUInt32>(inSize_), got);
    // Shrunk to what arrived, because the other methods take in_.size() as the end of valid data.
    // A failed read leaves the buffer empty.
    in_.resize(status < 0 ? 0 : got);
    inPos_ = 0;
    if (status < 0) return status;
    // `inReply_` means that a reply has begun and its end is still to come. With a 4096-byte
    // buffer, a 6000-byte reply sets it on the first fill and clears it on the second, which
    // brings 1904 bytes.
    inReply_ = true;
    inEnd_ = endsReply(status);
    if (inEnd_) inReply_ = false;
    return status;
}

void FormattedIo::startReply()
{
    // A finished reply whose rest is only white space (its line feed) is done with: the next
    // conversion waits for the next reply rather than failing at the end of this one.
    if (!inEnd_) return;
    for (std::size_t i = inPos_; i < in_.size(); ++i)
        if (!isSpace(in_[i])) return;
    discardInput();
}

void FormattedIo::discardInput()
{
    // `inReply_` is left alone on purpose: dropping buffered bytes does not finish the reply on
    // the device, and flush needs to know that there is more to read.
    in_.clear();
    inPos_ = 0;
    inEnd_ = false;
}

// With `end` set, an empty queue is still written, since append may have sent the whole text
// already and the message lacks its END. Success codes of the device are reduced to VI_SUCCESS.
ViStatus FormattedIo::sendOut(Device& device, bool end)
{
    if (out_.empty() && !end) return VI_SUCCESS;
    // A new message makes what is left of a finished reply stale: the next read format is about
    // the answer to this one.
    if (inEnd_) discardInput();
    ViUInt32 done = 0;
    ViStatus status =
        device.write(reinterpret_cast<const ViByte*>(out_.data()), static_cast<ViUInt32>(out_.size()), done, end);
    // What was not sent is dropped with the failure, as a write that failed leaves nothing queued.
    out_.clear();
    return status < 0 ? status : VI_SUCCESS;
}

ViStatus FormattedIo::append(Device& device, const char* data, std::size_t size)
{
    while (size > 0) {
        // With room for 10 and 8 bytes queued, 5 more are split: 2 fill the buffer, which is sent,
        // and 3 stay queued.
        std::size_t room = outSize_ - out_.size();
        std::size_t n = size < room ? size : room;
        out_.append(data, n);
        data += n;
        size -= n;
        if (out_.size() >= outSize_) {
            // A full buffer goes out without END: the message is not complete yet.
            ViStatus status = sendOut(device, false);
            if (status < 0) return status;
        }
    }
    return VI_SUCCESS;
}

ViStatus FormattedIo::print(Device& device, const char* format, va_list* args)
{
    std::string text;
    std::vector<std::size_t> lineEnds;
    std::string why;
    // The whole text is formatted first, so that a bad directive sends nothing.
    ViStatus status = format::print(format, args, text, &lineEnds, why);
    if (status != VI_SUCCESS) {
        reasons::note(why);
        return status;
    }
    // Taken only after formatting, which touches nothing shared.
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t from = 0;
    // Each offset closes one piece of the text. For offsets 2 and 4 in a text of 5 bytes,
    // VI_FLUSH_WHEN_FULL sends bytes 0-1 and 2-3 as messages with END, and the last byte stays
    // queued.
    for (std::size_t end : lineEnds) {
        status = append(device, text.data() + from, end - from);
        if (status < 0) return status;
        from = end;
        if (writeMode_ == VI_FLUSH_WHEN_FULL) {
            status = sendOut(device, true);
            if (status < 0) return status;
        }
    }
    status = append(device, text.data() + from, text.size() - from);
    if (status < 0) return status;
    if (writeMode_ == VI_FLUSH_ON_ACCESS) return sendOut(device, true);
    return VI_SUCCESS;
}

ViStatus FormattedIo::scan(Device& device, const char* format, va_list* args)
{
    std::lock_guard<std::mutex> lock(mutex_);
    startReply();
    BufferSource source(*this, device);
    int assigned = 0;
    std::string why;
    ViStatus status = format::scan(format, args, source, assigned, why);
    // This empties the buffer only. If the reply was longer than what has been read, the next scan
    // goes on with its remainder.
    if (readMode_ == VI_FLUSH_ON_ACCESS) discardInput();
    if (status != VI_SUCCESS && !why.empty()) reasons::note(why);
    return status;
}

// Both formats draw on the same argument list: print uses up its share, and scan goes on from
// there. The lock is released between the two steps, so a call from another thread can come in
// between.
ViStatus FormattedIo::query(Device& device, const char* writeFormat, const char* readFormat, va_list* args)
{
    ViStatus status = print(device, writeFormat, args);
    if (status < 0) return status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // In VI_FLUSH_WHEN_FULL mode print may leave text queued, and the device must have the
        // complete query before its answer is read. An empty queue is skipped, which avoids a
        // second END.
        if (!out_.empty()) {
            status = sendOut(device, true);
            if (status < 0) return status;
        }
    }
    return scan(device, readFormat, args);
}

ViStatus FormattedIo::bufferedWrite(Device& device, const ViByte* data, ViUInt32 count, ViUInt32& returned)
{
    returned = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // If this fails, `returned` stays 0 even though earlier full buffers may have gone out.
    ViStatus status = append(device, reinterpret_cast<const char*>(data), count);
    if (status < 0) return status;
    returned = count;
    if (writeMode_ == VI_FLUSH_ON_ACCESS) return sendOut(device, true);
    return VI_SUCCESS;
}

// Gives VI_SUCCESS when the reply ends and VI_SUCCESS_MAX_CNT when `count` is reached first. After
// a failed read, `returned` still tells how many bytes were copied before it.
ViStatus FormattedIo::bufferedRead(Device& device, ViByte* data, ViUInt32 count, ViUInt32& returned)
{
    returned = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (count == 0) return VI_SUCCESS_MAX_CNT;
    startReply();
    if (inPos_ >= in_.size() && inEnd_) discardInput();
    for (;;) {
        if (inPos_ >= in_.size()) {
            ViStatus status = fill(device);
            if (status < 0) return status;
        }
        while (inPos_ < in_.size() && returned < count) data[returned++] = in_[inPos_++];
        // Tested before the count, so a reply that exactly fills the caller's buffer is reported
        // as ended.
        bool ended = inEnd_ && inPos_ >= in_.size();
        if (ended) {
            discardInput();
            return VI_SUCCESS;
        }
        if (returned == count) break;
    }
    if (readMode_ == VI_FLUSH_ON_ACCESS) discardInput();
    return VI_SUCCESS_MAX_CNT;
}

ViStatus FormattedIo::flush(Device& device, ViUInt16 mask)
{
    constexpr ViUInt16 known = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD | VI_IO_IN_BUF |
                               VI_IO_OUT_BUF | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;
    // Sending and discarding the same buffer contradict each other, so such a pair is refused
    // before anything is touched.
    if (mask == 0 || (mask & ~known) || ((mask & VI_READ_BUF) && (mask & VI_READ_BUF_DISCARD)) ||
        ((mask & VI_WRITE_BUF) && (mask & VI_WRITE_BUF_DISCARD)))
        return VI_ERROR_INV_MASK;
    std::lock_guard<std::mutex> lock(mutex_);
    if (mask & VI_WRITE_BUF_DISCARD) out_.clear();
    // Output is dealt with before input, so a write that fails returns with the read side not yet
    // flushed.
    if (mask & VI_WRITE_BUF) {
        ViStatus status = sendOut(device, true);
        if (status < 0) return status;
    }
    if (mask & VI_READ_BUF_DISCARD) {
        discardInput();
        // The reply is forgotten, not drained: whatever the device still holds of it stays there.
        inReply_ = false;
    }
    if (mask & VI_READ_BUF) {
        // The rest of a reply that has begun is read and thrown away, up to its END.
        bool reading = inReply_ && !inEnd_;
        discardInput();
        // The limit on pieces keeps a device that never signals END from holding the caller for
        // good.
        for (int pieces = 0; reading && pieces < 100000; ++pieces) {
            ViStatus status = fill(device);
            if (status < 0) {
                discardInput();
                inReply_ = false;
                return status;
            }
            reading = !inEnd_;
        }
        discardInput();
        inReply_ = false;
    }
    // Writes are not buffered below this layer; the session's input buffer is dropped when asked.
    if (mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) device.discardInput();
    return VI_SUCCESS;
}

// Drops both buffers without sending or reading anything.
void FormattedIo::discardAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    out_.clear();
    discardInput();
    inReply_ = false;
}

ViStatus FormattedIo::setBuffer(ViUInt16 mask, ViUInt32 size)
{
    constexpr ViUInt16 known = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
    if (mask == 0 || (mask & ~known)) return VI_ERROR_INV_MASK;
    if (size == 0 || size > maxBufferSize) return VI_ERROR_ALLOC;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the size changes here. Data already buffered stays, and the new input size takes effect
    // at the next fill.
    if (mask & VI_READ_BUF) inSize_ = size;
    if (mask & VI_WRITE_BUF) outSize_ = size;
    // The warning concerns the low-level buffers alone; read and write sizes in the same mask have
    // been applied by then.
    return (mask & (VI_IO_IN_BUF | VI_IO_OUT_BUF)) ? VI_WARN_NSUP_BUF : VI_SUCCESS;
}

ViStatus FormattedIo::readToFile(Device& device, const char* path, ViUInt32 count, ViUInt32& returned)
{
    returned = 0;
    if (!path || !*path) return VI_ERROR_FILE_ACCESS;
    bool append;
    {
        // The lock covers just this copy, so a long transfer does not block the other calls.
        std::lock_guard<std::mutex> lock(mutex_);
        append = appendToFile_;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, append ? "ab" : "wb"), std::fclose);
    if (!file) {
        reasons::note(std::string("cannot open ") + path + " for writing");
        return VI_ERROR_FILE_ACCESS;
    }
    std::vector<ViByte> chunk(fileChunk);
    // This is the result for a count of 0, where the loop does not run; the file is created all
    // the same, or emptied unless appending.
    ViStatus status = VI_SUCCESS_MAX_CNT;
    while (returned < count) {
        // A count of 100000 is asked for as 65536 and then 34464 bytes.
        ViUInt32 want = count - returned < fileChunk ? count - returned : static_cast<ViUInt32>(fileChunk);
        ViUInt32 got = 0;
        status = device.read(chunk.data(), want, got);
        // Written before the status is looked at, so the bytes that came with a failed read are
        // kept in the file.
        if (got && std::fwrite(chunk.data(), 1, got, file.get()) != got) return VI_ERROR_FILE_IO;
        returned += got;
        if (status < 0 || status != VI_SUCCESS_MAX_CNT) break;
    }
    // The deleter ignores the result of fclose, so a full disk has to be noticed here.
    if (std::fflush(file.get()) != 0) return VI_ERROR_FILE_IO;
    return status;
}

ViStatus FormattedIo::writeFromFile(Device& device, const char* path, ViUInt32 count, ViUInt32& returned)
{
    returned = 0;
    if (!path || !*path) return VI_ERROR_FILE_ACCESS;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), std::fclose);
    if (!file) {
        reasons::note(std::string("cannot open ") + path + " for reading");
        return VI_ERROR_FILE_ACCESS;
    }
    std::vector<ViByte> chunk(fileChunk), next(fileChunk);
    ViUInt32 taken = 0;
    // Reads up to one chunk within what is left of `count`; `taken` carries the total from call to
    // call.
    auto readChunk = [&](std::vector<ViByte>& into, std::size_t& n) {
        std::size_t left = count - taken;
        n = std::fread(into.data(), 1, left < fileChunk ? left : fileChunk, file.get());
        taken += static_cast<ViUInt32>(n);
        return !std::ferror(file.get());
    };
    std::size_t have = 0;
    if (!readChunk(chunk, have)) return VI_ERROR_FILE_IO;
    // One chunk is read ahead, so that END goes with the last one only.
    while (have > 0) {
        std::size_t following = 0;
        // A file of exactly 65536 bytes does not show its end on the first read. The second then
        // brings 0 bytes, and the first chunk goes out with END.
        if (taken < count && !std::feof(file.get()) && !readChunk(next, following)) return VI_ERROR_FILE_IO;
        ViUInt32 done = 0;
        // A file of 150000 bytes goes out as 65536, 65536 and 18928 bytes, with END on the third
        // write. An empty file sends nothing at all.
        ViStatus status = device.write(chunk.data(), static_cast<ViUInt32>(have), done, following == 0);
        if (status < 0) return status;
        returned += static_cast<ViUInt32>(have);
        chunk.swap(next);
        have = following;
    }
    return VI_SUCCESS;
}

// The list must match the cases in getAttribute and setAttribute, so an attribute added to one
// belongs in all three.
bool FormattedIo::owns(ViAttr attribute)
{
    switch (attribute) {
    case VI_ATTR_RD_BUF_OPER_MODE:
    case VI_ATTR_RD_BUF_SIZE:
    case VI_ATTR_WR_BUF_OPER_MODE:
    case VI_ATTR_WR_BUF_SIZE:
    case VI_ATTR_FILE_APPEND_EN: return true;
    default: return false;
    }
}

ViStatus FormattedIo::getAttribute(ViAttr attribute, ViAttrState& value) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    switch (attribute) {
    case VI_ATTR_RD_BUF_OPER_MODE: value = readMode_; return VI_SUCCESS;
    case VI_ATTR_RD_BUF_SIZE: value = static_cast<ViAttrState>(inSize_); return VI_SUCCESS;
    case VI_ATTR_WR_BUF_OPER_MODE: value = writeMode_; return VI_SUCCESS;
    case VI_ATTR_WR_BUF_SIZE: value = static_cast<ViAttrState>(outSize_); return VI_SUCCESS;
    case VI_ATTR_FILE_APPEND_EN: value = appendToFile_; return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
    }
}

// Each value is checked before it is stored, so a refused one leaves the setting as it was. A new
// mode applies from the next call on and neither sends nor drops what is buffered.
ViStatus FormattedIo::setAttribute(ViAttr attribute, ViAttrState value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    switch (attribute) {
    case VI_ATTR_RD_BUF_OPER_MODE:
        if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_DISABLE) return VI_ERROR_NSUP_ATTR_STATE;
        readMode_ = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_WR_BUF_OPER_MODE:
        if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_WHEN_FULL) return VI_ERROR_NSUP_ATTR_STATE;
        writeMode_ = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_FILE_APPEND_EN:
        if (value != VI_TRUE && value != VI_FALSE) return VI_ERROR_NSUP_ATTR_STATE;
        appendToFile_ = value == VI_TRUE;
        return VI_SUCCESS;
    case VI_ATTR_RD_BUF_SIZE:
    // Sizes are changed through setBuffer, which checks their range.
    case VI_ATTR_WR_BUF_SIZE: return VI_ERROR_ATTR_READONLY;
    default: return VI_ERROR_NSUP_ATTR;
    }
}

} // namespace qelvisa
