// The formatted-I/O engine of viPrintf and viScanf, on strings: one row per conversion.

#include "format/Printer.h"
#include "format/Scanner.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>

using namespace qelvisa;

namespace {

// Holds what one print call gave, so a table row can make the call in its initialiser and the loop
// below has only to compare.
struct Printed {
    ViStatus status;
    std::string text;
    std::vector<std::size_t> lineEnds;
};

// The engine takes a pointer to a va_list and so draws the arguments through it; it gets a copy,
// and the copy and the original each need their own va_end.
Printed printf_(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list args;
    va_copy(args, ap);
    Printed p;
    std::string why;
    p.status = format::print(format, &args, p.text, &p.lineEnds, why);
    va_end(args);
    va_end(ap);
    return p;
}

struct Scanned {
    ViStatus status;
    int assigned;
};

// The source lives for this one call, so input that the format leaves unread is dropped.
// `assigned` starts at 0 through the value initialisation of `s`.
Scanned scanf_(const char* input, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list args;
    va_copy(args, ap);
    format::StringSource in(input);
    Scanned s{};
    std::string why;
    s.status = format::scan(format, &args, in, s.assigned, why);
    va_end(args);
    va_end(ap);
    return s;
}

TEST(FormatPrint, ScalarsFlagsWidthsAndModifiers)
{
    ViInt16 shortValue = -2;
    // %ld is paired with a ViInt32 here, as VISA defines the l modifier, whatever the width of the
    // host's long.
    ViInt32 longValue = -70000;
    long long wide = 1LL << 40;
    std::size_t size = 42;
    struct Row {
        Printed got;
        const char* want;
    } rows[] = {
        {printf_("VOLT %d", 12), "VOLT 12"},
        {printf_("%i|%5d|%-5d|%05d|%+d", 7, 42, 42, 42, 42), "7|   42|42   |00042|+42"},
        {printf_("%u %o %x %X %#x", 4000000000u, 8, 255, 255, 255), "4000000000 10 ff FF 0xff"},
        {printf_("%hd %ld %lld %zu", shortValue, longValue, wide, size), "-2 -70000 1099511627776 42"},
        {printf_("%hu", 65535), "65535"},
        {printf_("%c%c", 'O', 'K'), "OK"},
        {printf_("%s|%8s|%-4s|%.2s", "CURR", "x", "ab", "abcdef"), "CURR|       x|ab  |ab"},
        {printf_("%f %.3f %e %E %g %G", 1.5, 2.0, 12345.678, 0.00012, 0.0001, 1e20),
         "1.500000 2.000 1.234568e+04 1.200000E-04 0.0001 1E+20"},
        {printf_("%Lf", 2.5L), "2.500000"},
        {printf_("%*d|%-*d|%.*f", 4, 7, 3, 1, 2, 3.14159), "   7|1  |3.14"},
        {printf_("100%%"), "100%"},
        {printf_("a\\tb\\\\c\\101"), "a\tb\\cA"},
    };
    for (auto& r : rows) {
        EXPECT_EQ(r.got.status, VI_SUCCESS) << r.want;
        EXPECT_EQ(r.got.text, r.want);
    }
}

TEST(FormatPrint, CommaArrays)
{
    double d[] = {1.5, -2.25, 3};
    // Elements of an array are not promoted as a scalar float argument is: %,2.1f has to step
    // through floats, while a plain %f takes a double.
    float f[] = {0.5f, 1.5f};
    ViInt32 l[] = {1, -2, 3, 4};
    ViInt16 h[] = {-1, 2};
    int i[] = {10, 20};
    // The count of a comma array is written in the format or, with #, taken from an int ahead of
    // the pointer: 2 with `d` prints two of its three elements. A count of 0 passed that way
    // prints nothing and succeeds.
    struct Row {
        Printed got;
        const char* want;
    } rows[] = {
        {printf_("LIST %,3lf", d), "LIST 1.500000,-2.250000,3.000000"},
        {printf_("%,#.2lf", 2, d), "1.50,-2.25"},
        {printf_("%,2.1f", f), "0.5,1.5"},
        {printf_("%,4ld", l), "1,-2,3,4"},
        {printf_("%,2hd", h), "-1,2"},
        {printf_("%,2d;", i), "10,20;"},
        {printf_("%,#d", 0, i), ""},
    };
    for (auto& r : rows) {
        EXPECT_EQ(r.got.status, VI_SUCCESS) << r.want;
        EXPECT_EQ(r.got.text, r.want);
    }
}

TEST(FormatPrint, LineFeedsOfTheFormatAreFlushPoints)
{
    // An entry is the offset just past a line feed. In "A\nBx\ny\n" the feeds stand at 1, 4 and 6;
    // the one at 4 came from the argument, which leaves 2 and 7.
    Printed p = printf_("A\nB%s\n", "x\ny");
    ASSERT_EQ(p.status, VI_SUCCESS);
    EXPECT_EQ(p.text, "A\nBx\ny\n");
    // The line feed inside the argument is data, not a place to end a message.
    EXPECT_EQ(p.lineEnds, (std::vector<std::size_t>{2, 7}));
    EXPECT_TRUE(printf_("no end").lineEnds.empty());
}

TEST(FormatPrint, UnsupportedAndMalformedDirectives)
{
    // Unknown conversions and modifiers that do not suit their conversion give NSUP_FMT. INV_FMT
    // is for a directive that is cut short, an array count that is absent or zero, and a number
    // that is too large, such as a width of 100000.
    struct Row {
        const char* format;
        ViStatus want;
    } rows[] = {
        {"%b", VI_ERROR_NSUP_FMT},      {"%y", VI_ERROR_NSUP_FMT},
        {"%@1d", VI_ERROR_NSUP_FMT},    {"%n", VI_ERROR_NSUP_FMT},
        {"%p", VI_ERROR_NSUP_FMT},      {"%t", VI_ERROR_NSUP_FMT},
        {"%[a]", VI_ERROR_NSUP_FMT},    {"%Ld", VI_ERROR_NSUP_FMT},
        {"%hf", VI_ERROR_NSUP_FMT},     {"%,3s", VI_ERROR_NSUP_FMT},
        {"%ls", VI_ERROR_NSUP_FMT},     {"%", VI_ERROR_INV_FMT},
        {"%5", VI_ERROR_INV_FMT},       {"%,d", VI_ERROR_INV_FMT},
        {"%,0d", VI_ERROR_INV_FMT},     {"%99999999999d", VI_ERROR_INV_FMT},
        {"%100000d", VI_ERROR_INV_FMT},
    };
    // Each format gets the same three ints, so %,3s and %ls must be refused before an argument is
    // used as a pointer.
    for (auto& r : rows) EXPECT_EQ(printf_(r.format, 1, 2, 3).status, r.want) << r.format;
}

TEST(FormatScan, Scalars)
{
    int i = 0, j = 0;
    unsigned u = 0;
    ViInt16 h = 0;
    ViInt32 l = 0;
    long long ll = 0;
    float f = 0;
    double d = 0;
    char s[32] = {};

    EXPECT_EQ(scanf_("  42\n", "%d", &i).assigned, 1);
    EXPECT_EQ(i, 42);
    // %i takes the base from the prefix: 0x1F is 31 and 017 is octal, 15.
    EXPECT_EQ(scanf_("-7,0x1F,017", "%d,%i,%i", &i, &j, &u).assigned, 3);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(j, 31);
    EXPECT_EQ(u, 15u);
    EXPECT_EQ(scanf_("ff 777", "%x %o", &i, &j).assigned, 2);
    EXPECT_EQ(i, 255);
    EXPECT_EQ(j, 511);
    EXPECT_EQ(scanf_("-3 -70000 1099511627776", "%hd %ld %lld", &h, &l, &ll).assigned, 3);
    EXPECT_EQ(h, -3);
    EXPECT_EQ(l, -70000);
    EXPECT_EQ(ll, 1LL << 40);
    EXPECT_EQ(scanf_("1.25E+01;-2.5e-3", "%f;%lf", &f, &d).assigned, 2);
    EXPECT_FLOAT_EQ(f, 12.5f);
    EXPECT_DOUBLE_EQ(d, -0.0025);
    // The width ends the first number after three digits, and the next conversion goes on at the
    // 4.
    EXPECT_EQ(scanf_("12345", "%3d%d", &i, &j).assigned, 2);
    EXPECT_EQ(i, 123);
    EXPECT_EQ(j, 45);
    // The set stops before the first comma, which the literal then matches; %s runs on through the
    // later comma. The two halves of the buffer keep the results apart.
    EXPECT_EQ(scanf_("KX,KX311,SN1", "%[^,],%s", s, s + 16).assigned, 2);
    EXPECT_STREQ(s, "KX");
    EXPECT_STREQ(s + 16, "KX311,SN1");
    // In a scan, * reads a value without storing it: it takes no argument and is not counted.
    EXPECT_EQ(scanf_("5 9", "%*d %d", &i).assigned, 1);
    EXPECT_EQ(i, 9);
    EXPECT_EQ(scanf_("AB", "%c", s).assigned, 1);
    EXPECT_EQ(s[0], 'A');
    EXPECT_EQ(scanf_("50%", "%d%%", &i).status, VI_SUCCESS);
}

TEST(FormatScan, WholeRepliesWithTAndBigT)
{
    char s[64] = {};
    EXPECT_EQ(scanf_("KX,KX311,0,1.0\n", "%t", s).status, VI_SUCCESS);
    EXPECT_STREQ(s, "KX,KX311,0,1.0\n");
    // %T stops after the first line feed and keeps it in the string.
    EXPECT_EQ(scanf_("first\nsecond\n", "%T", s).status, VI_SUCCESS);
    EXPECT_STREQ(s, "first\n");
}

TEST(FormatScan, SizedStringsStopAtTheRoom)
{
    char s[4] = {};
    // Goes in as the size of the buffer, terminator included, and comes back as the characters
    // stored: 4 becomes 3. It must be set again before each call.
    ViInt32 room = sizeof s;
    // Shared by both calls, unlike the source inside scanf_, so the second can carry on at the D.
    format::StringSource in("ABCDEFG");
    int assigned = 0;
    std::string why;
    auto run = [&](const char* format, ...) {
        va_list ap;
        va_start(ap, format);
        va_list args;
        va_copy(args, ap);
        ViStatus st = format::scan(format, &args, in, assigned, why);
        va_end(args);
        va_end(ap);
        return st;
    };
    EXPECT_EQ(run("%#s", &room, s), VI_SUCCESS);
    EXPECT_STREQ(s, "ABC");
    EXPECT_EQ(room, 3);
    // What did not fit is still there for the next conversion.
    room = sizeof s;
    EXPECT_EQ(run("%#s", &room, s), VI_SUCCESS);
    EXPECT_STREQ(s, "DEF");
}

TEST(FormatScan, CommaArrays)
{
    double d[4] = {};
    ViInt32 l[3] = {};
    float f[2] = {};
    // Room for four on the way in, the number of elements found on the way out.
    ViInt32 count = 4;
    EXPECT_EQ(scanf_("1.5,2.5,-3\n", "%,#lf", &count, d).status, VI_SUCCESS);
    EXPECT_EQ(count, 3);
    EXPECT_DOUBLE_EQ(d[2], -3.0);
    EXPECT_EQ(scanf_("1,2,3,4", "%,3ld", l).status, VI_SUCCESS);
    EXPECT_EQ(l[2], 3);
    // A blank after the comma does not end the list.
    EXPECT_EQ(scanf_("0.5, 0.25", "%,2f", f).status, VI_SUCCESS);
    EXPECT_FLOAT_EQ(f[1], 0.25f);
    // A count of room is never exceeded.
    count = 2;
    EXPECT_EQ(scanf_("1,2,3", "%,#lf", &count, d).status, VI_SUCCESS);
    EXPECT_EQ(count, 2);
}

TEST(FormatScan, RepliesThatDoNotMatch)
{
    int i = 0;
    double d = 0;
    char s[8];
    // `assigned` counts the conversions stored before the mismatch: "1;2" stores the 1, then fails
    // on the semicolon. Input that runs out before a conversion fails the same way, and so does a
    // number too large for its type.
    struct Row {
        Scanned got;
        ViStatus want;
        int assigned;
    } rows[] = {
        {scanf_("ERR", "%d", &i), VI_ERROR_INV_FMT, 0},
        {scanf_("1;2", "%d,%d", &i, &i), VI_ERROR_INV_FMT, 1},
        {scanf_("1", "%d %d", &i, &i), VI_ERROR_INV_FMT, 1},
        {scanf_("+", "%d", &i), VI_ERROR_INV_FMT, 0},
        {scanf_("1.5", "%lf %s", &d, s), VI_ERROR_INV_FMT, 1},
        {scanf_("abc", "%q", &i), VI_ERROR_NSUP_FMT, 0},
        {scanf_("1", "%,5lb", &i), VI_ERROR_NSUP_FMT, 0},
        {scanf_("99999999999999999999999", "%d", &i), VI_ERROR_INV_FMT, 0},
    };
    for (auto& r : rows) {
        EXPECT_EQ(r.got.status, r.want);
        EXPECT_EQ(r.got.assigned, r.assigned);
    }
}

} // namespace
