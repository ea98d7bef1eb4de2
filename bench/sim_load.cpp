// A load generator for qel900-sim's raw socket: 1, 8, 64 and 256 clients, each a thread with its own
// connection asking MEAS:VOLT? in a loop, against the simulator and, in the same run, against a minimal
// single-threaded epoll echo server (the floor that the kernel and the loopback give). Prints queries
// per second, the median and 99th percentile of the reply time, and the replies lost or wrong. The
// machine may be shared and noisy: each row alternates the two servers in short rounds and reports the
// median round of each, so that a slow patch of time does not fall on one server only.
//
// The same rows follow for VISA sessions on the in-process simulator (SIM::KX311::INSTR), each thread
// a session of its own, when the program is built with our VISA library.
//
// usage: sim_load [--seconds S] [--rounds N] [--sim PATH] [--clients N,N,...] [-- options for qel900-sim]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#ifdef QEL900_WITH_VISA
#include <visa.h>
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const std::string query = "MEAS:VOLT?\n";

// Echoes every byte back: what a server costs that does nothing but read and write. It runs in a
// process of its own, as the simulator does, so that both pay the same for crossing processes.
class EchoServer {
public:
    EchoServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1024) != 0) {
            std::perror("echo server");
            std::exit(1);
        }
        socklen_t length = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        pid_ = ::fork();
        if (pid_ == 0) {
            serve();
            std::_Exit(0);
        }
        ::close(listener_);
    }
    ~EchoServer()
    {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }

private:
    void serve()
    {
        int ep = ::epoll_create1(0);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = listener_;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, listener_, &e);
        epoll_event events[64];
        char buffer[16384];
        for (;;) {
            int n = ::epoll_wait(ep, events, 64, -1);
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                if (fd == listener_) {
                    int c = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
                    if (c < 0) continue;
                    int one = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    epoll_event ce{};
                    ce.events = EPOLLIN;
                    ce.data.fd = c;
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
                    continue;
                }
                ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    ::close(fd);
                    continue;
                }
                // The clients send one short query at a time, so the socket always takes the echo whole.
                ::send(fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    pid_t pid_ = -1;
};

// qel900-sim as a child process, its port read from the line it prints when ready.
class Simulator {
public:
    Simulator(const std::string& path, const std::vector<std::string>& extra)
    {
        int out[2];
        if (::pipe(out) != 0) std::exit(1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args{path, "--socket-port", "auto", "--max-clients", "1024"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "sim_load: cannot start %s\n", path.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        std::size_t at = line.find("socket=");
        std::size_t colon = at == std::string::npos ? at : line.find(':', at);
        if (colon == std::string::npos) {
            std::fprintf(stderr, "sim_load: qel900-sim said '%s'\n", line.c_str());
            std::exit(1);
        }
        port_ = std::atoi(line.c_str() + colon + 1);
    }
    ~Simulator()
    {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

struct Row {
    std::vector<float> samples; // reply times in microseconds
    double queriesPerSecond = 0;
    double p50 = 0, p99 = 0; // microseconds
    long lost = 0; // replies that did not come within a second, or were not a reply to our query
    long refused = 0; // connections that could not be made
};

bool looksLikeReply(const std::string& line, bool echo)
{
    if (echo) return line == query;
    // The simulator answers MEAS:VOLT? with one NR3 number.
    return line.size() > 2 && (line[0] == '+' || line[0] == '-') && line.find('E') != std::string::npos &&
           line.find(';') == std::string::npos && line.back() == '\n';
}

Row measure(int port, int clients, double seconds, bool echo)
{
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> lost{0}, refused{0};
    std::vector<std::vector<float>> latencies(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (!connected) ++refused;
            ++ready;
            while (!go) std::this_thread::yield();
            std::vector<float>& mine = latencies[static_cast<std::size_t>(t)];
            mine.reserve(1 << 16);
            std::string line;
            char buffer[256];
            while (connected && !stop) {
                auto start = Clock::now();
                if (::send(fd, query.data(), query.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(query.size())) {
                    ++lost;
                    break;
                }
                line.clear();
                bool ok = true;
                while (line.empty() || line.back() != '\n') {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 1000) != 1) {
                        ok = false;
                        break;
                    }
                    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        ok = false;
                        break;
                    }
                    line.append(buffer, static_cast<std::size_t>(n));
                }
                if (!ok || !looksLikeReply(line, echo)) {
                    ++lost;
                    if (!ok) break; // The stream can no longer be matched to queries.
                    continue;
                }
                mine.push_back(std::chrono::duration<float, std::micro>(Clock::now() - start).count());
            }
            ::close(fd);
        });
    }
    while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<float> all;
    for (auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
    Row row;
    row.lost = lost;
    row.refused = refused;
    row.queriesPerSecond = static_cast<double>(all.size()) / elapsed;
    row.samples = std::move(all);
    return row;
}

// The rounds of one server as one row: the median rate, percentiles over every reply, every loss.
Row combine(std::vector<Row>& rounds)
{
    Row row;
    std::vector<double> rates;
    for (Row& r : rounds) {
        rates.push_back(r.queriesPerSecond);
        row.samples.insert(row.samples.end(), r.samples.begin(), r.samples.end());
        row.lost += r.lost;
        row.refused += r.refused;
    }
    std::sort(rates.begin(), rates.end());
    row.queriesPerSecond = rates.empty() ? 0 : rates[rates.size() / 2];
    std::vector<float>& all = row.samples;
    if (!all.empty()) {
        auto at = [&](double q) {
            std::size_t i = std::min(all.size() - 1, static_cast<std::size_t>(q * static_cast<double>(all.size())));
            std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
            return static_cast<double>(all[i]);
        };
        row.p50 = at(0.50);
        row.p99 = at(0.99);
    }
    return row;
}

#ifdef QEL900_WITH_VISA
// Sessions on one in-process simulated load, each thread its own, viWrite and viRead in a loop.
Row measureInProcess(int clients, double seconds)
{
    ViSession rm = VI_NULL;
    viOpenDefaultRM(&rm);
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> lost{0}, refused{0};
    std::atomic<int> ready{0};
    std::vector<std::vector<float>> latencies(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            ViSession vi = VI_NULL;
            bool open = viOpen(rm, "SIM::KX311::serial=LOAD1::INSTR", VI_NO_LOCK, 0, &vi) == VI_SUCCESS;
            if (!open)
                ++refused;
            else
                viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1000);
            ++ready;
            while (!go) std::this_thread::yield();
            std::vector<float>& mine = latencies[static_cast<std::size_t>(t)];
            mine.reserve(1 << 16);
            char buffer[256];
            while (open && !stop) {
                auto start = Clock::now();
                ViUInt32 count = 0;
                viWrite(vi, reinterpret_cast<ViConstBuf>(query.data()), static_cast<ViUInt32>(query.size()), &count);
                ViStatus status = viRead(vi, reinterpret_cast<ViPBuf>(buffer), sizeof buffer, &count);
                if (status < VI_SUCCESS || !looksLikeReply(std::string(buffer, count), false)) {
                    ++lost;
                    continue;
                }
                mine.push_back(std::chrono::duration<float, std::micro>(Clock::now() - start).count());
            }
            if (open) viClose(vi);
        });
    }
    while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    viClose(rm);
    Row row;
    for (auto& v : latencies) row.samples.insert(row.samples.end(), v.begin(), v.end());
    row.lost = lost;
    row.refused = refused;
    row.queriesPerSecond = static_cast<double>(row.samples.size()) / elapsed;
    return row;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    double seconds = 4;
    int roundCount = 8;
    std::string sim = QEL900_SIM_PATH;
    std::vector<int> counts{1, 8, 64, 256};
    std::vector<std::string> extra;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            extra.assign(argv + i + 1, argv + argc);
            break;
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--rounds" && i + 1 < argc) {
            roundCount = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--sim" && i + 1 < argc) {
            sim = argv[++i];
        } else if (arg == "--clients" && i + 1 < argc) {
            counts.clear();
            std::string list = argv[++i];
            for (std::size_t at = 0; at < list.size();) {
                std::size_t comma = list.find(',', at);
                counts.push_back(std::atoi(list.substr(at, comma - at).c_str()));
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else {
            std::fprintf(stderr, "usage: sim_load [--seconds S] [--rounds N] [--sim PATH] [--clients N,N,...] "
                                 "[-- sim options]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    EchoServer echo;
    Simulator simulator(sim, extra);
    std::printf("%-8s %-6s %12s %10s %10s %6s %8s\n", "clients", "server", "queries/s", "p50 us", "p99 us", "lost",
                "sim/echo");
    long totalLost = 0;
    for (int clients : counts) {
        std::vector<Row> echoRounds, simRounds;
        double each = seconds / 2 / roundCount;
        for (int r = 0; r < roundCount; ++r) {
            echoRounds.push_back(measure(echo.port(), clients, each, true));
            simRounds.push_back(measure(simulator.port(), clients, each, false));
        }
        Row e = combine(echoRounds);
        Row s = combine(simRounds);
        std::printf("%-8d %-6s %12.0f %10.1f %10.1f %6ld\n", clients, "echo", e.queriesPerSecond, e.p50, e.p99, e.lost);
        std::printf("%-8d %-6s %12.0f %10.1f %10.1f %6ld %8.2f\n", clients, "sim", s.queriesPerSecond, s.p50, s.p99,
                    s.lost, e.queriesPerSecond > 0 ? s.queriesPerSecond / e.queriesPerSecond : 0.0);
        if (e.refused || s.refused)
            std::printf("         refused connections: echo %ld, sim %ld\n", e.refused, s.refused);
        totalLost += s.lost + s.refused;
        std::fflush(stdout);
    }
#ifdef QEL900_WITH_VISA
    std::printf("%-8s %-6s %12s %10s %10s %6s\n", "sessions", "in-process", "queries/s", "p50 us", "p99 us", "lost");
    for (int clients : counts) {
        std::vector<Row> rounds{measureInProcess(clients, seconds / 2)};
        Row r = combine(rounds);
        std::printf("%-8d %-6s %12.0f %10.1f %10.1f %6ld\n", clients, "SIM::", r.queriesPerSecond, r.p50, r.p99,
                    r.lost + r.refused);
        totalLost += r.lost + r.refused;
        std::fflush(stdout);
    }
#endif
    std::printf("lost replies of the simulator: %ld\n", totalLost);
    return totalLost == 0 ? 0 : 1;
}
