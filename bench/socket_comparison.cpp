// One run, one loopback server: a minimal socket client doing send and recv (the floor) against
// the driver doing the same exchanges through our VISA library over a SOCKET resource.
// Prints the time per operation of each and their ratio.

#include <qel900.h>
#include <visa.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string idn = "KX Instruments,KX311,SIM00001,1.0\n";
const std::string shortReply = "+2.40000E+01\n";
constexpr std::size_t bigSize = 1 << 20;

// Answers every line that ends in '?': "*IDN?" and "BIG?" specially, anything else with a short
// number. Lines without '?' are commands and get no answer.
void serve(int fd, const std::string& big)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string pending;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            while (!line.empty() && (line.back() == '\0' || line.back() == '\r')) line.pop_back();
            if (line.empty() || line.back() != '?') continue;
            const std::string& reply = line == "*IDN?" ? idn : line == "BIG?" ? big : shortReply;
            std::size_t sent = 0;
            while (sent < reply.size()) {
                ssize_t s = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (s <= 0) return;
                sent += static_cast<std::size_t>(s);
            }
        }
    }
    close(fd);
}

int startServer(std::uint16_t& port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        std::perror("server");
        std::exit(1);
    }
    port = ntohs(sa.sin_port);
    return fd;
}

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
};

using Clock = std::chrono::steady_clock;

// The median over `rounds` of the mean time of `batch` operations, in microseconds.
double measure(const std::function<void()>& op, int rounds, int batch)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        for (int i = 0; i < batch; ++i) op();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / batch);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void check(ViStatus status, const char* what)
{
    if (status < 0) {
        std::fprintf(stderr, "%s failed: 0x%08lX\n", what, static_cast<unsigned long>(static_cast<ViUInt32>(status)));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    std::string big(bigSize, 'D');
    big.back() = '\n';

    std::uint16_t port = 0;
    int listener = startServer(port);
    std::thread acceptor([&] {
        for (int i = 0; i < 2; ++i) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            std::thread([fd, &big] { serve(fd, big); }).detach();
        }
    });

    RawClient raw(port);
    std::string resource = "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET";
    ViSession vi = VI_NULL;
    check(qel900_init(resource.c_str(), VI_TRUE, VI_FALSE, &vi), "qel900_init");
    acceptor.join();

    // Our VISA alone, without the driver, on a session of its own to the same server.
    ViSession rm = VI_NULL, direct = VI_NULL;
    check(viOpenDefaultRM(&rm), "viOpenDefaultRM");
    std::thread second([&] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd >= 0) std::thread([fd, &big] { serve(fd, big); }).detach();
    });
    check(viOpen(rm, resource.c_str(), VI_NO_LOCK, 0, &direct), "viOpen");
    second.join();
    close(listener);
    auto visaQuery = [&](const char* text) {
        std::string line = std::string(text) + "\n";
        ViUInt32 n = 0;
        check(viWrite(direct, reinterpret_cast<ViConstBuf>(line.data()), static_cast<ViUInt32>(line.size()), &n), "viWrite");
        ViByte chunk[256];
        ViStatus status;
        do status = viRead(direct, chunk, sizeof chunk, &n);
        while (status == VI_SUCCESS_MAX_CNT);
        check(status, "viRead");
    };

    std::vector<ViChar> reply(bigSize + 256);
    struct Row {
        const char* what;
        std::function<void()> floor, driver;
        int batch;
    };
    const Row rows[] = {
        {"VISA only: viWrite+viRead loop", [&] { raw.query("MEAS:VOLT?"); }, [&] { visaQuery("MEAS:VOLT?"); }, 2000},
        {"VISA only: 1 MB, 256-byte reads", [&] { raw.query("BIG?"); }, [&] { visaQuery("BIG?"); }, 20},
        {"query (MEAS:VOLT?)", [&] { raw.query("MEAS:VOLT?"); },
         [&] { check(qel900_cmdString_Q(vi, "MEAS:VOLT?", 256, reply.data()), "query"); }, 2000},
        {"write-only command (VOLT 24)", [&] { raw.command("VOLT 24"); },
         [&] { check(qel900_cmd(vi, "VOLT 24"), "command"); }, 20000},
        {"1 MB reply (BIG?)", [&] { raw.query("BIG?"); },
         [&] { check(qel900_cmdString_Q(vi, "BIG?", static_cast<ViInt32>(reply.size()), reply.data()), "big"); }, 20},
    };

    std::printf("%-30s %14s %14s %8s\n", "operation", "floor us/op", "driver us/op", "ratio");
    for (const auto& row : rows) {
        // Warm both paths, then alternate them so that drift on a shared machine hits both.
        measure(row.floor, 1, row.batch / 10 + 1);
        measure(row.driver, 1, row.batch / 10 + 1);
        double floor = 0, driver = 0;
        for (int i = 0; i < 3; ++i) {
            floor += measure(row.floor, rounds, row.batch / 10 + 1);
            driver += measure(row.driver, rounds, row.batch / 10 + 1);
        }
        std::printf("%-30s %14.2f %14.2f %8.3f\n", row.what, floor / 3, driver / 3, driver / floor);
        if (std::strstr(row.what, "1 MB"))
            std::printf("%-30s %14.1f %14.1f %8s\n", "  throughput MB/s", bigSize / floor, bigSize / driver, "");
    }
    // Commands without replies pile up in the server; a last query makes sure all were taken.
    raw.query("*IDN?");
    check(qel900_cmdString_Q(vi, "*IDN?", 256, reply.data()), "final query");
    qel900_close(vi);
    viClose(rm);
    return 0;
}
