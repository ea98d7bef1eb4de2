#include "framework/ReplyText.h"

#include <algorithm>
#include <cstring>

namespace qel900 {

namespace {

// A reply of its own grows in two steps: a first block small enough to come
// from the heap, then one block of the whole limit, whose pages are touched
// only as the reply fills them. Doubling would copy the reply and fault in
// fresh pages at every step, which dominated the cost of long replies.
constexpr std::size_t firstGrowthBlock = 64u * 1024u;
// A reply of one piece is reserved as it is.
constexpr std::size_t smallReply = 256;

void makeRoom(std::string& text, std::size_t more, std::size_t limit)
{
    const std::size_t needed = text.size() + more;
    if (needed <= text.capacity()) {
        return;
    }
    if (needed <= smallReply) {
        text.reserve(needed);
    } else if (needed <= firstGrowthBlock) {
        text.reserve(firstGrowthBlock);
    } else {
        text.reserve(std::max(needed, limit));
    }
}

} // namespace

ReplyText::ReplyText(std::size_t limit) : limit(limit)
{
}

ReplyText::ReplyText(char* buffer, std::size_t limit) : buffer(buffer), limit(limit)
{
}

char* ReplyText::roomFor(std::size_t size)
{
    if (buffer == nullptr) {
        makeRoom(text, size, limit);
        pending = text.size();
        text.resize(pending + size);
        return &text[pending];
    }
    if (!direct) {
        // The reply is longer than a piece: from here on it goes to the caller.
        std::memcpy(buffer, text.data(), text.size());
        length_ = text.size();
        direct = true;
        std::string().swap(text);
    }
    pending = length_;
    return buffer + length_;
}

void ReplyText::append(const char* piece, std::size_t length)
{
    const std::size_t at = kept();
    const std::size_t taken = std::min(length, limit - at);
    if (taken < length) {
        dropped = true;
    }
    if (direct) {
        std::memcpy(buffer + at, piece, taken);
        length_ += taken;
    } else {
        makeRoom(text, taken, limit);
        text.append(piece, taken);
    }
}

void ReplyText::finish(std::size_t replyLimit)
{
    // A text cut by a smaller room ends before the reply's own end; one cut
    // by the reply limit is what the reply is taken to be.
    if (dropped && limit < replyLimit) {
        return;
    }
    if (direct) {
        if (length_ > 0 && buffer[length_ - 1] == '\n') {
            --length_;
        }
    } else if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
}

std::size_t ReplyText::placeInBuffer()
{
    placed = true;
    if (!direct) {
        std::memcpy(buffer, text.data(), text.size());
        length_ = text.size();
    }
    return length_;
}

ReplyText::~ReplyText()
{
    // Only a text that already went to the caller's buffer has left a trace there.
    if (direct && !placed) {
        buffer[0] = '\0';
    }
}

} // namespace qel900
