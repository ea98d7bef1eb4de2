#ifndef QEL900_FRAMEWORK_REPLY_TEXT_H
#define QEL900_FRAMEWORK_REPLY_TEXT_H

#include <cstddef>
#include <string>

namespace qel900 {

// The text of one reply as the read loop collects it, piece by piece: in a
// string of its own, or straight in a caller's buffer, so that a long reply
// is copied once, from the VISA library's input to where it is wanted.
//
// The first piece always goes through the loop's own chunk into the string:
// a short reply needs no heap, and a reply of one piece that fails leaves the
// caller's buffer untouched. Later pieces are read straight into the room
// after the text kept so far whenever a whole piece fits there.
class ReplyText {
public:
    // Kept in a string, up to limit characters.
    explicit ReplyText(std::size_t limit);
    // Kept in the caller's buffer, up to limit characters of it.
    ReplyText(char* buffer, std::size_t limit);
    // A caller's buffer whose reply never reached placeInBuffer, because the
    // read failed, is left holding an empty text rather than part of one.
    ~ReplyText();
    ReplyText(const ReplyText&) = delete;
    ReplyText& operator=(const ReplyText&) = delete;

    // Where the next piece of up to size bytes may be read, or null when it
    // has to go through a chunk and append().
    char* room(std::size_t size)
    {
        if (!started) {
            started = true;
            return nullptr;
        }
        if (kept() + size > limit) {
            return nullptr;
        }
        return roomFor(size);
    }
    // The first length bytes of the piece read into room() are text.
    void commit(std::size_t length)
    {
        if (direct) {
            length_ = pending + length;
        } else {
            text.resize(pending + length);
        }
    }
    // Text of a piece read through a chunk; what does not fit is dropped.
    void append(const char* piece, std::size_t length);
    // Drops one final line feed, unless the limit cut the text short.
    void finish(std::size_t replyLimit);

    // After finish: the text in the caller's buffer, and its length.
    std::size_t placeInBuffer();

    std::string& ownText() { return text; }

private:
    std::size_t kept() const { return direct ? length_ : text.size(); }
    char* roomFor(std::size_t size);

    char* const buffer = nullptr;
    const std::size_t limit;
    std::string text;
    bool started = false;
    bool direct = false; // the text is in the caller's buffer
    bool dropped = false; // text beyond the limit was dropped
    bool placed = false; // placeInBuffer has run
    std::size_t length_ = 0; // of the text in the caller's buffer
    std::size_t pending = 0; // where the piece read into room() begins
};

} // namespace qel900

#endif
