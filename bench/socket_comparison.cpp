// One run, one loopback server: a minimal socket client doing send and recv (the floor) against
// the driver doing the same exchanges through our VISA library over a SOCKET resource. For each
// operation it prints, as medians over interleaved rounds, the wall time and the client thread's
// CPU time per operation of both and their ratios; then the resident memory of many idle sessions.
//
//   socket_comparison [rounds [only]]      the comparison and the memory figures; with `only`,
//                                          just the operations whose name contains it (for a profiler)
//   socket_comparison --sessions N KIND P  (child) opens N sessions of KIND (visa or driver) to
//                                          127.0.0.1:P and prints its resident memory
//   socket_comparison --queries N RESOURCE opens RESOURCE with the driver and makes N queries, for
//                                          counting system calls from outside

#include <qel900.h>
#include <visa.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const std::string idn = "KX Instruments,KX311,SIM00001,1.0\n";
const std::string shortReply = "+2.40000E+01\n";
constexpr std::size_t bigSize = 1 << 20;

void check(ViStatus status, const char* what)
{
    if (status < 0) {
        std::fprintf(stderr, "%s failed: 0x%08lX\n", what, static_cast<unsigned long>(static_cast<ViUInt32>(status)));
        std::exit(1);
    }
}

// Lets this process hold as many descriptors as the hard limit allows.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Answers every line that ends in '?': "*IDN?" and "BIG?" specially, anything else with a short
// number. Lines without '?' are commands and get no answer. One thread serves every connection,
// so that a thousand idle sessions cost the server nothing but their descriptors.
class Server {
public:
    Server() : big_(bigSize, 'D')
    {
        big_.back() = '\n';
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listener_, 1024) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            std::perror("server");
            std::exit(1);
        }
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Server()
    {
        stop_ = true;
        thread_.join();
        for (const Connection& c : connections_) close(c.fd);
        close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    struct Connection {
        int fd;
        std::string pending;
    };

    void run()
    {
        std::vector<pollfd> fds;
        char buf[65536];
        while (!stop_) {
            fds.assign(1, pollfd{listener_, POLLIN, 0});
            for (const Connection& c : connections_) fds.push_back(pollfd{c.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int fd = accept(listener_, nullptr, nullptr);
                if (fd >= 0) {
                    int on = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    connections_.push_back(Connection{fd, {}});
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Connection& c = connections_[i - 1];
                ssize_t n = recv(c.fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.pending.append(buf, static_cast<std::size_t>(n));
                answer(c);
            }
            connections_.erase(
                std::remove_if(connections_.begin(), connections_.end(), [](const Connection& c) { return c.fd < 0; }),
                connections_.end());
        }
    }

    void answer(Connection& c)
    {
        std::size_t lf;
        while ((lf = c.pending.find('\n')) != std::string::npos) {
            std::string line = c.pending.substr(0, lf);
            c.pending.erase(0, lf + 1);
            while (!line.empty() && (line.back() == '\0' || line.back() == '\r')) line.pop_back();
            if (line.empty() || line.back() != '?') continue;
            const std::string& reply = line == "*IDN?" ? idn : line == "BIG?" ? big_ : shortReply;
            std::size_t sent = 0;
            while (sent < reply.size()) {
                ssize_t s = send(c.fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (s <= 0) return;
                sent += static_cast<std::size_t>(s);
            }
        }
    }

    std::string big_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<Connection> connections_; // used by the server thread only
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The floor: what a C program with nothing in between pays for the same exchanges.
struct RawClient {
    int fd = -1;
    std::vector<char> buf = std::vector<char>(65536);

    explicit RawClient(std::uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            std::perror("connect");
            std::exit(1);
        }
    }
    ~RawClient() { close(fd); }

    void command(const char* text)
    {
        std::string line = std::string(text) + "\n";
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    }
    // The reply goes through a 64 KiB buffer of the client's own and is dropped.
    std::size_t query(const char* text)
    {
        command(text);
        std::size_t total = 0;
        for (;;) {
            ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) std::exit(2);
            total += static_cast<std::size_t>(n);
            if (buf[static_cast<std::size_t>(n) - 1] == '\n') return total;
        }
    }
    // The reply lands in the caller's buffer, as the driver delivers it: the kernel's copy only,
    // in receives of the same 64 KiB.
    std::size_t queryInto(const char* text, char* into, std::size_t size)
    {
        command(text);
        std::size_t total = 0;
        for (;;) {
            ssize_t n = recv(fd, into + total, std::min(buf.size(), size - total), 0);
            if (n <= 0) std::exit(2);
            total += static_cast<std::size_t>(n);
            if (into[total - 1] == '\n' || total == size) return total;
        }
    }
};

double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

struct Cost {
    double wall = 0, cpu = 0; // microseconds per operation
};

Cost run(const std::function<void()>& op, int batch)
{
    auto start = std::chrono::steady_clock::now();
    double cpuStart = threadCpuMicroseconds();
    for (int i = 0; i < batch; ++i) op();
    Cost c;
    c.cpu = (threadCpuMicroseconds() - cpuStart) / batch;
    c.wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / batch;
    return c;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Child: opens the sessions and reports what they cost, then leaves them to the exit.
int holdSessions(int count, const std::string& kind, const std::string& port)
{
    raiseDescriptorLimit();
    const std::string resource = "TCPIP::127.0.0.1::" + port + "::SOCKET";
    ViSession rm = VI_NULL;
    check(viOpenDefaultRM(&rm), "viOpenDefaultRM");
    // One session first, so that what every process loads anyway is in the baseline.
    ViSession first = VI_NULL;
    if (kind == "driver")
        check(qel900_init(resource.c_str(), VI_TRUE, VI_FALSE, &first), "qel900_init");
    else
        check(viOpen(rm, resource.c_str(), VI_NO_LOCK, 0, &first), "viOpen");
    const long before = residentKilobytes();
    for (int i = 1; i < count; ++i) {
        ViSession vi = VI_NULL;
        if (kind == "driver")
            check(qel900_init(resource.c_str(), VI_TRUE, VI_FALSE, &vi), "qel900_init");
        else
            check(viOpen(rm, resource.c_str(), VI_NO_LOCK, 0, &vi), "viOpen");
    }
    const long after = residentKilobytes();
    std::printf("%ld %ld\n", before, after);
    return 0;
}

// Child: queries for a system call count taken from outside.
int makeQueries(int count, const char* resource)
{
    ViSession vi = VI_NULL;
    check(qel900_init(resource, VI_TRUE, VI_FALSE, &vi), "qel900_init");
    ViChar reply[256];
    for (int i = 0; i < count; ++i) check(qel900_cmdString_Q(vi, "MEAS:VOLT?", sizeof reply, reply), "query");
    qel900_close(vi);
    return 0;
}

// Runs this program as a child with the given arguments and returns what it printed.
std::string runChild(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while (rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--sessions") == 0) return holdSessions(std::atoi(argv[2]), argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "--queries") == 0) return makeQueries(std::atoi(argv[2]), argv[3]);
    int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (rounds < 1) rounds = 1;
    const char* only = argc > 2 ? argv[2] : nullptr;
    raiseDescriptorLimit();

    Server server;
    RawClient raw(server.port());
    std::string resource = "TCPIP::127.0.0.1::" + std::to_string(server.port()) + "::SOCKET";
    ViSession vi = VI_NULL;
    check(qel900_init(resource.c_str(), VI_TRUE, VI_FALSE, &vi), "qel900_init");

    // Our VISA alone, without the driver, on a session of its own to the same server.
    ViSession rm = VI_NULL, direct = VI_NULL;
    check(viOpenDefaultRM(&rm), "viOpenDefaultRM");
    check(viOpen(rm, resource.c_str(), VI_NO_LOCK, 0, &direct), "viOpen");
    auto visaQuery = [&](const char* text) {
        std::string line = std::string(text) + "\n";
        ViUInt32 n = 0;
        check(viWrite(direct, reinterpret_cast<ViConstBuf>(line.data()), static_cast<ViUInt32>(line.size()), &n),
              "viWrite");
        ViByte chunk[256];
        ViStatus status;
        do status = viRead(direct, chunk, sizeof chunk, &n);
        while (status == VI_SUCCESS_MAX_CNT);
        check(status, "viRead");
    };

    std::vector<ViChar> reply(bigSize + 256), floorReply(bigSize + 256);
    struct Row {
        const char* what;
        std::function<void()> floor, ours;
        int batch;
    };
    const Row rows[] = {
        {"short query (MEAS:VOLT?)", [&] { raw.query("MEAS:VOLT?"); },
         [&] { check(qel900_cmdString_Q(vi, "MEAS:VOLT?", 256, reply.data()), "query"); }, 400},
        {"write-only command (VOLT 24)", [&] { raw.command("VOLT 24"); },
         [&] { check(qel900_cmd(vi, "VOLT 24"), "command"); }, 4000},
        {"1 MB through the driver", [&] { raw.queryInto("BIG?", floorReply.data(), floorReply.size()); },
         [&] { check(qel900_cmdString_Q(vi, "BIG?", static_cast<ViInt32>(reply.size()), reply.data()), "big"); }, 8},
        {"1 MB, floor drops the reply", [&] { raw.query("BIG?"); },
         [&] { check(qel900_cmdString_Q(vi, "BIG?", static_cast<ViInt32>(reply.size()), reply.data()), "big"); }, 8},
        {"VISA only: short query", [&] { raw.query("MEAS:VOLT?"); }, [&] { visaQuery("MEAS:VOLT?"); }, 400},
        {"VISA only: 1 MB, 256-byte reads", [&] { raw.query("BIG?"); }, [&] { visaQuery("BIG?"); }, 8},
    };

    std::printf("median of %d interleaved rounds; times in microseconds per operation\n", rounds);
    std::printf("%-32s %10s %10s %7s %10s %10s %7s\n", "operation", "floor wall", "ours wall", "ratio", "floor cpu",
                "ours cpu", "ratio");
    for (const auto& row : rows) {
        if (only && !std::strstr(row.what, only)) continue;
        run(row.floor, row.batch / 4 + 1);
        run(row.ours, row.batch / 4 + 1);
        std::vector<double> floorWall, oursWall, floorCpu, oursCpu, wallRatio, cpuRatio;
        for (int r = 0; r < rounds; ++r) {
            // Alternate which goes first, so that drift on a shared machine hits both alike.
            Cost f, o;
            if (r % 2 == 0) {
                f = run(row.floor, row.batch);
                o = run(row.ours, row.batch);
            } else {
                o = run(row.ours, row.batch);
                f = run(row.floor, row.batch);
            }
            floorWall.push_back(f.wall);
            oursWall.push_back(o.wall);
            floorCpu.push_back(f.cpu);
            oursCpu.push_back(o.cpu);
            wallRatio.push_back(o.wall / f.wall);
            cpuRatio.push_back(o.cpu / f.cpu);
        }
        std::printf("%-32s %10.2f %10.2f %7.3f %10.2f %10.2f %7.3f\n", row.what, median(floorWall), median(oursWall),
                    median(wallRatio), median(floorCpu), median(oursCpu), median(cpuRatio));
    }
    // Commands without replies pile up in the server; a last query makes sure all were taken.
    raw.query("*IDN?");
    check(qel900_cmdString_Q(vi, "*IDN?", 256, reply.data()), "final query");
    qel900_close(vi);
    viClose(rm);

    if (only) return 0;
    const std::string port = std::to_string(server.port());
    for (const char* kind : {"visa", "driver"}) {
        constexpr int sessions = 1000;
        long before = 0, after = 0;
        std::string text = runChild({"--sessions", std::to_string(sessions), kind, port});
        if (std::sscanf(text.c_str(), "%ld %ld", &before, &after) != 2) {
            std::printf("%s sessions: no figure\n", kind);
            continue;
        }
        std::printf("%d idle %s SOCKET sessions: RSS %.1f MB (%.1f MB with one open, %.1f kB per further session)\n",
                    sessions, std::strcmp(kind, "visa") == 0 ? "VISA" : "driver", after / 1024.0, before / 1024.0,
                    static_cast<double>(after - before) / (sessions - 1));
    }
    return 0;
}
