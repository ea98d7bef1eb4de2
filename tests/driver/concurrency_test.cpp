// Sessions share nothing: several threads, each with its own session, set
// and read back their own levels at the same time.
#include <gtest/gtest.h>
#include <qel900.h>
#include <visa_double.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace visa_double;

namespace {

// A load that remembers the last "CURR" level of each session.
class RememberingLoad {
public:
    std::string answer(ViSession vi, const std::string& written) {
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
    std::map<ViSession, std::string> levels;  // guarded by the double's lock
};

TEST(ConcurrencyTest, SessionsOnSeveralThreadsKeepApart) {
    reset();
    RememberingLoad load;
    respondWith([&load](ViSession vi, const std::string& written) {
        return load.answer(vi, written);
    });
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

}  // namespace
