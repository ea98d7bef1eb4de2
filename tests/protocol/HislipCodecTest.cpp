// The HiSLIP header codec against headers spelled out byte by byte, and its reader against every
// split of a stream and against peers that announce too much or lose the prologue.

#include "qelprotocol/Hislip.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

using namespace qelprotocol::hislip;

namespace {

// Takes ints so that values above 127 can be written without a narrowing error, and appends them
// one by one so that a zero byte does not end the string.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

} // namespace

TEST(HislipCodec, HeaderIsBigEndianAfterThePrologue)
{
    // The 16 header bytes are the two letters, type 7, control 1, four bytes of parameter and
    // eight of length. The length counts the payload only: "*IDN?\n" has 6 bytes.
    std::string m = encodeMessage(MessageType::DataEnd, 1, 0xFFFFFF02u, "*IDN?\n");
    EXPECT_EQ(m, bytes({'H', 'S', 7, 1, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 6}) + "*IDN?\n");

    // The bytes within each number all differ, so any swap in the byte order would show.
    Header h;
    h.type = 15;
    h.control = 0;
    h.parameter = 0x01020304;
    h.length = 0x0102030405060708ull;
    std::uint8_t raw[headerSize];
    encodeHeader(h, raw);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), headerSize),
              bytes({'H', 'S', 15, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}));
    Header back;
    ASSERT_TRUE(decodeHeader(raw, back));
    EXPECT_EQ(back.type, 15);
    EXPECT_EQ(back.parameter, 0x01020304u);
    EXPECT_EQ(back.length, 0x0102030405060708ull);
}

TEST(HislipCodec, DecodeRefusesAWrongPrologue)
{
    // One wrong letter, the right letters swapped, and no letters at all. The type 99 is a marker:
    // it must survive, because a refused decode may not write to the caller's header.
    for (std::string raw : {bytes({'H', 's', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                            bytes({'S', 'H', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                            bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}) {
        Header h;
        h.type = 99;
        EXPECT_FALSE(decodeHeader(reinterpret_cast<const std::uint8_t*>(raw.data()), h));
        EXPECT_EQ(h.type, 99) << "left untouched";
    }
}

TEST(HislipCodec, SizePayloadIsEightBigEndianBytes)
{
    // 1048576 is 0x100000, so the sixth of the eight bytes holds 0x10 and the others are zero.
    EXPECT_EQ(encodeSize(1048576), bytes({0, 0, 0, 0, 0, 0x10, 0, 0}));
    std::uint64_t size = 0;
    EXPECT_TRUE(decodeSize(bytes({0, 0, 0, 0, 0, 0x10, 0, 0}), size));
    EXPECT_EQ(size, 1048576u);
    // Seven and nine bytes are refused: the payload must have exactly the right size, and is
    // neither padded nor cut.
    EXPECT_FALSE(decodeSize(bytes({0, 0, 0, 0, 0x10, 0, 0}), size));
    EXPECT_FALSE(decodeSize(bytes({0, 0, 0, 0, 0, 0, 0x10, 0, 0}), size));
}

TEST(HislipCodec, ParameterHalves)
{
    // The first argument goes into the upper 16 bits and the second into the lower 16, and the two
    // readers undo that.
    EXPECT_EQ(packParameter(0x0100, 0x514C), 0x0100514Cu);
    EXPECT_EQ(highHalf(0x0100514Cu), 0x0100);
    EXPECT_EQ(lowHalf(0x0100514Cu), 0x514C);
}

TEST(HislipCodec, TypeNames)
{
    EXPECT_EQ(typeName(0), "Initialize");
    EXPECT_EQ(typeName(7), "DataEnd");
    EXPECT_EQ(typeName(25), "AsyncLockInfoResponse");
    // 25 is the last type with a name. From 26 on the name is made from the number, so an unknown
    // type can still be printed.
    EXPECT_EQ(typeName(26), "type 26");
    EXPECT_EQ(typeName(200), "type 200");
}

// The numbers as the protocol publishes them, written here apart from the codec: the test peers
// take their type numbers from the codec, so this table is what stands between them and a typo.
TEST(HislipCodec, TypeNumbersAreThePublishedOnes)
{
    using T = MessageType;
    const std::pair<MessageType, int> published[] = {
        {T::Initialize, 0},
        {T::InitializeResponse, 1},
        {T::FatalError, 2},
        {T::Error, 3},
        {T::AsyncLock, 4},
        {T::AsyncLockResponse, 5},
        {T::Data, 6},
        {T::DataEnd, 7},
        {T::DeviceClearComplete, 8},
        {T::DeviceClearAcknowledge, 9},
        {T::AsyncRemoteLocalControl, 10},
        {T::AsyncRemoteLocalResponse, 11},
        {T::Trigger, 12},
        {T::Interrupted, 13},
        {T::AsyncInterrupted, 14},
        {T::AsyncMaximumMessageSize, 15},
        {T::AsyncMaximumMessageSizeResponse, 16},
        {T::AsyncInitialize, 17},
        {T::AsyncInitializeResponse, 18},
        {T::AsyncDeviceClear, 19},
        {T::AsyncServiceRequest, 20},
        {T::AsyncStatusQuery, 21},
        {T::AsyncStatusResponse, 22},
        {T::AsyncDeviceClearAcknowledge, 23},
        {T::AsyncLockInfo, 24},
        {T::AsyncLockInfoResponse, 25},
    };
    for (const auto& [type, number] : published) EXPECT_EQ(static_cast<int>(type), number) << typeName(number);
    // The types run from 0 without a gap, so their count equals the first unknown number. Raising
    // that number for a new type fails here until the table lists the type too.
    EXPECT_EQ(static_cast<int>(std::size(published)), firstUnknownType);
}

TEST(HislipReader, GivesWholeMessagesInEverySplit)
{
    // The messages take 22, 23, 16 and 316 bytes, 377 in all. They include one without a payload
    // and one longer than most of the pieces.
    std::string stream = encodeMessage(MessageType::Data, 0, 0xFFFFFF00u, "first ") +
                         encodeMessage(MessageType::DataEnd, 0, 0xFFFFFF00u, "second\n") +
                         encodeMessage(MessageType::Interrupted, 0, 7) +
                         encodeMessage(MessageType::DataEnd, 0, 0xFFFFFF02u, std::string(300, 'x'));
    // The sizes sit around the edges: 15 to 17 around the end of a header, 22 and 23 around the
    // end of the first message. 1 gives single bytes, and 1000 the whole stream at once.
    for (std::size_t split : {1u, 2u, 15u, 16u, 17u, 22u, 23u, 100u, 1000u}) {
        SCOPED_TRACE(split);
        MessageReader reader(1024);
        std::vector<Message> got;
        // The reader is emptied after every piece, since one piece can complete several messages.
        // The loop must end with NeedMore, as any other result would mean that the split itself
        // caused an error.
        for (std::size_t at = 0; at < stream.size(); at += split) {
            reader.feed(stream.data() + at, std::min(split, stream.size() - at));
            Message m;
            MessageReader::Result r;
            while ((r = reader.next(m)) == MessageReader::Result::Message) got.push_back(m);
            ASSERT_EQ(r, MessageReader::Result::NeedMore);
        }
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].type(), MessageType::Data);
        EXPECT_EQ(got[0].payload, "first ");
        EXPECT_EQ(got[1].type(), MessageType::DataEnd);
        EXPECT_EQ(got[1].payload, "second\n");
        EXPECT_EQ(got[2].type(), MessageType::Interrupted);
        EXPECT_EQ(got[2].header.parameter, 7u);
        EXPECT_TRUE(got[2].payload.empty());
        EXPECT_EQ(got[3].header.parameter, 0xFFFFFF02u);
        EXPECT_EQ(got[3].payload, std::string(300, 'x'));
        // Nothing may be left over once the last message is out.
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(HislipReader, RefusesAPayloadBeyondTheLimitFromTheHeaderAlone)
{
    MessageReader reader(100);
    // Announces 2^63 bytes; only the header arrives, and nothing of that size may be set aside.
    std::string huge = bytes({'H', 'S', 6, 0, 0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0, 0});
    reader.feed(huge.data(), huge.size());
    Message m;
    // The answer must be TooLarge and not NeedMore: the length is judged as soon as the header is
    // complete, without waiting for the payload. The header is kept, so the caller can say what
    // was announced.
    EXPECT_EQ(reader.next(m), MessageReader::Result::TooLarge);
    EXPECT_EQ(reader.failedHeader().type, 6);
    EXPECT_EQ(reader.failedHeader().length, 0x8000000000000000ull);
    // It stays refused, whatever follows.
    std::string good = encodeMessage(MessageType::DataEnd, 0, 0, "x");
    reader.feed(good.data(), good.size());
    EXPECT_EQ(reader.next(m), MessageReader::Result::TooLarge);

    // A payload of exactly the limit is still accepted.
    MessageReader exact(100);
    std::string limit = encodeMessage(MessageType::DataEnd, 0, 0, std::string(100, 'y'));
    exact.feed(limit.data(), limit.size());
    EXPECT_EQ(exact.next(m), MessageReader::Result::Message);
    EXPECT_EQ(m.payload.size(), 100u);
}

TEST(HislipReader, RefusesAWrongPrologueAndRecoversOnlyAfterReset)
{
    MessageReader reader(1024);
    // A good message and foreign text arrive in one piece. The good one must still come out before
    // the error shows.
    std::string stream = encodeMessage(MessageType::DataEnd, 0, 0, "ok") + "GET / HTTP/1.1\r\n\r\n";
    reader.feed(stream.data(), stream.size());
    Message m;
    EXPECT_EQ(reader.next(m), MessageReader::Result::Message);
    EXPECT_EQ(m.payload, "ok");
    EXPECT_EQ(reader.next(m), MessageReader::Result::BadPrologue);
    // Asking again does not skip ahead in search of a prologue; the error stays.
    EXPECT_EQ(reader.next(m), MessageReader::Result::BadPrologue);
    // Reset also drops the foreign bytes still held, or the Trigger fed next would stand behind
    // them and not be read.
    reader.reset();
    std::string good = encodeMessage(MessageType::Trigger, 1, 5);
    reader.feed(good.data(), good.size());
    EXPECT_EQ(reader.next(m), MessageReader::Result::Message);
    EXPECT_EQ(m.type(), MessageType::Trigger);
    EXPECT_EQ(m.header.control, 1);
}

TEST(HislipReader, AHeaderWithoutItsPayloadWaits)
{
    MessageReader reader(1024);
    std::string m1 = encodeMessage(MessageType::DataEnd, 0, 0, "abcdef");
    // Holds back the last byte of the payload.
    reader.feed(m1.data(), m1.size() - 1);
    Message m;
    EXPECT_EQ(reader.next(m), MessageReader::Result::NeedMore);
    // The header counts as buffered until its message is whole: 16 + 6 - 1 = 21 bytes.
    EXPECT_EQ(reader.buffered(), m1.size() - 1);
    reader.feed(m1.data() + m1.size() - 1, 1);
    EXPECT_EQ(reader.next(m), MessageReader::Result::Message);
    EXPECT_EQ(m.payload, "abcdef");
}

TEST(HislipReader, RefusesAStreamThatIsNotHislipFromItsFirstByte)
{
    // A wrong first or second byte is enough; the reader does not wait for 16 bytes that such a
    // peer may never send. The zero byte is built by count, because a string made from the literal
    // would be empty.
    for (std::string start : {std::string("G"), std::string("Hx"), std::string(1, '\0')}) {
        MessageReader reader(1024);
        reader.feed(start.data(), start.size());
        Message m;
        EXPECT_EQ(reader.next(m), MessageReader::Result::BadPrologue) << start;
    }
    MessageReader reader(1024);
    // The right two letters are only a beginning, so the reader asks for more.
    reader.feed("HS", 2);
    Message m;
    EXPECT_EQ(reader.next(m), MessageReader::Result::NeedMore);
}
