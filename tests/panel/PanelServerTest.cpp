// The panel's HTTP requests against the in-process simulator: good and bad requests, the
// token, the origin and host checks, the event stream and /metrics.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <thread>

#include "Server.h"
#include "Station.h"

using nlohmann::json;
using namespace qel900panel;

namespace {

// Stacks a driver session, a Station on that session, a Server on that station and an HTTP client
// on the server's port. SetUp builds nothing: each test calls open() itself, because the token and
// the metrics-only mode are fixed when the server is made.
class PanelServerTest : public ::testing::Test {
protected:
    void open(const std::string& token = "", bool metricsOnly = false)
    {
        ASSERT_EQ(qel900_init("SIM::KX311::INSTR", VI_TRUE, VI_TRUE, &vi), VI_SUCCESS);
        // With polling on, a setting that the instrument refuses comes back as an error of the
        // same driver call, which is how a bad value can be answered within its own request.
        ASSERT_EQ(qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_POLL, 0), VI_SUCCESS);
        StationInfo info{"SIM::KX311::INSTR", "KX Instruments", "KX311", "SIM00001", "1.0", 2};
        station = std::make_unique<Station>(vi, info);
        ServerOptions options;
        // Port 0 lets the system choose a free port, so test runs do not collide; the client asks
        // server->port() for the real one.
        options.port = 0;
        options.token = token;
        options.metricsOnly = metricsOnly;
        server = std::make_unique<Server>(*station, options);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        client->set_read_timeout(5, 0);
    }

    void TearDown() override
    {
        // Goes from the outside in: the server uses the station and the station uses the session,
        // so the session closes last. The checks are needed because a failed assertion in open()
        // can leave the later members unset.
        if (server) server->stop();
        if (station) station->stop();
        if (vi != VI_NULL) qel900_close(vi);
    }

    // The write token that the page carries in its meta tag.
    std::string pageToken()
    {
        // Finds the tag's text up to the opening quote of its content, then takes everything
        // before the next quote. A page without the tag gives an empty token.
        auto page = client->Get("/");
        const std::string mark = "name=\"qel900-token\" content=\"";
        const auto at = page->body.find(mark);
        if (at == std::string::npos) return {};
        const auto start = at + mark.size();
        return page->body.substr(start, page->body.find('"', start) - start);
    }

    httplib::Result post(const std::string& body, httplib::Headers headers = {})
    {
        // A token that the test passes itself is kept. Headers is a multimap, so adding the page's
        // token without this check would send both.
        if (!headers.count("X-Qel900-Token")) headers.emplace("X-Qel900-Token", pageToken());
        return client->Post("/api/control", headers, body, "application/json");
    }

    json settingOf(const char* name)
    {
        // Asks the server afresh, so a test sees the state that stands after its requests and not
        // just the answer to one of them.
        auto state = client->Get("/api/state");
        return json::parse(state->body)[name];
    }

    ViSession vi = VI_NULL;
    // Members are destroyed in reverse order: the client first, then the server, and the station
    // that the server refers to last.
    std::unique_ptr<Station> station;
    std::unique_ptr<Server> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(PanelServerTest, PageCarriesAWriteTokenAndInfoNamesTheInstrument)
{
    open();
    auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // Looks at both ends of the substitution: a token of 32 characters is in the tag, and the
    // placeholder is nowhere in the page.
    EXPECT_EQ(pageToken().size(), 32u);
    EXPECT_EQ(page->body.find("{{WRITE_TOKEN}}"), std::string::npos);
    for (const char* asset : {"/assets/panel.js", "/assets/panel.css", "/assets/chart.js"}) {
        auto got = client->Get(asset);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, 200) << asset;
    }
    auto info = json::parse(client->Get("/api/info")->body);
    EXPECT_EQ(info["model"], "KX311");
    EXPECT_EQ(info["channels"], 2);
}

TEST_F(PanelServerTest, ControlsReachTheInstrumentAndComeBackAsSettings)
{
    open();
    struct Case {
        const char* body;
        const char* setting;
        json expected;
    };
    // The cases run in this order on one instrument, so input goes on and then off again. JSON
    // numbers compare by value, so a 2 that was sent matches 2.0 whichever form the server answers
    // with.
    const Case cases[] = {
        {R"({"control":"current","value":2})", "current", 2.0},
        {R"({"control":"mode","value":"cr"})", "mode", "cr"},
        {R"({"control":"input","value":true})", "input", true},
        {R"({"control":"input","value":false})", "input", false},
        {R"({"control":"protection","value":{"enabled":true,"level":5,"delay":0.5}})", "protection",
         json{{"enabled", true}, {"level", 5.0}, {"delay", 0.5}}},
        {R"({"control":"channel","value":2})", "channel", 2},
    };
    for (const auto& c : cases) {
        auto answer = post(c.body);
        ASSERT_TRUE(answer) << c.body;
        EXPECT_EQ(answer->status, 200) << c.body << " -> " << answer->body;
        EXPECT_EQ(json::parse(answer->body)["settings"][c.setting], c.expected) << c.body;
    }
}

TEST_F(PanelServerTest, BadRequestsAreRefusedBeforeTheInstrumentHearsOfThem)
{
    open();
    // Sets a known level first. The bad requests for current carry other values, so one that
    // slipped through would show as a change from 1.5.
    ASSERT_EQ(post(R"({"control":"current","value":1.5})")->status, 200);
    // Each body breaks a rule of form: not JSON, not an object, an unknown control, a missing,
    // extra or mistyped member, or an unknown mode. The last one is a number beyond the range of a
    // double, which ends near 1.8e308.
    const char* bad[] = {
        "not json",
        "[1,2]",
        R"({"control":"nope","value":1})",
        R"({"control":"current"})",
        R"({"control":"current","value":"2"})",
        R"({"control":"current","value":2,"extra":1})",
        R"({"control":"channel","value":1.5})",
        R"({"control":"mode","value":"cp"})",
        R"({"control":"input","value":1})",
        R"({"control":"reset","value":1})",
        R"({"control":"protection","value":{"enabled":true,"level":1}})",
        R"({"control":"protection","value":{"enabled":true,"level":1,"delay":0,"colour":"red"}})",
        R"({"control":"current","value":1e999})",
    };
    for (const char* body : bad) {
        auto answer = post(body);
        ASSERT_TRUE(answer) << body;
        EXPECT_EQ(answer->status, 400) << body << " -> " << answer->body;
        EXPECT_FALSE(json::parse(answer->body)["error"].get<std::string>().empty()) << body;
    }
    EXPECT_EQ(settingOf("current"), 1.5);
    // A request that was passed on and refused there would have been counted, as the next test
    // shows.
    EXPECT_EQ(station->errorCount(), 0u);
}

TEST_F(PanelServerTest, ARefusedValueComesBackAsTheInstrumentsErrorText)
{
    open();
    // The body is well formed, so it passes the checks that answer 400 and reaches the instrument.
    // The refusal then comes from there, as 422 with the instrument's own number in the text.
    auto answer = post(R"({"control":"current","value":1e6})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 422);
    EXPECT_NE(json::parse(answer->body)["error"].get<std::string>().find("-222"), std::string::npos) << answer->body;
    auto errors = json::parse(client->Get("/api/errors")->body);
    EXPECT_EQ(errors["count"], 1);
}

TEST_F(PanelServerTest, PostsFromOtherSitesOrWithoutThePageTokenAreRefused)
{
    open();
    const std::string body = R"({"control":"input","value":true})";
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    EXPECT_EQ(post(body, {{"X-Qel900-Token", "wrong"}})->status, 403);
    // post() adds the right token here, so the foreign Origin alone causes the refusal.
    EXPECT_EQ(post(body, {{"Origin", "http://attacker.example"}})->status, 403);
    // Token and address are right and only the content type is wrong, which has its own status,
    // 415.
    EXPECT_EQ(client->Post("/api/control", {{"X-Qel900-Token", pageToken()}}, body, "text/plain")->status, 415);
    // A name of another site that resolves to loopback is not ours.
    EXPECT_EQ(client->Get("/api/info", {{"Host", "attacker.example:" + std::to_string(server->port())}})->status, 403);
    // The server's own origin, port included, is accepted, so the refusals above are not a refusal
    // of every Origin header.
    EXPECT_EQ(post(body, {{"Origin", "http://" + host}})->status, 200);
    EXPECT_EQ(settingOf("input"), true);
}

TEST_F(PanelServerTest, WithATokenEveryRequestNeedsIt)
{
    open("s3cret-token");
    // Reading needs the token as well, even for /metrics. It may come in the query or as a Bearer
    // header, and url() already includes it, so the printed address can be opened as it is.
    EXPECT_EQ(client->Get("/metrics")->status, 403);
    EXPECT_EQ(client->Get("/?token=wrong")->status, 403);
    EXPECT_EQ(client->Get("/metrics?token=s3cret-token")->status, 200);
    EXPECT_EQ(client->Get("/api/info", {{"Authorization", "Bearer s3cret-token"}})->status, 200);
    EXPECT_NE(server->url().find("?token=s3cret-token"), std::string::npos);
}

TEST_F(PanelServerTest, SamplesReachTheEventStreamAndMetrics)
{
    open();
    ASSERT_EQ(post(R"({"control":"current","value":2})")->status, 200);
    ASSERT_EQ(post(R"({"control":"input","value":true})")->status, 200);
    // The test joins station and server itself: the callback turns a sample into a "sample" event.
    // Current and input are set before this, so the samples already show them.
    station->start(50, [this](const Sample& s) {
        server->publish("sample", json{{"time", s.time}, {"current", s.current}, {"channel", s.channel}}.dump());
    });
    std::string seen;
    // The event stream holds its connection while it is read, so it gets a client of its own.
    httplib::Client events("127.0.0.1", server->port());
    events.set_read_timeout(5, 0);
    // The text is collected across calls because a chunk may end inside "event: sample". Returning
    // false cancels the request, so its result is ignored and the collected text is checked
    // instead.
    events.Get("/api/events", [&](const char* data, std::size_t size) {
        seen.append(data, size);
        return seen.find("event: sample") == std::string::npos; // stop at the first sample
    });
    EXPECT_NE(seen.find("event: sample"), std::string::npos);

    // Both channels appear once the sampler has been round them.
    std::string metrics;
    // Waits for at most 100 times 50 ms, about 5 seconds, and stops as soon as channel 2 is
    // listed.
    for (int i = 0; i < 100; ++i) {
        metrics = client->Get("/metrics")->body;
        if (metrics.find("channel=\"2\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(metrics.find("# TYPE qel900_current_amperes gauge"), std::string::npos);
    // The newline after the 2 is part of the match, so 20 or 2.5 would not pass.
    EXPECT_NE(metrics.find("qel900_current_amperes{resource=\"SIM::KX311::INSTR\",model=\"KX311\",channel=\"1\"} 2\n"),
              std::string::npos)
        << metrics;
    // Input was switched on for channel 1 only, so a 0 here shows that the channels are reported
    // separately.
    EXPECT_NE(metrics.find("qel900_input_on{resource=\"SIM::KX311::INSTR\",model=\"KX311\",channel=\"2\"} 0"),
              std::string::npos);
    EXPECT_NE(metrics.find("qel900_up{resource=\"SIM::KX311::INSTR\",model=\"KX311\"} 1"), std::string::npos);
}

TEST_F(PanelServerTest, MetricsOnlyServesNothingElse)
{
    open("", true);
    EXPECT_EQ(client->Get("/metrics")->status, 200);
    EXPECT_EQ(client->Get("/")->status, 404);
    // Without a page there is no token to find, so post() sends an empty one. The test asks only
    // that the request does not succeed, not for a certain status.
    EXPECT_NE(post(R"({"control":"input","value":true})")->status, 200);
}

} // namespace
