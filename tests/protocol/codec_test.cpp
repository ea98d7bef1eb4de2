// XDR, ONC RPC record marking and the byte escaper: byte-exact output, and input in every split,
// truncated or over its limit.

#include <qelprotocol/ByteEscape.h>
#include <qelprotocol/Rpc.h>
#include <qelprotocol/Xdr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qelprotocol;

namespace {

// Takes integers so that zeros and bytes above 0x7F can be listed plainly. The cast narrows each
// one, so 0xFF becomes the single byte FF, and the result keeps embedded zeros because it is built
// as a std::string.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// Pushes `stream` in pieces of `split` bytes and returns the records that came out.
std::vector<std::string> records(RecordReader& reader, const std::string& stream, std::size_t split,
                                 RecordReader::Result* last = nullptr)
{
    std::vector<std::string> out;
    RecordReader::Result result = RecordReader::Result::NeedMore;
    // The loop has no step of its own: `at` moves only by what the reader reports as used, so a
    // wrong count shows up as lost or repeated bytes in the records.
    for (std::size_t at = 0; at < stream.size();) {
        std::size_t n = std::min(split, stream.size() - at);
        // One piece may need several pushes, because a push stops at the end of a record. The rest
        // of the piece is then offered again from the new position.
        while (n > 0) {
            std::size_t used = 0;
            result = reader.push(stream.data() + at, n, used);
            at += used;
            n -= used;
            if (result == RecordReader::Result::Complete) out.push_back(reader.record());
            // A refusing reader uses no bytes, so `n` would never reach zero; returning here is
            // what ends the loop.
            if (result == RecordReader::Result::TooLarge) {
                if (last) *last = result;
                return out;
            }
        }
    }
    // Holds the result of the last push, or NeedMore when the stream was empty and nothing was
    // pushed.
    if (last) *last = result;
    return out;
}

} // namespace

TEST(Xdr, WritesBigEndianWordsAndPaddedOpaqueData)
{
    XdrWriter w;
    // "abcde" takes a length word, five bytes and three zeros of padding to reach a multiple of
    // four. The empty string is a length word alone, which gives 4 + 4 + 4 + 12 + 4 = 28 bytes in
    // all.
    w.u32(0x01020304).i32(-2).boolean(true).opaque("abcde").opaque("");
    EXPECT_EQ(w.bytes(), bytes({1, 2, 3,   4,   0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1, 0, 0,
                                0, 5, 'a', 'b', 'c',  'd',  'e',  0,    0, 0, 0, 0, 0, 0}));
    XdrReader r(w.bytes());
    EXPECT_EQ(r.u32(), 0x01020304u);
    EXPECT_EQ(r.i32(), -2);
    EXPECT_TRUE(r.boolean());
    // The argument is the largest length accepted, and a length equal to it passes. The reads
    // after this one only line up if the three padding bytes were consumed too.
    EXPECT_EQ(r.opaque(5), "abcde");
    EXPECT_EQ(r.opaque(0), "");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Xdr, ReaderRefusesWhatItCannotTrust)
{
    struct Case {
        const char* what;
        std::string data;
        std::size_t max;
    };
    // Each row can fail for one reason only. The nine-byte string is complete with its padding, so
    // just the limit of 8 can refuse it. In the last row the limit is out of the way, and rounding
    // 0xFFFFFFFF up to a multiple of four in 32 bits would wrap to 0, so a bounds check on that
    // sum would pass.
    const Case cases[] = {
        {"a word cut short", bytes({0, 0, 1}), 100},
        {"a length over the limit", bytes({0, 0, 0, 9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0, 0, 0}), 8},
        {"a length past the end", bytes({0, 0, 0, 8, 'a', 'b'}), 100},
        {"padding past the end", bytes({0, 0, 0, 3, 'a', 'b', 'c'}), 100},
        {"a length near 4 GiB", bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}), ~std::size_t(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XdrReader r(c.data);
        EXPECT_EQ(r.opaque(c.max), "");
        EXPECT_FALSE(r.ok());
        // Once failed, it stays failed and reads nothing more.
        EXPECT_EQ(r.u32(), 0u);
        // A failed reader reports nothing left even where bytes were never read. As its reads
        // return 0 or an empty string, only ok() tells a failure from real zeros.
        EXPECT_EQ(r.remaining(), 0u);
    }
}

TEST(Rpc, ACallAndItsReplyReadBackAsWritten)
{
    XdrWriter call;
    // The RPC version is not an argument; the check for 2 below covers what the function writes by
    // itself.
    writeCallHeader(call, 77, 0x0607AF, 1, 11);
    call.u32(5);
    XdrReader in(call.bytes());
    CallHeader h;
    ASSERT_TRUE(readCallHeader(in, h));
    EXPECT_EQ(h.xid, 77u);
    EXPECT_EQ(h.rpcVersion, 2u);
    EXPECT_EQ(h.program, 0x0607AFu);
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.procedure, 11u);
    // The argument reads back correctly only if readCallHeader consumed the header exactly, to its
    // last word.
    EXPECT_EQ(in.u32(), 5u);

    XdrWriter reply;
    writeAcceptedReply(reply, 77, ProcUnavail);
    XdrReader out(reply.bytes());
    ReplyHeader r;
    ASSERT_TRUE(readReplyHeader(out, r));
    EXPECT_EQ(r.xid, 77u);
    EXPECT_EQ(r.replyStat, MsgAccepted);
    EXPECT_EQ(r.acceptStat, ProcUnavail);

    const std::string mismatch = rpcMismatchReply(9);
    XdrReader denied(mismatch);
    // `r` still holds the accepted reply from above, so MsgDenied below must come from this read.
    ASSERT_TRUE(readReplyHeader(denied, r));
    EXPECT_EQ(r.replyStat, MsgDenied);
    // A call is not a reply, nor a reply a call.
    XdrReader notReply(call.bytes());
    EXPECT_FALSE(readReplyHeader(notReply, r));
    XdrReader notCall(reply.bytes());
    EXPECT_FALSE(readCallHeader(notCall, h));
}

TEST(Rpc, RecordsComeOutWholeInEverySplit)
{
    // Two records: one of three fragments (one of them empty), then one of a single fragment.
    std::string stream = bytes({0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 0x80, 0, 0, 2, 'd', 'e'}) + recordOf("fghij");
    // The stream is 17 + 9 = 26 bytes, so the splits run from single bytes, which cut through
    // every mark, to both records in one piece.
    for (std::size_t split = 1; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        RecordReader reader(64);
        auto got = records(reader, stream, split);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], "abcde");
        EXPECT_EQ(got[1], "fghij");
        EXPECT_FALSE(reader.midRecord());
    }
}

TEST(Rpc, ThePushStopsAtTheEndOfARecord)
{
    std::string stream = recordOf("one") + recordOf("two");
    RecordReader reader(64);
    std::size_t used = 0;
    ASSERT_EQ(reader.push(stream.data(), stream.size(), used), RecordReader::Result::Complete);
    // Four bytes of mark and three of "one"; the second record is left for the next push.
    EXPECT_EQ(used, 7u);
    EXPECT_EQ(reader.record(), "one");
    // `used` is both read and passed as the output here. That works because the pointer and the
    // size are computed before push runs and overwrites it.
    ASSERT_EQ(reader.push(stream.data() + used, stream.size() - used, used), RecordReader::Result::Complete);
    EXPECT_EQ(reader.record(), "two");
}

TEST(Rpc, MidRecordSaysWhetherAStreamCutHereWouldLoseItsFraming)
{
    struct Case {
        const char* what;
        std::string stream;
        bool mid;
    };
    // The top bit of a mark says that the fragment is the record's last. In the row of empty
    // fragments both marks are complete and no data is owed, yet the record is still open because
    // that bit never came.
    const Case cases[] = {
        {"nothing yet", "", false},
        {"half a mark", bytes({0x80, 0}), true},
        {"a mark and part of its fragment", bytes({0x80, 0, 0, 4, 'a'}), true},
        {"empty fragments of a record not ended", bytes({0, 0, 0, 0, 0, 0, 0, 0}), true},
        {"a whole record", recordOf("abc"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordReader reader(64);
        // A split larger than the stream sends it in one piece. For the empty stream nothing is
        // pushed, so a fresh reader is what gets asked.
        records(reader, c.stream, c.stream.size() + 1);
        EXPECT_EQ(reader.midRecord(), c.mid);
    }
}

TEST(Rpc, ARecordOverTheLimitIsRefusedBeforeItIsStoredAndForGood)
{
    struct Case {
        const char* what;
        std::string stream;
    };
    // The limit is 8. The first and third streams end with the mark, so the refusal has to come
    // from the announced length. In the second, 5 bytes are already held and the mark announces 4
    // more, which makes 9.
    const Case cases[] = {
        {"one fragment over the limit", bytes({0x80, 0, 0, 9})},
        {"fragments that add up past it", bytes({0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0x80, 0, 0, 4})},
        {"a mark of almost 2 GiB", bytes({0xFF, 0xFF, 0xFF, 0xF0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordReader reader(8);
        // Needs no initial value, since records() sets it on both of its ways out.
        RecordReader::Result last;
        EXPECT_TRUE(records(reader, c.stream, 1, &last).empty());
        EXPECT_EQ(last, RecordReader::Result::TooLarge);
        std::string more = recordOf("ok");
        std::size_t used = 0;
        // "ok" would fit the limit by itself; it is refused because the reader cannot find its
        // place in the stream again after skipping a record.
        EXPECT_EQ(reader.push(more.data(), more.size(), used), RecordReader::Result::TooLarge);
        EXPECT_EQ(used, 0u);
    }
}

TEST(ByteEscape, ControlBytesQuotesAndHighBytesAreWrittenAsEscapes)
{
    // The explicit length of 12 keeps the whole input; without it the string would end at the zero
    // byte and hold just "a". In the output, zero, CR, LF and tab have short escapes, while 0x7F
    // and above become \x with two uppercase digits.
    EXPECT_EQ(escapeBytes(std::string("a\0b\r\n\t\\\"\x7F\x80\xFFz", 12)), "a\\0b\\r\\n\\t\\\\\\\"\\x7F\\x80\\xFFz");
    EXPECT_EQ(escapeBytes("MEAS:VOLT? 1.5"), "MEAS:VOLT? 1.5");
    EXPECT_EQ(escapeBytes(""), "");
}
