/*
 * Serves the panel over HTTP and holds the event queue between the sampler and the open pages. A
 * request first passes one gate that checks the host, the tokens and, for a POST, its origin and
 * type; then a route handler calls the Station or the control table. publish() numbers each event
 * and appends it to a bounded queue, and each stream remembers the last number it handled, so all
 * pages share one queue under one mutex. start() binds before its thread listens, and stop() wakes
 * the waiting streams before it joins that thread.
 */
#include "Server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <sstream>

#include "Assets.h"
#include "Controls.h"

namespace qel900panel {

namespace {

using json = nlohmann::json;

// A stream that falls further behind than this misses the oldest events. At 10 samples per second,
// 256 events cover about 25 seconds.
constexpr std::size_t keptEvents = 256;
constexpr int eventStreamThreads = 48; // each open page holds one for its event stream

bool sameToken(const std::string& given, const std::string& expected)
{
    // Compares in constant time, so that the time of a refusal tells nothing about the token.
    if (given.size() != expected.size()) return false;
    // XOR is zero only for equal bytes and OR never clears a bit, so one difference anywhere keeps
    // diff non-zero: "ab" against "ac" leaves 1. The loop has no early exit on purpose.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

// The first form found wins: bearer header, own header, then query parameter. The parameter serves
// address bars and browser event streams, which cannot set headers. An empty result means that no
// token was given.
std::string requestToken(const httplib::Request& req)
{
    const std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0) return auth.substr(7);
    if (req.has_header("X-Qel900-Token")) return req.get_header_value("X-Qel900-Token");
    if (req.has_param("token")) return req.get_param_value("token");
    return {};
}

void reply(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    // dump() with replacement keeps the JSON valid whatever bytes an instrument sent.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& why)
{
    reply(res, status, {{"error", why}});
}

// Escapes what the Prometheus text format does not allow raw inside a quoted label: a"b becomes
// a\"b. A line break is replaced rather than prefixed, hence the continue; a raw one would split
// the metric line.
std::string label(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Nine significant digits without trailing zeros: 12.5 stays "12.5" and 1234567890 becomes
// "1.23456789e+09". The longest result fits the buffer easily.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

} // namespace

// Compares text only and resolves nothing. The IPv6 form is expected without brackets, as
// splitListen leaves it. Both the token rule in checkSettings and the Host check depend on the
// answer.
bool isLoopback(const std::string& host)
{
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Makes 32 hex digits of 4 bits each, 128 bits in all. Hex digits need no escaping in a URL and
// pass the character test in checkSettings.
std::string makeToken()
{
    std::random_device random;
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) token += hex[random() & 0xF];
    return token;
}

Server::Server(Station& station, ServerOptions options)
    : station_(station), options_(std::move(options)), http_(std::make_unique<httplib::Server>())
{
    // An access token doubles as the write token. Without one, a new write token is made for each
    // Server, and clients get it from the served page.
    writeToken_ = options_.token.empty() ? makeToken() : options_.token;
    // Each open event stream blocks a worker, so the pool has to be larger than the number of open
    // pages for other requests to be answered. httplib takes ownership of the pool.
    http_->new_task_queue = [] { return new httplib::ThreadPool(eventStreamThreads); };
    routes();
}

// Destroying a thread that is still joinable would end the program. After an earlier stop() there
// is nothing left to join.
Server::~Server()
{
    stop();
}

// Binding happens on the caller's thread, so a failure is reported at once. port_ holds the real
// port before the listening thread starts, because the Host check and url() read it; zero or less
// covers the failure of either bind call.
bool Server::start(std::string& error)
{
    port_ = options_.port == 0 ? http_->bind_to_any_port(options_.host) : options_.port;
    if (options_.port != 0 && !http_->bind_to_port(options_.host, options_.port)) port_ = -1;
    if (port_ <= 0) {
        error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port);
        return false;
    }
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    return true;
}

std::string Server::url() const
{
    const std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
    std::string url = "http://" + host + ":" + std::to_string(port_) + "/";
    if (options_.metricsOnly) url += "metrics";
    if (!options_.token.empty()) url += "?token=" + options_.token;
    return url;
}

// The flag is set under the mutex so that a stream about to wait cannot miss it. Without the
// wake-up, the join could last until the streams' five-second wait runs out.
void Server::stop()
{
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        stopping_ = true;
    }
    eventsChanged_.notify_all();
    http_->stop();
    if (thread_.joinable()) thread_.join();
}

// The data must be a single line, since a line break would end the field and the blank line ends
// the event; dump() without indentation ensures this. Numbering and appending under one lock keep
// the queue sorted by number.
void Server::publish(const std::string& event, const std::string& data)
{
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        events_.emplace_back(nextEvent_++, "event: " + event + "\ndata: " + data + "\n\n");
        if (events_.size() > keptEvents) events_.pop_front();
    }
    eventsChanged_.notify_all();
}

std::string Server::metrics() const
{
    const auto& info = station_.info();
    const std::string common = "resource=\"" + label(info.resource) + "\",model=\"" + label(info.model) + "\"";
    std::ostringstream out;
    // A copy, so the station's lock is not held while the text is built. Before the first sample
    // the gauges have headers but no values.
    const auto samples = station_.latest();
    struct Gauge {
        const char* name;
        const char* help;
        double (*value)(const Sample&);
    };
    // Lambdas without captures convert to plain function pointers, so a new gauge needs only a new
    // row here.
    static const Gauge gauges[] = {
        {"qel900_voltage_volts", "Voltage measured at the input.", [](const Sample& s) { return s.voltage; }},
        {"qel900_current_amperes", "Current measured at the input.", [](const Sample& s) { return s.current; }},
        {"qel900_power_watts", "Power measured at the input.", [](const Sample& s) { return s.power; }},
        {"qel900_input_on", "1 when the input is switched on.", [](const Sample& s) { return s.input ? 1.0 : 0.0; }},
        {"qel900_protection_tripped", "1 when a protection switched the input off.",
         [](const Sample& s) { return s.tripped ? 1.0 : 0.0; }},
    };
    for (const auto& g : gauges) {
        out << "# HELP " << g.name << ' ' << g.help << "\n# TYPE " << g.name << " gauge\n";
        for (const auto& [channel, sample] : samples)
            out << g.name << '{' << common << ",channel=\"" << channel << "\"} " << number(g.value(sample)) << '\n';
    }
    out << "# HELP qel900_instrument_errors_total Errors read from the instrument's error queue.\n"
        << "# TYPE qel900_instrument_errors_total counter\n"
        << "qel900_instrument_errors_total{" << common << "} " << station_.errorCount() << '\n'
        << "# HELP qel900_samples_total Readings taken by the panel.\n"
        << "# TYPE qel900_samples_total counter\n"
        << "qel900_samples_total{" << common << "} " << station_.sampleCount() << '\n'
        << "# HELP qel900_up 1 while the session to the instrument works.\n"
        << "# TYPE qel900_up gauge\n"
        << "qel900_up{" << common << "} " << (station_.lost() ? 0 : 1) << '\n';
    return out.str();
}

void Server::routes()
{
    using httplib::Request;
    using httplib::Response;
    // Runs before every route. Handled ends the request with the refusal already written,
    // Unhandled passes it on to the routes.
    http_->set_pre_routing_handler([this](const Request& req, Response& res) {
        const std::string host = req.get_header_value("Host");
        // On loopback a page of another site could reach us through a name that resolves to
        // 127.0.0.1; only our own names are served.
        if (isLoopback(options_.host)) {
            // With port 8900, "localhost:8900" passes while "example.org:8900" gets a 403, even if
            // that name resolves to this machine.
            const std::string port = ":" + std::to_string(port_);
            if (host != "127.0.0.1" + port && host != "localhost" + port && host != "[::1]" + port &&
                host != options_.host + port) {
                refuse(res, 403, "unexpected Host header");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (!options_.token.empty() && !sameToken(requestToken(req), options_.token)) {
            refuse(res, 403, "a valid token is needed");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST") {
            const std::string origin = req.get_header_value("Origin");
            // Browsers name the calling page's origin in a POST. Programs that send no Origin pass
            // this test but still need the write token.
            if (!origin.empty() && origin != "http://" + host) {
                refuse(res, 403, "requests from another origin are refused");
                return httplib::Server::HandlerResponse::Handled;
            }
            // A prefix test, so "application/json; charset=utf-8" passes. A plain HTML form cannot
            // send this type.
            if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
                refuse(res, 415, "the body must be JSON (Content-Type: application/json)");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Only this header counts here: a bearer header or query parameter that satisfied the
            // access check does not replace it.
            if (!sameToken(req.get_header_value("X-Qel900-Token"), writeToken_)) {
                refuse(res, 403, "the page's token is missing");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    http_->Get("/metrics", [this](const Request&, Response& res) {
        res.set_content(metrics(), "text/plain; version=0.0.4; charset=utf-8");
    });
    // The gate and /metrics are in place by now; in this mode the page and the control routes are
    // never registered.
    if (options_.metricsOnly) return;

    http_->Get("/", [this](const Request&, Response& res) {
        const Asset* page = findAsset("/index.html");
        std::string body(page->body);
        const std::string mark = "{{WRITE_TOKEN}}";
        const auto at = body.find(mark);
        if (at != std::string::npos) body.replace(at, mark.size(), writeToken_);
        // Keeps a browser from showing a stored page whose write token belongs to an earlier run.
        res.set_header("Cache-Control", "no-store");
        res.set_content(body, std::string(page->type).c_str());
    });
    http_->Get(R"(/assets/.+)", [](const Request& req, Response& res) {
        const Asset* asset = findAsset(req.path);
        if (!asset) return refuse(res, 404, "no such file");
        res.set_content(std::string(asset->body), std::string(asset->type).c_str());
    });
    http_->Get("/api/info", [this](const Request&, Response& res) {
        const auto& i = station_.info();
        reply(res, 200,
              {{"resource", i.resource},
               {"manufacturer", i.manufacturer},
               {"model", i.model},
               {"serial", i.serial},
               {"firmware", i.firmware},
               {"channels", i.channels},
               {"simulated", options_.simulated},
               {"controls", controlNames()}});
    });
    http_->Get("/api/state", [this](const Request&, Response& res) {
        // 502 means that the instrument refused and a later try may work, 503 that the session is
        // lost.
        try {
            reply(res, 200, readSettings(station_));
        } catch (const Refusal& refusal) {
            refuse(res, 502, refusal.what());
        } catch (const LostInstrument& lost) {
            refuse(res, 503, lost.what());
        }
    });
    http_->Get("/api/errors", [this](const Request&, Response& res) {
        json list = json::array();
        for (const auto& e : station_.errors())
            list.push_back({{"time_s", e.time}, {"code", e.code}, {"message", e.message}});
        reply(res, 200, {{"errors", list}, {"count", station_.errorCount()}});
    });
    http_->Post("/api/control", [this](const Request& req, Response& res) {
        // With these arguments a syntax error yields a discarded value instead of an exception.
        const json request = json::parse(req.body, nullptr, false);
        if (request.is_discarded()) return refuse(res, 400, "the body is not valid JSON");
        try {
            applyControl(station_, request);
            // Settings are read back after the change, so this reply and the other pages show what
            // the instrument reports rather than what was requested.
            const json settings = readSettings(station_);
            publish("settings", settings.dump(-1, ' ', false, json::error_handler_t::replace));
            reply(res, 200, {{"ok", true}, {"settings", settings}});
        } catch (const BadRequest& bad) {
            refuse(res, 400, bad.what());
        } catch (const Refusal& refusal) {
            // Published as well as returned, so the other open pages learn of the refusal too.
            publish("refusal", json{{"error", refusal.what()}}.dump(-1, ' ', false, json::error_handler_t::replace));
            refuse(res, 422, refusal.what());
        } catch (const LostInstrument& lost) {
            refuse(res, 503, lost.what());
        }
    });
    http_->Get("/api/events", [this](const Request&, Response& res) {
        res.set_header("Cache-Control", "no-store");
        // With nextEvent_ at 30, seen becomes 10 and the first chunk holds events 11 to 29. The
        // comparison keeps the unsigned subtraction from wrapping while there are few events.
        std::uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(eventsMutex_);
            // A new page starts with the latest events, not the whole history.
            seen = nextEvent_ > 20 ? nextEvent_ - 20 : 0;
        }
        // httplib calls this provider repeatedly until it returns false. The mutable lambda
        // carries seen from one call to the next, separately for each connection.
        res.set_chunked_content_provider(
            "text/event-stream", [this, seen](std::size_t, httplib::DataSink& sink) mutable {
                std::string chunk;
                {
                    std::unique_lock<std::mutex> lock(eventsMutex_);
                    // nextEvent_ - 1 is the newest number, so the wait ends on a new event, on
                    // stop() or after five seconds.
                    eventsChanged_.wait_for(lock, std::chrono::seconds(5),
                                            [&] { return stopping_ || nextEvent_ - 1 > seen; });
                    if (stopping_) {
                        sink.done();
                        return false;
                    }
                    for (const auto& [number, text] : events_) {
                        if (number > seen) chunk += text;
                    }
                    seen = nextEvent_ - 1;
                }
                // A comment keeps proxies and the browser from timing the stream out.
                if (chunk.empty()) chunk = ": idle\n\n";
                // Written after the lock is released, so a slow page does not hold up publish(). A
                // failed write returns false and ends the stream.
                return sink.write(chunk.data(), chunk.size());
            });
    });
}

} // namespace qel900panel
