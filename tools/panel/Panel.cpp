/*
 * Runs one panel session from start to end: it checks the settings, asks the instrument who it is,
 * and wires a Station, which samples, to a Server, which shows the samples. Readings travel on the
 * sampler thread through a callback into the server's event stream, while the calling thread just
 * waits for a stop request or a loss. checkSettings comes before runPanel, because it validates
 * the address and may fill in the token that runPanel passes on.
 */
#include "Panel.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "Server.h"
#include "Station.h"

namespace qel900panel {

namespace {

// Cuts at the last colon, so "[::1]:8900" gives host "::1" and port 8900. The brackets go because
// binding wants the bare address.
bool splitListen(const std::string& listen, std::string& host, int& port)
{
    const auto colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string digits = listen.substr(colon + 1);
    // Five digits at most keep stoi from overflowing; "99999" passes here and fails the range test
    // below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(digits);
    return port <= 65535;
}

// Cuts at the first three commas only, so "A,B,C,1.0,2" keeps "1.0,2" whole as the fourth part.
std::vector<std::string> splitIdentity(const std::string& reply)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (int i = 0; i < 3; ++i) {
        const auto comma = reply.find(',', start);
        if (comma == std::string::npos) break;
        parts.push_back(reply.substr(start, comma - start));
        start = comma + 1;
    }
    parts.push_back(reply.substr(start));
    // Pads a short reply with empty parts, so the caller can index 0 to 3.
    parts.resize(4);
    return parts;
}

} // namespace

std::string checkSettings(PanelSettings& settings)
{
    std::string host;
    int port = 0;
    if (!splitListen(settings.listen, host, port))
        return "--listen takes HOST:PORT, for example 127.0.0.1:8900 (port 0 picks a free one)";
    // Written as a negation so that NaN is refused too. The sampler divides by the rate, so zero
    // must not get through.
    if (!(settings.rate > 0 && settings.rate <= 100)) return "--rate takes samples per second from 0.1 to 100";
    if (!settings.token.empty() && settings.token.find_first_of(" \t\r\n&?#%/") != std::string::npos)
        return "--token must not contain blanks or any of & ? # % /";
    // Beyond loopback anyone who can reach the port could switch the input on: a token is needed.
    if (!isLoopback(host) && settings.token.empty()) settings.token = makeToken();
    return {};
}

int runPanel(ViSession vi, const PanelSettings& settings, const std::function<bool()>& stopRequested,
             const std::function<void(const std::string&)>& say)
{
    StationInfo info;
    info.resource = settings.resource;
    ViChar identity[256] = {};
    // A failed query leaves the identity fields empty and the panel still starts.
    if (qel900_cmdString_Q(vi, "*IDN?", sizeof identity, identity) >= VI_SUCCESS) {
        std::string text = identity;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const auto parts = splitIdentity(text);
        info.manufacturer = parts[0];
        info.model = parts[1];
        info.serial = parts[2];
        info.firmware = parts[3];
    }
    ViInt32 channels = 1;
    if (qel900_getChannel(vi, QEL900_CHAN_MAX, &channels) >= VI_SUCCESS && channels > 0) info.channels = channels;

    ServerOptions options;
    int port = 0;
    splitListen(settings.listen, options.host, port);
    options.port = port;
    options.token = settings.token;
    options.metricsOnly = settings.metricsOnly;
    options.simulated = settings.simulated;

    // Declared before the server, which holds a reference to it and so must be destroyed first.
    Station station(vi, info);
    Server server(station, options);
    std::string error;
    if (!server.start(error)) {
        say(error);
        return 1;
    }
    std::printf("%s\n", server.url().c_str());
    std::fflush(stdout);
    if (!settings.metricsOnly) say("front panel at " + server.url() + " (Ctrl-C stops it and switches the input off)");

    station.start(settings.rate, [&server](const Sample& s) {
        const nlohmann::json sample = {{"time", s.time},       {"channel", s.channel}, {"voltage", s.voltage},
                                       {"current", s.current}, {"power", s.power},     {"input", s.input},
                                       {"tripped", s.tripped}};
        server.publish("sample", sample.dump());
    });
    while (!stopRequested() && !station.lost()) std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const bool lost = station.lost();
    if (lost) {
        server.publish("lost", nlohmann::json{{"reason", station.lostReason()}}.dump(
                                   -1, ' ', false, nlohmann::json::error_handler_t::replace));
        say("the instrument was lost: " + station.lostReason());
        // The pages get a moment to show it before the server goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The sampler goes first because its callback uses the server, then the server so that no
    // request can switch an input on again after switchOff().
    station.stop();
    server.stop();
    station.switchOff();
    return lost ? 1 : 0;
}

} // namespace qel900panel
