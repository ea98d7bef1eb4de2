/*
 * Owns the conversation with the instrument: a sampler thread reads it at a set rate, while other
 * threads send their driver calls through transaction(). callMutex_ keeps those calls apart, and
 * dataMutex_ guards the results, so readers of samples and errors need not wait for the
 * instrument. Where both are held, callMutex_ is taken first. check() turns a failed status into a
 * Refusal, after which work goes on, or a LostInstrument, after which transaction() refuses
 * further work.
 */
#include "Station.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace qel900panel {

namespace {

// The steady clock does not jump when the system time is changed.
double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Statuses after which the session cannot be trusted any more.
bool isLost(ViStatus status)
{
    return status == VI_ERROR_CONN_LOST || status == VI_ERROR_INV_OBJECT || status == VI_ERROR_IO;
}

// The instrument keeps 20 errors and then one overflow entry; a few more reads cannot hurt.
constexpr int maxErrorReads = 32;
// Other channels of a mainframe are sampled one per tick, for /metrics.
constexpr std::size_t replySize = 512;

// "12;1.5;18;1;0" gives five fields. An empty field at the very end is dropped, so such a reply
// fails the count in sampleChannel.
std::vector<std::string> splitFields(const std::string& reply)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(reply);
    while (std::getline(in, field, ';')) fields.push_back(field);
    return fields;
}

// Reads the leading number and ignores what follows it, so "12.5 V" gives 12.5. Text without a
// number throws a Refusal directly, not through check(), so one odd answer does not mark the
// session as lost.
double number(const std::string& field)
{
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    if (end == field.c_str()) throw Refusal(VI_ERROR_IO, "the instrument answered '" + field + "', not a number");
    return value;
}

} // namespace

Station::Station(ViSession vi, StationInfo info) : vi_(vi), info_(std::move(info)), startTime_(monotonicSeconds())
{
}

Station::~Station()
{
    stop();
}

double Station::now() const
{
    return monotonicSeconds() - startTime_;
}

// The lock covers the whole body, so a sequence such as select, read and restore is not
// interleaved with another thread's. The body must not call transaction() again, as the mutex is
// not recursive. The loss is tested after the wait for the lock, because the previous holder may
// have found it.
void Station::transaction(const std::function<void(ViSession)>& body)
{
    std::lock_guard<std::mutex> lock(callMutex_);
    if (lost_) throw LostInstrument(lostReason());
    body(vi_);
}

// Runs with callMutex_ held by the caller and reads until code 0, a failed read or the limit.
void Station::drainErrors(ViSession vi, std::vector<std::string>& texts)
{
    for (int i = 0; i < maxErrorReads; ++i) {
        ViInt32 code = 0;
        ViChar message[256] = {};
        if (qel900_error_query(vi, &code, message) < VI_SUCCESS || code == 0) break;
        texts.push_back(std::to_string(code) + ", " + message);
        // Taken after the driver call and released on each pass, so readers never wait for an
        // error query.
        std::lock_guard<std::mutex> lock(dataMutex_);
        errors_.push_back({now(), static_cast<long>(code), message});
        // A long session keeps the latest errors only; the count keeps them all.
        if (errors_.size() > 200) errors_.erase(errors_.begin());
        ++errorCount_;
    }
}

// Belongs inside a transaction, because it makes driver calls of its own to fetch the error text.
// Positive statuses are warnings and pass.
void Station::check(ViStatus status, ViSession vi)
{
    if (status >= VI_SUCCESS) return;
    if (isLost(status)) {
        ViChar text[256] = {};
        qel900_error_message(vi, status, text);
        markLost(text);
        throw LostInstrument(text);
    }
    if (status == QEL900_INSTR_ERROR_DETECTED) {
        std::vector<std::string> texts;
        drainErrors(vi, texts);
        std::string joined;
        for (const auto& t : texts) joined += (joined.empty() ? "" : "; ") + t;
        if (joined.empty()) joined = "the instrument reported an error";
        throw Refusal(status, joined);
    }
    ViChar text[256] = {};
    qel900_error_message(vi, status, text);
    throw Refusal(status, text);
}

std::string Station::query(ViSession vi, const std::string& text)
{
    std::string reply(replySize, '\0');
    check(qel900_cmdString_Q(vi, text.c_str(), static_cast<ViInt32>(reply.size()), &reply[0]), vi);
    // Cuts at the first NUL, as the string would otherwise keep its full 512 characters of
    // padding.
    reply.resize(reply.find('\0') == std::string::npos ? reply.size() : reply.find('\0'));
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    return reply;
}

// Reads whichever channel is selected; the argument only labels the sample, so the caller selects
// first.
Sample Station::sampleChannel(ViSession vi, int channel)
{
    // One message for every reading keeps a sample to one round trip on a real instrument.
    const auto fields = splitFields(query(vi, ":MEAS:VOLT?;:MEAS:CURR?;:MEAS:POW?;:INP?;:STAT:QUES:COND?"));
    if (fields.size() != 5) throw Refusal(VI_ERROR_IO, "the instrument's readings came back incomplete");
    Sample s;
    s.time = now();
    s.channel = channel;
    s.voltage = number(fields[0]);
    s.current = number(fields[1]);
    s.power = number(fields[2]);
    s.input = number(fields[3]) != 0;
    // Bit 9 (PS): the input was switched off by a protection and stays off until cleared.
    s.tripped = (static_cast<long>(number(fields[4])) & 512) != 0;
    return s;
}

// onSample runs on the sampler thread with neither mutex held. It must not call stop(), which
// would join its own thread. stopping_ is not cleared here, so a Station samples for one run only.
void Station::start(double rate, std::function<void(const Sample&)> onSample)
{
    sampler_ = std::thread([this, rate, onSample = std::move(onSample)] { run(rate, onSample); });
}

// After it returns, no callback is running and none will follow; a reading in progress is finished
// first.
void Station::stop()
{
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    if (sampler_.joinable()) sampler_.join();
}

void Station::run(double rate, std::function<void(const Sample&)> onSample)
{
    const auto period = std::chrono::duration<double>(1.0 / rate);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(stopMutex_);
            // Returns true only when stopping, even in the middle of a wait; false means that the
            // tick is due.
            if (stopSignal_.wait_until(lock, next, [this] { return stopping_; })) return;
        }
        // Counting from the planned time avoids drift: at rate 10 the ticks fall at 0, 100 and 200
        // ms even if a reading takes 30 ms.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        // A slow instrument makes the rate fall, never the samples pile up.
        if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
        std::vector<Sample> taken;
        try {
            transaction([&](ViSession vi) {
                ViInt32 current = 1;
                check(qel900_getChannel(vi, QEL900_CHAN, &current), vi);
                taken.push_back(sampleChannel(vi, current));
                if (info_.channels > 1) {
                    int other = nextOtherChannel_;
                    // With four channels this goes 1, 2, 3, 4, 1. When the turn falls on the
                    // current channel, no second reading is taken.
                    nextOtherChannel_ = other % info_.channels + 1;
                    if (other != current) {
                        check(qel900_setChannel(vi, other), vi);
                        try {
                            taken.push_back(sampleChannel(vi, other));
                        } catch (const Refusal&) {
                        }
                        // Restored before the lock is released, so other callers find the
                        // selection unchanged. The Refusal is swallowed above so that this line is
                        // still reached.
                        check(qel900_setChannel(vi, current), vi);
                    }
                }
            });
        } catch (const LostInstrument&) {
            return;
        } catch (const Refusal&) {
            // The error is in the list for the pages; the next tick tries again.
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(dataMutex_);
            for (const auto& s : taken) latest_[s.channel] = s;
        }
        sampleCount_ += taken.size();
        // The first sample is the current channel's; the others are available only through
        // latest().
        if (!taken.empty()) onSample(taken.front());
    }
}

// The first reason is kept, since later failures are usually its consequences.
void Station::markLost(const std::string& reason)
{
    std::lock_guard<std::mutex> lock(dataMutex_);
    if (!lost_) lostReason_ = reason.empty() ? "the connection to the instrument was lost" : reason;
    lost_ = true;
}

std::string Station::lostReason() const
{
    std::lock_guard<std::mutex> lock(dataMutex_);
    return lostReason_;
}

std::map<int, Sample> Station::latest() const
{
    std::lock_guard<std::mutex> lock(dataMutex_);
    return latest_;
}

std::vector<InstrumentError> Station::errors() const
{
    std::lock_guard<std::mutex> lock(dataMutex_);
    return errors_;
}

// Bypasses transaction(), which would throw after a loss, so the attempt is made even then.
// Statuses are not passed to check(), so a failure on one channel does not keep the rest from
// being tried.
void Station::switchOff()
{
    std::lock_guard<std::mutex> lock(callMutex_);
    if (info_.channels <= 1) {
        qel900_setInputState(vi_, VI_FALSE);
        return;
    }
    ViInt32 current = 1;
    const bool known = qel900_getChannel(vi_, QEL900_CHAN, &current) >= VI_SUCCESS;
    for (int channel = 1; channel <= info_.channels; ++channel) {
        // The input call acts on the selected channel, so it is skipped when the selection fails.
        if (qel900_setChannel(vi_, channel) >= VI_SUCCESS) qel900_setInputState(vi_, VI_FALSE);
    }
    if (known) qel900_setChannel(vi_, current);
}

} // namespace qel900panel
