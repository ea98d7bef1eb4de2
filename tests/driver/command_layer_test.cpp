// The command layer: number texts of composed commands, number extraction
// from replies, and the pass-through exports.
#include "driver_fixture.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

using namespace visa_double;

namespace {

class CommandLayerTest : public DriverTest {};

// A number and the exact text it must have on the wire.
struct RealText {
    double value;
    const char* text;
};

const RealText realTexts[] = {
    {0.0, "0"},
    {1.5, "1.5"},
    {2.0, "2"},
    {0.1, "0.1"},
    {-0.25, "-0.25"},
    {12.3456789, "12.3457"},
    {0.0001, "0.0001"},
    {0.000123456789, "0.000123457"},
    {0.00001, "1e-005"},
    {0.000099999, "9.9999e-005"},
    {123456.0, "123456"},
    {100000.0, "100000"},
    {999999.4, "999999"},
    {999999.5, "1e+006"},
    {1000000.0, "1e+006"},
    {1234567.0, "1.23457e+006"},
    {-1234567.0, "-1.23457e+006"},
    {1e-10, "1e-010"},
    {1e100, "1e+100"},
    {1.5e300, "1.5e+300"},
    {-2.5e-300, "-2.5e-300"},
    {std::numeric_limits<double>::max(), "1.79769e+308"},
    {std::numeric_limits<double>::quiet_NaN(), "9.91e+037"},
    {std::numeric_limits<double>::infinity(), "9.9e+037"},
    {-std::numeric_limits<double>::infinity(), "-9.9e+037"},
};

TEST_F(CommandLayerTest, RealNumberText)
{
    open();
    for (const RealText& c : realTexts) {
        SCOPED_TRACE(c.text);
        expectWrite(valued(std::string("CURR ") + c.text));
        // The call succeeds even for NaN and the largest double, so the driver sends the level
        // without a range check of its own.
        EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR, c.value));
        // Checked inside the loop, so that a mismatch is reported under the trace of the value
        // that caused it.
        EXPECT_EQ("", problems());
    }
}

struct IntText {
    ViInt32 value;
    const char* text;
};

// INT_MIN has no positive counterpart in 32 bits, so a conversion that first negates the value
// would go wrong on the last entry.
const IntText intTexts[] = {
    {5, "5"}, {-12, "-12"}, {0, "0"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
};

TEST_F(CommandLayerTest, IntegerNumberText)
{
    open();
    for (const IntText& c : intTexts) {
        SCOPED_TRACE(c.text);
        expectWrite(valued(std::string("VOLT ") + c.text));
        EXPECT_EQ(VI_SUCCESS, qel900_cmdInt(vi, "VOLT", c.value));
        EXPECT_EQ("", problems());
    }
}

TEST_F(CommandLayerTest, BooleanTextIsOneOrZero)
{
    open();
    // ViBoolean is a 16-bit number, so a caller can pass more than 0 and 1. Every non-zero value
    // must become "1": 5 is sent as "INP 1", not as "INP 5".
    const std::pair<ViBoolean, const char*> cases[] = {{1, "1"}, {0, "0"}, {5, "1"}, {0xFFFF, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        expectWrite(valued(std::string("INP ") + c.second));
        EXPECT_EQ(VI_SUCCESS, qel900_setInputState(vi, c.first));
        EXPECT_EQ("", problems());
    }
    auto bytes = written();
    // Stops the test before bytes[0] is read from an empty vector.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(7u, bytes[0].size()) << "INP 1, NUL, line feed";
}

// Extraction of one number from a reply: the longest numeric prefix, or
// nothing at all, which leaves the caller's variable alone.
struct IntReply {
    const char* reply;
    // False means that the reply holds no usable number; the value below is then ignored.
    bool read;
    ViInt32 value;
};

// Digits are read as decimal up to the first character that does not fit: "+5.00000E+00" gives 5
// and "0x1A" gives 0. A number outside 32 bits counts as no number and is not clamped, so
// "-2147483649" leaves the variable alone.
const IntReply intReplies[] = {
    {"+5.00000E+00", true, 5},
    {"5", true, 5},
    {"-12,3", true, -12},
    {" \t\r 7", true, 7},
    {"+0", true, 0},
    {"0x1A", true, 0},
    {"12abc", true, 12},
    {"-2147483648", true, INT_MIN},
    {"2147483647", true, INT_MAX},
    {"OFF", false, 0},
    {"", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {".5", false, 0},
    {"99999999999", false, 0},
    {"-2147483649", false, 0},
};

TEST_F(CommandLayerTest, IntegerExtraction)
{
    open();
    for (const IntReply& c : intReplies) {
        SCOPED_TRACE(escape(c.reply));
        expectQuery(plain("X?"), std::string(c.reply) + "\n");
        // A marker that no reply in the table contains. The call returns VI_SUCCESS even without a
        // number, so only the unchanged marker shows that nothing was read.
        ViInt32 value = 4711;
        EXPECT_EQ(VI_SUCCESS, qel900_cmdInt_Q(vi, "X?", &value));
        EXPECT_EQ(c.read ? c.value : 4711, value);
        EXPECT_EQ("", problems());
    }
}

struct RealReply {
    const char* reply;
    bool read;
    double value;
};

// Unlike for integers, a leading point is enough, so "-.5" gives -0.5. The words NAN and inf are
// not numbers here, and "1e999", too large for a double, leaves the variable alone.
const RealReply realReplies[] = {
    {"+1.50000E+00", true, 1.5}, {"9.91E+37", true, 9.91e37},
    {"1.5,2", true, 1.5},        {"  2.5", true, 2.5},
    {"-.5", true, -0.5},         {"7", true, 7.0},
    {"+3e-3V", true, 0.003},     {"1E+2", true, 100.0},
    {"abc", false, 0},           {"", false, 0},
    {"NAN", false, 0},           {"inf", false, 0},
    {"1e999", false, 0},
};

TEST_F(CommandLayerTest, RealExtraction)
{
    open();
    for (const RealReply& c : realReplies) {
        SCOPED_TRACE(escape(c.reply));
        expectQuery(plain("CURR?"), std::string(c.reply) + "\n");
        ViReal64 value = 47.11;
        EXPECT_EQ(VI_SUCCESS, qel900_getCurrent(vi, QEL900_CURR, &value));
        // Compared without a tolerance, so the extraction must give the same double as the
        // compiler does for the literal.
        EXPECT_EQ(c.read ? c.value : 47.11, value);
        EXPECT_EQ("", problems());
    }
}

TEST_F(CommandLayerTest, CmdSendsTheTextWithoutNul)
{
    open();
    expectWrite(plain("*RST;*CLS"));
    EXPECT_EQ(VI_SUCCESS, qel900_cmd(vi, "*RST;*CLS"));
}

TEST_F(CommandLayerTest, CmdIntComposesTheCommand)
{
    open();
    // The length is given because a string built from the literal alone would end at the NUL.
    // "VOLT 5" has 6 characters, and the NUL and line feed make 8.
    expectWrite(std::string("VOLT 5\0\n", 8));
    EXPECT_EQ(VI_SUCCESS, qel900_cmdInt(vi, "VOLT", 5));
}

// qel900_cmdString_Q writes exactly size characters: the reply cut to
// size - 1, NUL filled, and a NUL last.
struct SizeCase {
    ViInt32 size;
    const char* reply;
    // The full contents of the first size characters, including the NULs.
    std::string written;
};

// With size 5, four characters and a NUL fit, giving "HELL". Size 12 just holds the 11 characters
// and the NUL, without the line feed of the reply. With size 0 the query still runs, but nothing
// is stored.
const SizeCase sizeCases[] = {
    {5, "HELLO WORLD", std::string("HELL\0", 5)},
    {1, "HELLO WORLD", std::string("\0", 1)},
    {8, "HI", std::string("HI\0\0\0\0\0\0", 8)},
    {12, "HELLO WORLD", std::string("HELLO WORLD\0", 12)},
    {0, "HELLO WORLD", std::string()},
};

TEST_F(CommandLayerTest, CmdStringQueryFillsExactlySizeCharacters)
{
    open();
    for (const SizeCase& c : sizeCases) {
        SCOPED_TRACE(c.size);
        expectQuery(plain("Q?"), std::string(c.reply) + "\n");
        char result[32];
        std::memset(result, '#', sizeof result);
        EXPECT_EQ(VI_SUCCESS, qel900_cmdString_Q(vi, "Q?", c.size, result));
        // Compares the whole array, so a write past size shows too: for size 5, the remaining 27
        // characters must still be '#'.
        EXPECT_EQ(c.written + std::string(sizeof result - c.written.size(), '#'), std::string(result, sizeof result));
        EXPECT_EQ("", problems());
    }
}

// No step is scripted, because the size has to be refused before the query is sent.
TEST_F(CommandLayerTest, CmdStringQueryRefusesANegativeSize)
{
    open();
    char result[8] = "keep";
    EXPECT_EQ(VI_ERROR_PARAMETER3, qel900_cmdString_Q(vi, "Q?", -1, result));
    EXPECT_STREQ("keep", result);
    EXPECT_TRUE(written().empty());
}

} // namespace
