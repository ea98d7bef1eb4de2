// SIM[board]::<model>[::<options>]::INSTR: a simulated KX load inside this process. One
// instrument per distinct resource name, shared by every session that opens that name and kept
// for the life of the process, as a real instrument keeps its state between sessions. Each session
// is a client of its own: its replies come to it alone, as on a LAN instrument's connections.

#include "FailureReason.h"
#include "transport/Registry.h"

#include <kxsim/SimulatedLoad.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace qelvisa {

namespace {

double now()
{
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The instrument locks itself; `sinkMutex` guards only the sessions that want service requests.
struct SharedInstrument {
    std::unique_ptr<kxsim::SimulatedLoad> instrument;
    std::mutex sinkMutex;
    std::map<const void*, std::function<void()>> serviceRequestSinks;
};

std::mutex benchMutex;
std::map<std::string, std::shared_ptr<SharedInstrument>>& bench()
{
    static auto* instruments = new std::map<std::string, std::shared_ptr<SharedInstrument>>;
    return *instruments;
}

// Bounds what one read takes from the instrument at a time.
constexpr std::size_t maxTake = 64 * 1024;

class SimTransport : public Transport {
public:
    explicit SimTransport(std::shared_ptr<SharedInstrument> shared)
        : shared_(std::move(shared)), client_(shared_->instrument->connect())
    {
    }
    ~SimTransport() override { disableServiceRequests(Deadline(0)); }

    ViStatus read(std::uint8_t* buf, const ReadRequest& request, const Deadline& deadline, ReadResult& result) override
    {
        result = {};
        bool first = true;
        for (;;) {
            if (pending_.empty()) {
                double t = now();
                pending_ = client_->takeOutput(maxTake, t);
                // A read that finds nothing to answer is the controller's error, as on a 488.2 bus.
                if (pending_.empty() && first) client_->readWithoutResponse(t);
                first = false;
            }
            if (!pending_.empty()) {
                // Each reply message carries END with its final LF, as a 488.2 device sends it.
                std::size_t lf = pending_.find('\n');
                std::size_t n = lf == std::string::npos ? pending_.size() : lf + 1;
                if (n > request.max) n = request.max;
                std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n), buf);
                result.count = n;
                result.end = lf != std::string::npos && n == lf + 1;
                pending_.erase(0, n);
                return VI_SUCCESS;
            }
            if (deadline.expired()) return VI_ERROR_TMO;
            // Replies that depend on simulated time appear later; look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ViStatus write(const std::uint8_t* data, std::size_t size, const WriteRequest& request, const Deadline&,
                   std::size_t& written) override
    {
        client_->input(std::string_view(reinterpret_cast<const char*>(data), size), request.end, now());
        written = size;
        return VI_SUCCESS;
    }

    ViStatus clear(const Deadline&) override
    {
        client_->deviceClear(now());
        pending_.clear();
        return VI_SUCCESS;
    }

    ViStatus readStatusByte(const Deadline&, ViUInt16& stb) override
    {
        stb = shared_->instrument->serialPoll(now());
        return VI_SUCCESS;
    }

    ViStatus trigger(const Deadline&) override
    {
        shared_->instrument->trigger(now());
        return VI_SUCCESS;
    }

    bool hasServiceRequests() const override { return true; }

    ViStatus enableServiceRequests(std::function<void()> sink, const Deadline&) override
    {
        std::lock_guard<std::mutex> lock(shared_->sinkMutex);
        shared_->serviceRequestSinks[this] = std::move(sink);
        return VI_SUCCESS;
    }

    void disableServiceRequests(const Deadline&) override
    {
        std::lock_guard<std::mutex> lock(shared_->sinkMutex);
        shared_->serviceRequestSinks.erase(this);
    }

    bool wantsIdle() const override { return true; }
    void idle() override { shared_->instrument->advance(now()); }

private:
    std::shared_ptr<SharedInstrument> shared_;
    std::unique_ptr<kxsim::Client> client_;
    std::string pending_; // of a reply message that a short read left
};

} // namespace

ViStatus openSimTransport(const OpenRequest& request, std::unique_ptr<Transport>& out)
{
    const auto& name = request.name;
    std::lock_guard<std::mutex> lock(benchMutex);
    auto& instruments = bench();
    auto found = instruments.find(name.canonical);
    if (found == instruments.end()) {
        kxsim::FixtureOptions options;
        // Set first as well, so that the options are checked against this model's channels.
        options.model = name.model;
        std::string error;
        if (const char* setting = std::getenv("QEL900_SIM_OPTIONS")) {
            if (!kxsim::parseFixtureOptions(setting, options, error)) {
                reasons::note("QEL900_SIM_OPTIONS: " + error);
                return VI_ERROR_INV_SETUP;
            }
        }
        if (!name.options.empty() && !kxsim::parseFixtureOptions(name.options, options, error)) {
            reasons::note("options in the resource name: " + error);
            return VI_ERROR_INV_RSRC_NAME;
        }
        options.model = name.model;
        auto shared = std::make_shared<SharedInstrument>();
        shared->instrument = kxsim::SimulatedLoad::create(options, error);
        if (!shared->instrument) {
            reasons::note("no simulated " + name.model + ": " + error);
            return VI_ERROR_RSRC_NFOUND;
        }
        SharedInstrument* raw = shared.get();
        // Called from inside the instrument, with its lock held; sessions come and go under sinkMutex.
        shared->instrument->onServiceRequest([raw] {
            std::lock_guard<std::mutex> lock(raw->sinkMutex);
            for (auto& sink : raw->serviceRequestSinks) sink.second();
        });
        found = instruments.emplace(name.canonical, std::move(shared)).first;
    }
    out = std::make_unique<SimTransport>(found->second);
    return VI_SUCCESS;
}

} // namespace qelvisa
