// One run, one qel900-sim process: a short query and a 1 MB reply through our VISA library over
// SOCKET, VXI-11 and HiSLIP against the same simulated instrument. Rounds alternate between the
// transports so that a noisy moment of the machine falls on all of them; the median round counts.
// Prints the time per operation of each and the ratios to SOCKET.
// Usage: transport_comparison [rounds] [qel900-sim path]

#include <visa.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Runs a simulator as a child process, takes its ports from the first line it prints, and opens
// one VISA session per transport. Each timed round adds one mean per operation to the vectors of
// its transport, and the medians of these are printed at the end. The flag `failed` carries the
// state through main: once set, later measuring and printing are skipped, cleanup still runs, and
// it becomes the exit code. The simulator has to outlive the sessions, so it is stopped last.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The *IDN? reply carries the maker, so ten of them in one message make a reply of about 1 MB.
const std::string maker(100000, 'M');
constexpr int bigRepeats = 10;
constexpr int shortPerRound = 400;
constexpr int bigPerRound = 4;

// The -1 defaults mark what was never started, so stopSimulator can skip it. `in` is the write end
// of the child's stdin and stays open for the whole run, because the child is started with
// --exit-on-eof.
struct Simulator {
    pid_t pid = -1;
    int in = -1;
    std::string line;
};

int portAfter(const std::string& line, const std::string& key)
{
    auto at = line.find(key + "=");
    if (at == std::string::npos) return 0;
    auto colon = line.find(':', at);
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

bool startSimulator(const char* path, Simulator& sim)
{
    std::vector<std::string> args = {path,           "--socket-port",     "auto",    "--vxi11-port", "auto",
                                     "--portmapper", "--portmapper-port", "auto",    "--no-rpcbind", "--hislip-port",
                                     "auto",         "--exit-on-eof",     "--maker", maker};
    // These pointers lead into the strings of `args`, which must stay unchanged until posix_spawn
    // has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Without this the child would hold a write end of its own stdin and never see end of file
    // there.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    bool spawned = posix_spawn(&sim.pid, path, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or the read below could not see end of file
    // when the child dies early.
    close(out[1]);
    close(in[0]);
    sim.in = in[1];
    char c;
    // The 10 s limit applies to each wait for a byte, not to the whole line.
    pollfd p{out[0], POLLIN, 0};
    while (spawned && poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') sim.line += c;
    close(out[0]);
    return spawned && portAfter(sim.line, "hislip") > 0;
}

void stopSimulator(Simulator& sim)
{
    if (sim.in >= 0) close(sim.in);
    // The test matters because kill with a pid of -1 would signal every process the user may
    // signal.
    if (sim.pid > 0) {
        kill(sim.pid, SIGTERM);
        int status = 0;
        waitpid(sim.pid, &status, 0);
    }
}

// `vi` stays VI_NULL until its open succeeds, which tells the cleanup what to close.
struct Transport {
    const char* name;
    std::string resource;
    ViSession vi = VI_NULL;
    std::vector<double> shortUs, bigMs;
};

// A single viRead has to take the whole reply, so `buffer` must be larger than the longest one. A
// positive VISA status passes as success, which is why callers also check `got`.
bool exchange(ViSession vi, const std::string& command, std::string& buffer, ViUInt32& got)
{
    ViUInt32 done = 0;
    if (viWrite(vi, reinterpret_cast<ViConstBuf>(command.data()), static_cast<ViUInt32>(command.size()), &done) < 0)
        return false;
    got = 0;
    return viRead(vi, reinterpret_cast<ViPBuf>(&buffer[0]), static_cast<ViUInt32>(buffer.size()), &got) >= 0;
}

// Sorts its own copy. An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    const char* simPath = argc > 2 ? argv[2] : QEL900_SIM_PATH;
    if (rounds < 1 || rounds > 1000) {
        std::fprintf(stderr, "usage: transport_comparison [rounds 1..1000] [qel900-sim path]\n");
        return 2;
    }
    Simulator sim;
    if (!startSimulator(simPath, sim)) {
        std::fprintf(stderr, "qel900-sim did not start: %s\n", sim.line.c_str());
        // A failed start can still leave a running child, for example one whose line names no
        // hislip port.
        stopSimulator(sim);
        return 1;
    }
    // The VXI-11 resource string below names no port, so the portmapper's port goes through the
    // environment, set before the first VISA call.
    setenv("QEL900_VXI11_PORTMAPPER_PORT", std::to_string(portAfter(sim.line, "portmapper")).c_str(), 1);
    // SOCKET must stay first: the ratios divide by the medians of element 0.
    std::vector<Transport> transports = {
        {"SOCKET", "TCPIP::127.0.0.1::" + std::to_string(portAfter(sim.line, "socket")) + "::SOCKET", VI_NULL, {}, {}},
        {"VXI-11", "TCPIP::127.0.0.1::inst0::INSTR", VI_NULL, {}, {}},
        {"HiSLIP",
         "TCPIP::127.0.0.1::hislip0," + std::to_string(portAfter(sim.line, "hislip")) + "::INSTR",
         VI_NULL,
         {},
         {}},
    };
    ViSession rm = VI_NULL;
    int failed = 0;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) failed = 1;
    for (auto& t : transports) {
        if (failed || viOpen(rm, t.resource.c_str(), VI_NO_LOCK, 2000, &t.vi) != VI_SUCCESS) {
            std::fprintf(stderr, "cannot open %s\n", t.resource.c_str());
            failed = 1;
            break;
        }
        viSetAttribute(t.vi, VI_ATTR_TMO_VALUE, 10000);
    }
    std::string bigCommand = "*IDN?";
    for (int i = 1; i < bigRepeats; ++i) bigCommand += ";*IDN?";
    bigCommand += "\n";
    // 10 * (100000 + 20) = 1000200 bytes expected, where 20 allows for the rest of each reply. The
    // check below accepts 999200 or more, and the buffer has 4096 bytes to spare.
    const std::size_t bigSize = bigRepeats * (maker.size() + 20);
    std::string buffer(bigSize + 4096, '\0');
    std::size_t bigBytes = 0;
    for (int r = 0; r < rounds + 1 && !failed; ++r) { // the first round warms up and is not counted
        for (auto& t : transports) {
            ViUInt32 got = 0;
            auto start = Clock::now();
            for (int i = 0; i < shortPerRound && !failed; ++i)
                if (!exchange(t.vi, "CURR?\n", buffer, got) || got == 0) failed = 1;
            auto mid = Clock::now();
            for (int i = 0; i < bigPerRound && !failed; ++i) {
                if (!exchange(t.vi, bigCommand, buffer, got) || got < bigSize - 1000) failed = 1;
                bigBytes = got;
            }
            auto end = Clock::now();
            if (failed) {
                std::fprintf(stderr, "%s: an exchange failed\n", t.name);
                // Leaves only the loop over transports; the `!failed` condition ends the rounds.
                break;
            }
            if (r == 0) continue;
            // A round of 20000 us over 400 queries is stored as 50 us.
            t.shortUs.push_back(std::chrono::duration<double, std::micro>(mid - start).count() / shortPerRound);
            t.bigMs.push_back(std::chrono::duration<double, std::milli>(end - mid).count() / bigPerRound);
        }
    }
    if (!failed) {
        std::printf("%d rounds of %d short queries (CURR?) and %d replies of %zu bytes, medians:\n", rounds,
                    shortPerRound, bigPerRound, bigBytes);
        double socketShort = median(transports[0].shortUs), socketBig = median(transports[0].bigMs);
        std::printf("%-8s %14s %10s %14s %10s\n", "", "query (us)", "x SOCKET", "1 MB (ms)", "x SOCKET");
        for (auto& t : transports) {
            double s = median(t.shortUs), b = median(t.bigMs);
            std::printf("%-8s %14.1f %10.2f %14.2f %10.2f\n", t.name, s, s / socketShort, b, b / socketBig);
        }
    }
    for (auto& t : transports)
        if (t.vi != VI_NULL) viClose(t.vi);
    // Closing the resource manager also closes sessions opened through it, so they are closed
    // first.
    if (rm != VI_NULL) viClose(rm);
    stopSimulator(sim);
    return failed;
}
