// Sessions share nothing: several threads, each with its own session, set
// and read back their own levels at the same time. One session shared by
// several threads serialises their calls: every reply reaches the call that
// asked for it, and a close waits for the calls in progress.
#include <VisaDouble.h>
#include <gtest/gtest.h>
#include <qel900.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

using namespace visa_double;

namespace {

// A load that remembers the last "CURR" level of each session.
class RememberingLoad {
public:
    std::string answer(ViSession vi, const std::string& written)
    {
        if (written == "*IDN?\n") return "KX Instruments,KX310,SIM00001,1.0\n";
        if (written == "CURR?\n") return levels[vi] + "\n";
        const std::string header = "CURR ";
        if (written.compare(0, header.size(), header) == 0) {
            // The composed command ends in a NUL and the line feed.
            levels[vi] = written.substr(header.size(), written.size() - header.size() - 2);
        }
        return "";
    }

private:
    std::map<ViSession, std::string> levels; // guarded by the double's lock
};

TEST(ConcurrencyTest, SessionsOnSeveralThreadsKeepApart)
{
    reset();
    RememberingLoad load;
    respondWith([&load](ViSession vi, const std::string& written) { return load.answer(vi, written); });
    constexpr int threads = 4;
    constexpr int rounds = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &failures] {
            ViSession vi = VI_NULL;
            if (qel900_init("ASRL1::INSTR", VI_TRUE, VI_FALSE, &vi) != VI_SUCCESS) {
                ++failures;
                return;
            }
            for (int i = 0; i < rounds; ++i) {
                const double level = t * 1000 + i;
                ViReal64 back = -1;
                if (qel900_setCurrent(vi, QEL900_CURR, level) != VI_SUCCESS ||
                    qel900_getCurrent(vi, QEL900_CURR, &back) != VI_SUCCESS || back != level)
                    ++failures;
                ViChar message[256];
                if (qel900_error_message(vi, VI_ERROR_PARAMETER3, message) != VI_SUCCESS ||
                    std::string(message) != "Parameter 3 is invalid")
                    ++failures;
            }
            if (qel900_close(vi) != VI_SUCCESS) ++failures;
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, openSessions());
    reset();
}

const std::string mixIdentity = "KX Instruments,KX310,SIM00001,1.0";

// Answers the identity and the maximum current, so that a reply delivered to
// the wrong call shows at once.
std::string answerMix(ViSession, const std::string& written)
{
    if (written == "*IDN?\n") return mixIdentity + "\n";
    if (written == "CURR? MAX\n") return "+3.50000E+01\n";
    return "";
}

TEST(ConcurrencyTest, OneSessionSharedByEightThreadsGivesEveryCallItsOwnReply)
{
    reset();
    respondWith(answerMix);
    ViSession vi = VI_NULL;
    ASSERT_EQ(VI_SUCCESS, qel900_init("TCPIP0::127.0.0.1::5025::SOCKET", VI_TRUE, VI_FALSE, &vi));
    constexpr int threads = 8;
    constexpr int rounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, vi, &failures] {
            for (int i = 0; i < rounds; ++i) {
                if ((i + t) % 2 == 0) {
                    ViChar identity[256];
                    std::memset(identity, '#', sizeof identity);
                    if (qel900_cmdString_Q(vi, "*IDN?", sizeof identity, identity) != VI_SUCCESS ||
                        mixIdentity != identity)
                        ++failures;
                } else {
                    ViReal64 maximum = -1;
                    if (qel900_getCurrent(vi, QEL900_CURR_MAX, &maximum) != VI_SUCCESS || maximum != 35.0) ++failures;
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(VI_SUCCESS, qel900_close(vi));
    EXPECT_EQ(0, openSessions());
    reset();
}

TEST(ConcurrencyTest, CloseWaitsForCallsInProgressAndLaterCallsFindTheSessionClosed)
{
    reset();
    respondWith(answerMix);
    ViSession vi = VI_NULL;
    ASSERT_EQ(VI_SUCCESS, qel900_init("TCPIP0::127.0.0.1::5025::SOCKET", VI_TRUE, VI_FALSE, &vi));
    constexpr int threads = 6;
    constexpr int maxCalls = 20000;
    std::atomic<int> started{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, vi, &started, &wrong] {
            // Each call either runs whole on the open session or finds it closed.
            for (int i = 0; i < maxCalls; ++i) {
                ++started;
                ViStatus status;
                if ((i + t) % 3 == 0) {
                    ViChar identity[256] = "";
                    status = qel900_cmdString_Q(vi, "*IDN?", sizeof identity, identity);
                    if (status == VI_SUCCESS && mixIdentity != identity) ++wrong;
                } else if ((i + t) % 3 == 1) {
                    ViReal64 maximum = -1;
                    status = qel900_getCurrent(vi, QEL900_CURR_MAX, &maximum);
                    if (status == VI_SUCCESS && maximum != 35.0) ++wrong;
                } else {
                    status = qel900_cmd(vi, "VOLT 24");
                }
                if (status == VI_ERROR_INV_OBJECT) return;
                if (status != VI_SUCCESS) ++wrong;
            }
        });
    }
    // Close while the workers are busy, once each has had time to start.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < threads * 50 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    EXPECT_EQ(VI_SUCCESS, qel900_close(vi));
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(VI_ERROR_INV_OBJECT, qel900_close(vi));
    EXPECT_EQ(0, openSessions());
    reset();
}

} // namespace
