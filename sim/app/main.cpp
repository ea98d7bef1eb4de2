// qel900-sim: a simulated KX load on the network, for programs in any language and for our tests.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "SimServer.h"
#include "WireLog.h"
#include "kxsim/SimulatedLoad.h"

namespace {

// The handler does nothing but set this flag, since little else is allowed inside a signal
// handler; the actual stopping is left to server.run, which is given the flag.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int)
{
    stopRequested = 1;
}

// The defaults named here are set elsewhere, some in main and some in FixtureOptions, so a change
// there has to be repeated in this text.
const char* usage =
    "usage: qel900-sim [options]\n"
    "  --model NAME          KX310 KX311 KX320 KX321 KX330 KX331 (default KX311)\n"
    "  --listen ADDR         IPv4 address to listen on (default 127.0.0.1)\n"
    "  --socket-port N|auto  raw SCPI port (default 5025; 0 = off; auto = any free port)\n"
    "  --vxi11-port N|auto   VXI-11 core port (default 0 = off)\n"
    "  --hislip-port [N|auto]\n"
    "                        HiSLIP port (off unless given; 4880 without a number)\n"
    "  --portmapper          answer portmapper calls ourselves (on --portmapper-port, default 111)\n"
    "  --portmapper-port N|auto\n"
    "  --no-rpcbind          do not register VXI-11 with a running rpcbind\n"
    "  --maker TEXT --serial TEXT\n"
    "  --source supply|battery --voltage V --resistance OHM --current-limit A\n"
    "  --capacity AH --full V --empty V --noise REL --seed N --speed X\n"
    "  --chemistry linear|li-ion|lifepo4|nimh|lead-acid --cells N --soc PERCENT --temperature DEGC\n"
    "  --channel-source N:key=value,...   channel N's own source (repeatable), e.g.\n"
    "                        --channel-source 2:chemistry=li-ion,capacity=2.5\n"
    "  --reply-delay MS      hold every reply this long\n"
    "  --drop-replies N|P    drop every Nth reply, or each with probability P (0<P<1)\n"
    "  --close-after N       close a connection after its Nth message\n"
    "  --garbage-replies     send garbage in place of every reply\n"
    "  --max-clients N       clients open at once, and connections per listener (default 256)\n"
    "  --idle-timeout S      close a connection that sent nothing for S seconds (default off)\n"
    "  --threads N           serving threads (default one per core, at most 8)\n"
    "  --exit-on-eof         stop when standard input closes\n"
    "  -v, -vv               log connections; also every message\n"
    "  --version             print the version and exit\n"
    "Prints 'listening socket=ADDR:PORT vxi11=ADDR:PORT portmapper=ADDR:PORT hislip=ADDR:PORT' (or =off) once ready.\n";

// Returns the exit status 2 for bad options, so that main can write return fail(...). A server
// that does not start exits with 1 instead.
int fail(const std::string& message)
{
    std::cerr << "qel900-sim: " << message << "\n";
    return 2;
}

// "auto" is any free port (0 to the kernel); 0 is off.
bool parsePort(const std::string& text, std::optional<std::uint16_t>& port, bool zeroIsOff)
{
    if (text == "auto") {
        port = 0;
        return true;
    }
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The end pointer catches trailing text such as 80x, and the range check catches values that
    // would not fit 16 bits. The port is left as it was on a refusal.
    if (text.empty() || *end || v < 0 || v > 65535) return false;
    // An empty optional means off, while a stored 0 means any free port, so the two must not be
    // mixed up.
    if (v == 0 && zeroIsOff)
        port.reset();
    else
        port = static_cast<std::uint16_t>(v);
    return true;
}

bool parseUnsigned(const std::string& text, unsigned& into)
{
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the value round, hence the test of the first
    // character. The upper bound keeps the result within a 32-bit unsigned.
    if (text.empty() || *end || text[0] == '-' || v > 1000000000UL) return false;
    into = static_cast<unsigned>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace kxsim;
    FixtureOptions fixture;
    server::ServerConfig config;
    server::WireLog log;
    std::optional<std::uint16_t> portmapperPort = 111;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. It returns false when the command line ends first.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            std::cout << usage;
            return 0;
        } else if (arg == "--version") {
            std::cout << "qel900-sim " << QEL900_VERSION << "\n";
            return 0;
        } else if (arg == "-v") {
            // Only ever raises the level, so -v after -vv does not lower it.
            log.level = std::max(log.level, 1);
        } else if (arg == "-vv") {
            log.level = 2;
        } else if (arg == "--portmapper") {
            config.portmapper = true;
        } else if (arg == "--no-rpcbind") {
            config.registerWithRpcbind = false;
        } else if (arg == "--garbage-replies") {
            config.faults.garbageReplies = true;
        } else if (arg == "--exit-on-eof") {
            config.exitOnEof = true;
        } else if (arg == "--hislip-port") {
            // The value may be left out: HiSLIP has a port of its own, 4880.
            bool valueFollows = i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0;
            // Followed by another long option or by nothing, the option means 4880; followed by
            // auto, it stores 0 for any free port.
            if (!valueFollows)
                config.hislipPort = 4880;
            else if (!parsePort(argv[++i], config.hislipPort, true))
                return fail(std::string("--hislip-port: not a port: ") + argv[i]);
        } else if (arg.rfind("--", 0) != 0) {
            return fail("unexpected argument '" + arg + "'\n" + usage);
        } else if (!value(v)) {
            return fail("option " + arg + " needs a value");
        } else if (arg == "--listen") {
            config.listenAddress = v;
        } else if (arg == "--socket-port") {
            if (!parsePort(v, config.socketPort, true)) return fail("--socket-port: not a port: " + v);
        } else if (arg == "--vxi11-port") {
            if (!parsePort(v, config.vxi11Port, true)) return fail("--vxi11-port: not a port: " + v);
        } else if (arg == "--portmapper-port") {
            if (!parsePort(v, portmapperPort, false)) return fail("--portmapper-port: not a port: " + v);
        } else if (arg == "--reply-delay") {
            unsigned ms = 0;
            if (!parseUnsigned(v, ms)) return fail("--reply-delay: not a number of milliseconds: " + v);
            // Given in milliseconds and kept in seconds: 250 becomes 0.25.
            config.faults.replyDelaySeconds = ms / 1000.0;
        } else if (arg == "--drop-replies") {
            // One option serves two settings: 0.1 is a probability, while 5 lies outside the open
            // range and is parsed as a count. Text that is no number gives 0 here and is then
            // refused by parseUnsigned, as is 1.5.
            double p = std::atof(v.c_str());
            if (p > 0 && p < 1)
                config.faults.dropProbability = p;
            else if (!parseUnsigned(v, config.faults.dropEvery))
                return fail("--drop-replies: N or a probability: " + v);
        } else if (arg == "--close-after") {
            if (!parseUnsigned(v, config.faults.closeAfterMessages)) return fail("--close-after: not a count: " + v);
        } else if (arg == "--max-clients") {
            unsigned n = 0;
            if (!parseUnsigned(v, n) || n == 0 || n > 100000)
                return fail("--max-clients: a count from 1 to 100000: " + v);
            config.maxClients = n;
        } else if (arg == "--idle-timeout") {
            char* end = nullptr;
            double seconds = std::strtod(v.c_str(), &end);
            // Written as a negated comparison so that NaN, which strtod accepts, is refused as
            // well.
            if (v.empty() || *end || !(seconds >= 0) || seconds > 1e6)
                return fail("--idle-timeout: seconds, 0 for off: " + v);
            config.idleTimeout = seconds;
        } else if (arg == "--threads") {
            unsigned n = 0;
            if (!parseUnsigned(v, n) || n == 0 || n > 64) return fail("--threads: a count from 1 to 64: " + v);
            config.threads = n;
        } else {
            std::string error;
            // The remaining long options are fixture keys, passed on without their dashes:
            // --voltage 12 becomes the key voltage with the value 12. A new fixture key therefore
            // needs no branch here.
            if (!applyFixtureOption(arg.substr(2), v, fixture, error)) return fail(error);
        }
    }
    // parsePort never empties this optional, because it is called with zeroIsOff false; a 0 given
    // for this port means any free port.
    config.portmapperPort = portmapperPort.value_or(111);
    // Copied after the loop, so --seed counts wherever it stands, and one seed serves both the
    // reading noise and the faults.
    config.faults.seed = fixture.seed;

    std::string error;
    // Declared before the server, which works on it by reference, so that it is destroyed after
    // the server.
    std::unique_ptr<SimulatedLoad> instrument = SimulatedLoad::create(fixture, error);
    if (!instrument) return fail(error);

    // Installed before the server starts, so a signal during startup sets the flag instead of
    // ending the process at once.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Writing to a connection that the peer has closed would otherwise kill the whole process;
    // ignored, it becomes an error of that write.
    std::signal(SIGPIPE, SIG_IGN);

    server::SimServer server(*instrument, config, log);
    if (!server.start(error)) {
        std::cerr << "qel900-sim: " << error << "\n";
        return 1;
    }
    // Printed only after a successful start, and flushed by endl, so a program reading our output
    // through a pipe can wait for this line before it connects.
    std::cout << server.listeningLine() << std::endl;
    log.connection("simulating " + fixture.model + " (" + fixture.source + ")");
    server.run(stopRequested);
    log.connection("stopped");
    return 0;
}
