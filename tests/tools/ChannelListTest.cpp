// The channel lists of a several-channel discharge and their per-channel values.
#include <gtest/gtest.h>

#include "ChannelList.h"
#include "CommandLine.h"

namespace qel900cli {
namespace {

TEST(ChannelList, RangesAndListsInTheOrderWritten)
{
    EXPECT_EQ(parseChannelList("1-6"), (std::vector<long>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(parseChannelList("1,3,5"), (std::vector<long>{1, 3, 5}));
    // The result is not sorted: 5 stays ahead of the expanded range.
    EXPECT_EQ(parseChannelList("5,1-3"), (std::vector<long>{5, 1, 2, 3}));
    EXPECT_EQ(parseChannelList("2"), (std::vector<long>{2}));
}

TEST(ChannelList, MistakesAreUsageErrors)
{
    // Besides malformed text, this covers a range that runs backwards (3-1), channels named twice,
    // directly (1,1) or through a range (1-3,2), and numbers outside the accepted channels (0 and
    // 65).
    for (const char* bad : {"", "0", "1,,2", "3-1", "1,1", "1-3,2", "a", "1-", "-2", "65", "1.5"}) {
        EXPECT_THROW(parseChannelList(bad), UsageError) << bad;
    }
}

TEST(ChannelList, OneValueForAllOrOnePerChannel)
{
    EXPECT_EQ(perChannelValues("3.0", 3, "cutoff"), (std::vector<double>{3.0, 3.0, 3.0}));
    EXPECT_EQ(perChannelValues("3.0,2.5,1", 3, "cutoff"), (std::vector<double>{3.0, 2.5, 1.0}));
    // Two values for three channels are neither one for all nor one each.
    EXPECT_THROW(perChannelValues("3.0,2.5", 3, "cutoff"), UsageError);
    EXPECT_THROW(perChannelValues("3.0,x,1", 3, "cutoff"), UsageError);
    // A count of 0 accepts a list of three values as it stands.
    EXPECT_EQ(perChannelValues("0.01,1,10", 0, "at"), (std::vector<double>{0.01, 1, 10}));
}

TEST(ChannelList, FileNamePerChannel)
{
    EXPECT_EQ(channelFileName("cell-{channel}.csv", 4), "cell-4.csv");
    // Every placeholder is replaced, not just the first.
    EXPECT_EQ(channelFileName("{channel}/{channel}.csv", 12), "12/12.csv");
    EXPECT_EQ(channelFileName("plain.csv", 2), "plain.csv");
}

} // namespace
} // namespace qel900cli
