#ifndef QEL900_FRAMEWORK_REPLY_STREAM_H
#define QEL900_FRAMEWORK_REPLY_STREAM_H

#include <string>

#include <visatype.h>

namespace qel900 {

// An input stream over one reply, from which numbers are extracted by the
// driver's fixed rules: leading white space is skipped, the longest numeric
// prefix is read and the rest ignored, and no locale is consulted. When no
// number can be read, or it does not fit the target, the target keeps its value
// and extract() returns false. No caller treats that as a failure.
class ReplyStream {
public:
    explicit ReplyStream(std::string reply) : text(std::move(reply)) {}

    // An optional sign and decimal digits; no base prefix, no fraction.
    bool extract(ViInt32& target);
    bool extract(ViUInt16& target);
    // An optional sign, digits with an optional fraction, an optional exponent.
    bool extract(ViReal64& target);

    const std::string& reply() const { return text; }

private:
    bool extractInteger(long long minimum, long long maximum, long long& value);
    void skipWhiteSpace();

    std::string text;
    std::size_t position = 0;
};

} // namespace qel900

#endif
