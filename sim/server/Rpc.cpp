/*
 * Cuts a TCP byte stream into RPC records and holds one finished record at a time: feed() adds
 * bytes and next() hands the record out, then parses what follows it.
 */
#include "Rpc.h"

namespace kxsim::server {

bool RecordReader::feed(std::string_view bytes)
{
    if (broken_) return false;
    stream_.append(bytes.data(), bytes.size());
    return parse();
}

bool RecordReader::parse()
{
    while (!haveReady_ && !stream_.empty()) {
        std::size_t used = 0;
        auto result = reader_.push(stream_.data(), stream_.size(), used);
        stream_.erase(0, used);
        if (result == qelprotocol::RecordReader::Result::TooLarge) {
            broken_ = true;
            return false;
        }
        if (result == qelprotocol::RecordReader::Result::Complete)
            haveReady_ = true;
        else
            break;
    }
    // Unparsed bytes are at most one fragment header plus a fragment within the limit.
    if (stream_.size() > maxRecord_ + 4) {
        broken_ = true;
        return false;
    }
    return true;
}

bool RecordReader::next(std::string& record)
{
    if (!haveReady_) return false;
    // A failure in the parse() below is kept in broken_, so the next feed() reports it.
    record.swap(reader_.record());
    haveReady_ = false;
    parse();
    return true;
}

} // namespace kxsim::server
