/*
 * Runs drawPlot and CsvLog against real files and looks at what appears on disk. The fixture moves
 * the process into a fresh directory, so a command smuggled in through a file name would leave its
 * marker file where the test looks. The remaining tests need no working directory of their own and
 * use the plain TEST form.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "CsvLog.h"
#include "Plot.h"

namespace {

// A scratch directory of its own, so that relative names stay inside it.
class PlotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/qel900-plot-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        // Step out before deleting; later tests would otherwise run in a directory that no longer
        // exists.
        ASSERT_EQ(chdir(previous_), 0);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    std::string dir_;
    char previous_[4096];
};

TEST_F(PlotTest, HostileFileNamesStayFileNames)
{
    // Quotes, a semicolon, backticks and gnuplot's pipe prefixes: each would
    // run a command if it reached gnuplot as code.
    const std::string csv = "<touch csv-ran;data.csv";
    const std::string png = "|touch png-ran;'a\"b`touch tick-ran`$(touch dollar-ran).png";
    {
        qel900cli::CsvLog log(csv, {"time_s", "voltage_V", "current_A"});
        log.write({0, 4.1, 1});
        log.write({1, 3.9, 1});
    }
    qel900cli::drawPlot(qel900cli::PlotKind::TimeSeries, csv, png, "title \"with' quotes;`");
    EXPECT_TRUE(exists(png));
    for (const char* marker : {"csv-ran", "png-ran", "tick-ran", "dollar-ran"}) {
        // Each marker is the file that one of the embedded touch commands would create.
        EXPECT_FALSE(exists(marker)) << marker;
    }
}

TEST_F(PlotTest, AFailureOfGnuplotIsReported)
{
    EXPECT_THROW(qel900cli::drawPlot(qel900cli::PlotKind::Curve, "missing.csv", "out.png", "t"),
                 qel900cli::ToolFailure);
}

TEST(PlainFileName, PrefixesRelativeNames)
{
    EXPECT_EQ(qel900cli::plainFileName("<cmd"), "./<cmd");
    EXPECT_EQ(qel900cli::plainFileName("|cmd"), "./|cmd");
    EXPECT_EQ(qel900cli::plainFileName("/abs/a.png"), "/abs/a.png");
}

TEST(CsvLog, EveryRowIsInTheFileAsSoonAsItIsWritten)
{
    char path[] = "/tmp/qel900-csv-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        qel900cli::CsvLog log(path, {"a", "b"});
        log.write({1.5, -2});
        // The log is still open here, so the row is found only if write has already flushed it.
        std::ifstream in(path);
        std::string header, row;
        std::getline(in, header);
        std::getline(in, row);
        EXPECT_EQ(header, "a,b");
        EXPECT_EQ(row, "1.5,-2");
    }
    unlink(path);
}

} // namespace
