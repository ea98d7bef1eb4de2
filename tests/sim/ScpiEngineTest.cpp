// Bytes in, bytes out and the error queue afterwards: the parser, the command table and the limits.

#include <gtest/gtest.h>

#include <random>

#include "LoadFixture.h"

namespace kxsim::test {
namespace {

// Text goes into a simulated load through LoadFixture, and the reply text and queued error numbers
// are compared with literal values. Two tables drive parameterised suites, one for instrument
// messages and one for option strings. Separate tests cover what a row can't express, such as a
// message spread over several writes, a reply taken in pieces or a device clear. An instrument is
// created inside the test that uses it, so settings and errors don't carry over. Where a test must
// leave a reply unread it calls the instrument directly, because send() also collects the output.
struct MessageCase {
    // Also becomes the test's name, so it must be unique in the table and use only letters, digits
    // and underscores.
    const char* name;
    // A std::string rather than a pointer, so that a row can hold NUL bytes.
    std::string input;
    std::string output;
    // The exact queue after the whole input, oldest first; an empty list means that no error may
    // be left.
    std::vector<int> errors;
    const char* model = "KX311";
};

// Test names and failure messages show the row by its name.
void PrintTo(const MessageCase& c, std::ostream* out)
{
    *out << c.name;
}

// The NUL is added as a counted one-character string, since one written inside the literal would
// end the text there. withNul("CURR?") gives seven bytes: five letters and marks, the NUL and the
// newline.
std::string withNul(const char* text)
{
    return std::string(text) + std::string(1, '\0') + "\n";
}

// A row's input runs on one instrument from start to end, so later lines see what earlier ones
// set, and the output joins all replies. Queries in one message answer on one line with semicolons
// between them. As an example of the path rule, after CURR:PROT 2 the path is CURR, so PROT:DEL
// 0.5 is read as CURR:PROT:DEL; that moves the path to CURR:PROT, where STAT 1 is found. Rows that
// leave out the model run on the default one.
const MessageCase messageCases[] = {
    // Headers: short and long forms, any case, optional nodes; no forms in between.
    {"Identification", "*IDN?\n", "KX Instruments,KX311,SIM00001,1.0\n", {}},
    {"LongFormWithOptionalNodes", "CURRENT:LEVEL:IMMEDIATE 2.5\nCURRent?\n", "+2.50000E+00\n", {}},
    {"LowerCase", "curr 1;curr?\n", "+1.00000E+00\n", {}},
    {"OptionalNodeThenRelative", "CURR:LEV 3;LEV?\n", "+3.00000E+00\n", {}},
    {"IntermediateFormRefused", "CURRE 1\n", "", {-113}},
    {"LongFormOfOptionalNodeOnly", "RES:LEVEL:IMM 20;:RES?\n", "+2.00000E+01\n", {}},
    {"EveryMnemonicOfTheFamily",
     "TRAN:DCYC 40;FREQ 100;TWID 0.01;:TRANSIENT:DCYCLE?;FREQUENCY?;TWIDTH?\n",
     "+4.00000E+01;+1.00000E+02;+1.00000E-02\n",
     {}},

    // Compound messages and SCPI path rules.
    {"PathIsTheParentOfTheLastHeader",
     "CURR:PROT 2;PROT:DEL 0.5;STAT 1\nCURR:PROT?;PROT:DEL?;STAT?\n",
     "+2.00000E+00;+5.00000E-01;1\n",
     {}},
    {"LeadingColonResetsPath", "CURR:SLEW 100;:VOLT 5;:VOLT?\n", "+5.00000E+00\n", {}},
    {"CommonCommandKeepsPath", "CURR:PROT 2;*CLS;PROT:DEL 1\nCURR:PROT:DEL?\n", "+1.00000E+00\n", {}},
    {"RelativeHeaderUnderWrongPath", "CURR:PROT 2;CURR:SLEW 5\n", "", {-113}},
    {"SeveralQueriesOneLine", "CURR?;:VOLT?;:MODE?\n", "+0.00000E+00;+0.00000E+00;CURR\n", {}},
    {"TrailingSemicolon", "CURR 1;\nCURR?\n", "+1.00000E+00\n", {}},

    // White space, NUL included, and message ends.
    {"NulBeforeNewline", withNul("CURR 1.5") + "CURR?\n", "+1.50000E+00\n", {}},
    {"NulAfterQuery", withNul("CURR?"), "+0.00000E+00\n", {}},
    {"TabsAndCarriageReturn", "\tCURR\t 2 \r\nCURR?\r\n", "+2.00000E+00\n", {}},
    {"ControlBytesAreWhiteSpace",
     std::string("\x01"
                 "CURR"
                 "\x1f"
                 "3\x0b\n") +
         "CURR?\n",
     "+3.00000E+00\n",
     {}},

    // Numbers: NR1, NR2, NR3, the driver's three-digit exponents, MAX, MIN, DEF.
    {"Nr3", "CURR 1.5E+00;CURR?\n", "+1.50000E+00\n", {}},
    {"ThreeDigitExponent", "CURR 1e-005;CURR?\n", "+1.00000E-05\n", {}},
    {"LeadingPoint", "CURR .5;CURR?\n", "+5.00000E-01\n", {}},
    {"PlusSign", "VOLT +12;VOLT?\n", "+1.20000E+01\n", {}},
    {"MaxFollowsRange", "CURR:RANG MIN;:CURR MAX;:CURR?\n", "+6.00000E+00\n", {}},
    {"QueryMaxMin", "CURR? MAX;:VOLT? MIN;:RES? MAX\n", "+6.00000E+01;+0.00000E+00;+1.00000E+04\n", {}},
    {"DefaultValue", "TRAN:FREQ 5;FREQ DEF;FREQ?\n", "+1.00000E+03\n", {}},
    {"MalformedNumber", "CURR 1.2.3\n", "", {-102}},
    {"SuffixRefused", "CURR 1A\n", "", {-138}},
    {"StringForNumber", "CURR 'abc'\n", "", {-104}},
    {"UnknownKeywordForNumber", "CURR HIGH\n", "", {-224}},

    // Booleans.
    {"BooleanWords", "INP:SHOR ON;SHOR?;SHOR OFF;SHOR?\n", "1;0\n", {}},
    {"BooleanNumbers", "PORT0 1;PORT0?\n", "1\n", {}},
    {"BooleanBadWord", "PORT0 MAYBE\n", "", {-224}},

    // Limits: out of range is -222 and leaves the setting as it was.
    {"CurrentAboveRange", "CURR 61\nCURR?\n", "+0.00000E+00\n", {-222}},
    {"NegativeCurrent", "CURR 1;CURR -1;CURR?\n", "+1.00000E+00\n", {-222}},
    {"CurrentAboveLowRange", "CURR:RANG 6;:CURR 7;:CURR?\n", "+0.00000E+00\n", {-222}},
    {"DutyCycleBelow", "TRAN:DCYC 2;DCYC?\n", "+5.00000E+01\n", {-222}},
    {"FrequencyAbove", "TRAN:FREQ 20000\n", "", {-222}},
    {"PulseWidthBelow", "TRAN:TWID 0.00001\n", "", {-222}},
    {"ProtectionDelayAbove", "CURR:PROT:DEL 61\n", "", {-222}},
    {"VoltageAboveRating", "VOLT 121\n", "", {-222}},
    {"ResistanceBelowRange", "RES 5\n", "", {-222}},
    {"SaveSlotSeven", "*SAV 7\n", "", {-222}},
    {"ExecutionErrorContinues", "CURR 99;:CURR 4;:CURR?\n", "+4.00000E+00\n", {-222}},
    {"EseAbove", "*ESE 256\n", "", {-222}},

    // Ranges pick the lowest range holding the value and clip the levels into it.
    {"CurrentRangePicksLowest", "CURR 10;:CURR:RANG 5;RANG?;:CURR?\n", "+6.00000E+00;+6.00000E+00\n", {}},
    {"CurrentRangeMaxAfterMin", "CURR:RANG 0.1;RANG MAX;RANG?\n", "+6.00000E+01\n", {}},
    {"ResistanceRangeClipsUp", "RES:RANG 0.5;RANG?;:RES?\n", "+1.00000E+00;+1.00000E+00\n", {}},
    {"ResistanceRangeMiddle", "RES:RANG 500;RANG?;:RES? MIN\n", "+1.00000E+03;+1.00000E+00\n", {}},
    {"ResistanceRangeTooHigh", "RES:RANG 20000\n", "", {-222}},

    // Undefined headers and parameters: a query that fails to parse gets no reply at all.
    {"UnknownQueryNoReply", "FOO?\n", "", {-113}},
    {"FailedQueryDropsMessage", "CURR?;FOO?;:VOLT?\n", "", {-113}},
    {"QuestionableHasNoTransitionFilters", "STAT:QUES:NTR?\n", "", {-113}},
    {"QuestionablePtrRefused", "STAT:QUES:PTR 0\n", "", {-113}},
    {"QueryOnlyHeaderAsSetting", "MEAS:CURR 1\n", "", {-113}},
    {"SettingOnlyHeaderAsQuery", "INP:PROT:CLE?\n", "", {-113}},
    {"MissingParameter", "CURR\n", "", {-109}},
    {"ExtraParameter", "CURR 1,2\n", "", {-108}},
    {"ParameterOnQuery", "*IDN? 1\n", "", {-108}},
    {"BadCharacterInHeader", "CU$R 1\n", "", {-101}},
    {"ColonWithoutMnemonic", "CURR: 1\n", "", {-102}},

    // Enumerations answer in short form upper case.
    {"TransientModeLongForm", "TRAN:MODE PULSE;MODE?\n", "PULS\n", {}},
    {"TransientModeBad", "TRAN:MODE SINE\n", "", {-224}},
    {"TriggerSource", "TRIG:SOUR bus;SOUR?\n", "BUS\n", {}},
    {"ModeCommands", "MODE:RES;:MODE?;:MODE:VOLT;:MODE?;:MODE CURRENT;:MODE?\n", "RES;VOLT;CURR\n", {}},

    // *RST state.
    {"ResetState",
     "CURR 5;:INP 1;:TRIG:SOUR BUS;:CHAN 2;:PORT0 1\n*RST;CURR?;:RES?;:CURR:SLEW?;RANG?;:INP?;:TRAN:MODE?;DCYC?;FREQ?;"
     ":TRIG:SOUR?;TIM?;:CHAN?;:PORT0?;:CURR:PROT?;PROT:STAT?;:TRAN?;:INP:SHOR?\n",
     "+0.00000E+00;+1.00000E+04;+6.00000E+06;+6.00000E+01;0;CONT;+5.00000E+01;+1.00000E+03;HOLD;+1.00000E+00;+1;0;"
     "+6.00000E+01;0;0;0\n",
     {}},
    {"ResetKeepsErrorsAndEnables", "FOO\n*ESE 4;*RST;*ESE?\n", "+4\n", {-113}},
    {"SelfTest", "*TST?\n", "+0\n", {}},
    {"ClearStatusEmptiesQueue", "FOO\n*CLS\n", "", {}},
};

class MessageTest : public ::testing::TestWithParam<MessageCase> {};

// The input has to be sent before the errors are read, as the queue is filled while the messages
// run. Reading it through errors() also empties it.
TEST_P(MessageTest, RepliesAndErrors)
{
    const MessageCase& c = GetParam();
    LoadFixture bench(c.model);
    EXPECT_EQ(bench.send(c.input), c.output);
    EXPECT_EQ(bench.errors(), c.errors);
}

// The generator replaces the default numeric suffix with the row's name, so one row can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Messages, MessageTest, ::testing::ValuesIn(messageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Twenty-five bad headers would queue -113 twenty-five times, but the queue holds twenty. The
// first nineteen stay, the last place becomes -350, and the other six leave no entry of their own.
TEST(ErrorQueue, OverflowKeepsTwentyWithQueueOverflowLast)
{
    LoadFixture bench;
    std::string input;
    for (int i = 0; i < 25; ++i) input += "FOO\n";
    bench.send(input);
    // Round brackets give nineteen copies of -113; braces would give a list of the two numbers.
    std::vector<int> expected(19, -113);
    expected.push_back(-350);
    EXPECT_EQ(bench.errors(), expected);
    // errors() has taken out all twenty entries, so the query finds an empty queue.
    EXPECT_EQ(bench.send("SYST:ERR?\n"), "+0,\"No error\"\n");
}

// A query removes the entry it reports, oldest first, so the second one reaches the -222. The two
// spellings, with and without NEXT, read the same queue.
TEST(ErrorQueue, TextsComeFromTheErrorList)
{
    LoadFixture bench;
    bench.send("FOO\nCURR 99\n");
    EXPECT_EQ(bench.send("SYST:ERR?\n"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(bench.send("SYST:ERR:NEXT?\n"), "-222,\"Data out of range\"\n");
}

TEST(MessageEnd, EndOfTransferEndsAMessageWithoutNewline)
{
    LoadFixture bench;
    // The second argument marks the end of the transfer and does here what a newline does
    // elsewhere.
    bench.instrument->input("*TST?", true, 0);
    EXPECT_EQ(bench.instrument->takeOutput(100, 0), "+0\n");
}

TEST(MessageEnd, MessageSplitOverManyWritesRunsOnceComplete)
{
    LoadFixture bench;
    // No single byte may bring a reply, not even the question mark that completes the query, since
    // the message isn't finished before its newline.
    for (char c : std::string("CURR 2;CURR?")) EXPECT_EQ(bench.send(std::string(1, c)), "");
    EXPECT_EQ(bench.send("\n"), "+2.00000E+00\n");
}

TEST(MessageEnd, ReplyTakenInPieces)
{
    LoadFixture bench;
    bench.instrument->input("*IDN?\n", false, 0);
    // The reply has 34 bytes, so it comes out as eleven pieces of three and one of a single byte.
    // Bytes already taken must not appear again.
    std::string whole;
    while (bench.instrument->pendingOutput()) whole += bench.instrument->takeOutput(3, 0);
    EXPECT_EQ(whole, "KX Instruments,KX311,SIM00001,1.0\n");
}

// The first reply is left in the output on purpose. The second message discards it and queues
// -410, so that a reader never gets an old answer for a new question.
TEST(MessageEnd, UnreadReplyIsInterruptedByTheNextMessage)
{
    LoadFixture bench;
    bench.instrument->input("*IDN?\n", false, 0);
    bench.instrument->input("*TST?\n", false, 0);
    EXPECT_EQ(bench.instrument->takeOutput(1000, 0), "+0\n");
    EXPECT_EQ(bench.errors(), std::vector<int>{-410});
}

// The counterpart of the interrupted reply: two messages that arrive in the same write both
// answer, and no -410 is queued.
TEST(MessageEnd, QueriesInOneWriteAllAnswer)
{
    LoadFixture bench;
    EXPECT_EQ(bench.send("*TST?\n*OPC?\n"), "+0\n1\n");
    EXPECT_EQ(bench.errors(), std::vector<int>{});
}

// Once the limit is passed, the rest of the message is thrown away up to the newline. The text
// before that newline therefore adds no -113, the long message counts as one -223, and *TST? on
// the next line runs normally.
TEST(Bounds, OverlongMessageIsDroppedUpToItsNewline)
{
    LoadFixture bench;
    EXPECT_EQ(bench.send(std::string(100000, 'A')), "");
    EXPECT_EQ(bench.send("still part of it\n*TST?\n"), "+0\n");
    EXPECT_EQ(bench.errors(), std::vector<int>{-223});
}

TEST(DeviceClear, EmptiesInputAndOutput)
{
    LoadFixture bench;
    // Leaves both kinds of leftover: a finished reply waiting to be read and a setting without its
    // newline.
    bench.instrument->input("*IDN?\nCURR 5", false, 0);
    ASSERT_GT(bench.instrument->pendingOutput(), 0u);
    bench.instrument->deviceClear(0);
    EXPECT_EQ(bench.instrument->pendingOutput(), 0u);
    // The leading newline would complete CURR 5 if the clear had kept it, and the query would then
    // answer 5 instead of 0.
    EXPECT_EQ(bench.send("\nCURR?\n"), "+0.00000E+00\n");
}

// The model is the one expected in the options after parsing. For a refused string that is the
// default, because a failed parse must leave the options untouched.
struct OptionCase {
    const char* name;
    const char* text;
    bool ok;
    const char* model;
};

// Test names and failure messages show the row by its name.
void PrintTo(const OptionCase& c, std::ostream* out)
{
    *out << c.name;
}

// Several refused rows begin with a valid model=KX320 and fail on a later key. A parser that
// stored values as it went would leave KX320 behind, while these rows expect KX311.
const OptionCase optionCases[] = {
    {"Battery", "source=battery,capacity=0.5,speed=600", true, "KX311"},
    {"ModelAnyCase", "model=kx320", true, "KX320"},
    {"KeysAnyCase", "MODEL=KX330, Voltage = 30", true, "KX330"},
    {"Empty", "", true, "KX311"},
    {"UnknownKey", "model=KX320,bogus=1", false, "KX311"},
    {"NotANumber", "model=KX320,voltage=abc", false, "KX311"},
    {"UnknownModel", "model=KX999", false, "KX311"},
    {"FullBelowEmpty", "model=KX320,full=3,empty=3.5", false, "KX311"},
    {"NoValue", "model", false, "KX311"},
    {"ZeroResistance", "resistance=0", false, "KX311"},
    {"BadSource", "source=mains", false, "KX311"},
};

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, ParsesOrLeavesUnchanged)
{
    const OptionCase& c = GetParam();
    FixtureOptions o;
    std::string error;
    // The parser's own message is printed if the outcome differs from the row.
    EXPECT_EQ(parseFixtureOptions(c.text, o, error), c.ok) << error;
    EXPECT_EQ(o.model, c.model);
    if (!c.ok) {
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(FixtureOptions, OptionTest, ::testing::ValuesIn(optionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The maker's value contains a space, which has to survive the parsing of the option list.
TEST(FixtureOptions, MakerAndSerialAppearInIdentification)
{
    LoadFixture bench("KX331", "maker=Acme Test,serial=XY12");
    EXPECT_EQ(bench.send("*IDN?\n"), "Acme Test,KX331,XY12,1.0\n");
}

} // namespace
} // namespace kxsim::test

namespace kxsim::test {
namespace {

// Replies and errors inside the loop aren't compared, as random input may cause either. The test
// fails if the process crashes or if the instrument no longer answers at the end.
TEST(Robustness, ArbitraryBytesNeverBreakTheParser)
{
    // Seeded, so a failure repeats; the alphabet leans on the bytes the parser treats specially.
    std::mt19937 random(12345);
    static const char letters[] = "*:;?,'\" \t\n\0#.+-eE0123456789CURVOLTMAXINPSTAQUE[]\x01\xff";
    // The length is given because the array holds a NUL in the middle, where a plain conversion
    // would stop. Subtracting one leaves out the terminating NUL.
    const std::string alphabet(letters, sizeof letters - 1);
    LoadFixture bench("KX310");
    for (int round = 0; round < 2000; ++round) {
        std::string message;
        std::size_t length = random() % 40;
        for (std::size_t i = 0; i < length; ++i) message += alphabet[random() % alphabet.size()];
        // The transfer ends in rounds 0, 7, 14 and so on. In the others an unfinished message runs
        // on into the next round, so fragments get joined in ways a single write wouldn't show.
        bench.instrument->input(message, round % 7 == 0, bench.now);
        bench.instrument->takeOutput(1 << 16, bench.now);
        bench.wait(0.001);
    }
    // The newline finishes whatever fragment the last round left, so that *TST? starts a message
    // of its own. The result is ignored because that fragment may still produce a reply.
    bench.send("\n*CLS\n");
    EXPECT_EQ(bench.send("*TST?\n"), "+0\n");
}

} // namespace
} // namespace kxsim::test

namespace kxsim::test {
namespace {

// Options filled in by code never pass through parseFixtureOptions, so create() has to refuse bad
// values itself, here the same zero resistance that the text form refuses.
TEST(FixtureOptions, CreateChecksOptionsBuiltInCode)
{
    std::string error;
    FixtureOptions o;
    o.resistance = 0;
    EXPECT_EQ(SimulatedLoad::create(o, error), nullptr);
    EXPECT_NE(error.find("resistance"), std::string::npos);
    // Starts from the defaults again, or the zero resistance would make the second create() fail
    // too.
    o = FixtureOptions();
    o.model = "kx330";
    EXPECT_NE(SimulatedLoad::create(o, error), nullptr);
}

} // namespace
} // namespace kxsim::test
