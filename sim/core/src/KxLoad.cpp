/*
 * Simulates an electronic load shared by several clients. Input bytes are cut into messages, each
 * message runs unit by unit through the command table, and replies collect in the exchange of the
 * client that asked. Calls that are given a time lock the mutex, bring simulated time up to it,
 * let held-up messages run and update the service request. Setup, errors and status are common to
 * all clients, and a stalled message holds up everyone else's. After a change of settings, refresh
 * recomputes operating points, protection and status conditions.
 */
#include "KxLoad.h"

#include <algorithm>
#include <cmath>

#include "CommandTable.h"

namespace kxsim {

SimulatedLoad::~SimulatedLoad() = default;

std::unique_ptr<SimulatedLoad> SimulatedLoad::create(const FixtureOptions& options, std::string& error)
{
    // Options built in code are checked as parsed ones are.
    if (!checkFixtureOptions(options, error)) return nullptr;
    // Cannot be null, as the check above refuses unknown models.
    const ModelSpec& model = *findModel(options.model);
    FixtureOptions canonical = options;
    canonical.model = model.name;
    return std::unique_ptr<SimulatedLoad>(new KxLoad(canonical, model));
}

namespace {

// Owns one client's exchange and forwards its calls. The instrument holds pointers to the exchange
// while it is stalled or waiting, so the client cannot be copied, and its destructor has them
// removed before the exchange goes. A client must not outlive its KxLoad.
class KxClient final : public Client {
public:
    explicit KxClient(KxLoad& instrument) : instrument_(instrument) {}
    ~KxClient() override { instrument_.clientGone(exchange_); }
    KxClient(const KxClient&) = delete;
    KxClient& operator=(const KxClient&) = delete;

    void input(std::string_view bytes, bool end, double now) override
    {
        instrument_.clientInput(exchange_, bytes, end, now);
    }
    std::string takeOutput(std::size_t max, double now) override
    {
        return instrument_.clientTakeOutput(exchange_, max, now);
    }
    std::size_t pendingOutput() const override { return instrument_.clientPendingOutput(exchange_); }
    void deviceClear(double now) override { instrument_.clientClear(exchange_, now); }
    void readWithoutResponse(double now) override { instrument_.clientReadWithoutResponse(exchange_, now); }

private:
    KxLoad& instrument_;
    MessageExchange exchange_;
};

} // namespace

KxLoad::KxLoad(const FixtureOptions& o, const ModelSpec& m)
    : options(o), model(m), setup(resetSetup(m)), status(m.channels), noise_(o.seed)
{
    saved.fill(setup);
    // Channels are numbered from 1 in the options and from 0 in the runtime, hence i + 1.
    for (int i = 0; i < m.channels; ++i)
        runtime.push_back(ChannelRuntime{SimulatedSource(channelFixtureOptions(o, i + 1)), 0, -1, false, 0, false, {}});
    refresh();
    // Taken after refresh, so that conditions already present at the start do not count as a new
    // service request.
    lastMasterSummary_ = status.masterSummary(false);
    own_ = connect();
}

KxLoad::~KxLoad()
{
    serviceRequest_ = nullptr; // Nobody is told of what the last client's going changes.
    // Dropped explicitly while all members still exist, because the client's destructor calls back
    // into clientGone, which locks the mutex and touches the queues.
    own_.reset();
}

std::unique_ptr<Client> KxLoad::connect()
{
    return std::make_unique<KxClient>(*this);
}

// The handler is called with the mutex held, so it must not call back into the instrument: locking
// the same mutex again would deadlock.
void KxLoad::onServiceRequest(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    serviceRequest_ = std::move(handler);
}

// ---- Time ----

void KxLoad::sync(double now)
{
    // The first call only sets the origin, so simulated time does not depend on where the caller's
    // clock starts.
    if (!started_) {
        started_ = true;
        lastNow_ = now;
        return;
    }
    if (!(now > lastNow_)) return; // A clock that stands still or goes back changes nothing.
    // With a speed of 10, a clock that moved by 2 advances simulated time by 20.
    double target = simTime + (now - lastNow_) * options.speed;
    lastNow_ = now;
    stepTo(target);
}

// Moves simulated time in steps that each assume constant currents. A gap of 5000 is covered in
// steps of at most 5, a gap of 10 in steps of at most 1.
void KxLoad::stepTo(double target)
{
    // Long gaps are covered in at most about a thousand steps, short ones at full resolution.
    const double longest = std::max(1.0, (target - simTime) / 1000.0);
    while (simTime < target) {
        double end = std::min(target, simTime + longest);
        // A step is cut short at the next pulse end or protection deadline, so that these take
        // effect at their own time. Only moments still ahead count; one already past would leave
        // end at or before simTime and the loop would not advance.
        for (std::size_t i = 0; i < runtime.size(); ++i) {
            const ChannelRuntime& r = runtime[i];
            if (r.pulseActive && r.pulseEnd > simTime) end = std::min(end, r.pulseEnd);
            if (r.overCurrentSince >= 0) {
                double deadline = r.overCurrentSince + setup.channels[i].protectionDelay;
                if (deadline > simTime) end = std::min(end, deadline);
            }
        }
        double dt = end - simTime;
        // Uses the current from the last refresh, which held during this step, so draining has to
        // come before the refresh below.
        for (ChannelRuntime& r : runtime) r.source.drain(r.point.current, dt);
        simTime = end;
        for (ChannelRuntime& r : runtime)
            if (r.pulseActive && simTime >= r.pulseEnd) r.pulseActive = false;
        if (setup.triggerSource == TriggerSource::Timer || setup.triggerSource == TriggerSource::Line) {
            if (simTime >= nextTick_) {
                // Ticks that fell inside one step count as one: each trigger would set the same levels.
                double period = setup.triggerSource == TriggerSource::Line ? 1.0 / 50.0 : setup.triggerTimer;
                // A late tick does not build up a backlog: with nextTick_ at 10, a period of 0.02
                // and simTime at 11, the next tick is due at 11.
                nextTick_ = std::max(nextTick_ + period, simTime);
                fireTrigger();
            }
        }
        refresh();
    }
}

// The next tick is one full period from now, so call this after the trigger source or timer has
// changed.
void KxLoad::restartTriggerTimer()
{
    double period = setup.triggerSource == TriggerSource::Line ? 1.0 / 50.0 : setup.triggerTimer;
    nextTick_ = simTime + period;
}

// ---- The fixture: the source at the input, in simulated time ----

OperatingPoint KxLoad::solveChannel(std::size_t index) const
{
    // Only reads setup and runtime, so it can be called again after a setting changes, as trip
    // does once it has switched the input off.
    const ChannelSetup& c = setup.channels[index];
    const ChannelRuntime& r = runtime[index];
    OperatingPoint off;
    off.voltage = r.source.openCircuitVoltage();
    if (!c.inputOn) return off;
    // A short overrides the mode and any transient setting.
    if (c.shortOn) return solveShort(r.source, model.currentRating);
    double main = c.mode == Mode::Current ? c.current : c.mode == Mode::Resistance ? c.resistance : c.voltage;
    double second = c.mode == Mode::Current      ? c.currentTransient
                    : c.mode == Mode::Resistance ? c.resistanceTransient
                                                 : c.voltageTransient;
    if (c.transientOn) {
        switch (c.transientMode) {
        case TransientMode::Continuous: {
            // Readings average over many periods: weight the two operating points by the duty cycle.
            OperatingPoint a = solveOperatingPoint(r.source, c.mode, main, model.currentRating);
            OperatingPoint b = solveOperatingPoint(r.source, c.mode, second, model.currentRating);
            // At a duty cycle of 25, a main point of 8 A and a transient point of 4 A average to 7
            // A.
            double d = c.dutyCycle / 100.0;
            OperatingPoint p;
            p.voltage = a.voltage * (1 - d) + b.voltage * d;
            p.current = a.current * (1 - d) + b.current * d;
            // The average counts as regulated only if both levels are.
            p.regulating = a.regulating && b.regulating;
            return p;
        }
        case TransientMode::Pulse:
            if (r.pulseActive) main = second;
            break;
        case TransientMode::Toggle:
            if (r.toggled) main = second;
            break;
        }
    }
    return solveOperatingPoint(r.source, c.mode, main, model.currentRating);
}

// Latches the cause together with PS and switches the input off. The input has to be off before
// the point is solved again, so that the point shows the open-circuit voltage.
void KxLoad::trip(std::size_t index, unsigned bits)
{
    ChannelRuntime& r = runtime[index];
    r.latched |= bits | cond::PS;
    r.overCurrentSince = -1;
    r.pulseActive = false;
    setup.channels[index].inputOn = false;
    r.point = solveChannel(index);
}

// Brings points, protection and status in line with the current setup and time. It may itself
// switch inputs off through trip.
void KxLoad::refresh()
{
    unsigned questionable = 0;
    unsigned operation = setup.triggerSource == TriggerSource::Hold ? 0u : oper::WTG;
    for (std::size_t i = 0; i < runtime.size(); ++i) {
        ChannelSetup& c = setup.channels[i];
        ChannelRuntime& r = runtime[i];
        r.point = solveChannel(i);
        bool overVoltage = r.source.openCircuitVoltage() > model.voltageRating;
        if (c.inputOn) {
            // A small margin keeps a load set exactly at its rating from tripping on rounding.
            if (overVoltage)
                trip(i, cond::VF);
            else if (r.point.voltage * r.point.current > model.powerRating * (1 + 1e-9))
                trip(i, cond::OP);
            else if (c.protectionOn && r.point.current > c.protectionLevel * (1 + 1e-9)) {
                // Marks when the excess began. The input trips once it has lasted protectionDelay,
                // at once if that is 0, and a return below the level starts the count afresh.
                if (r.overCurrentSince < 0) r.overCurrentSince = simTime;
                if (simTime - r.overCurrentSince >= c.protectionDelay) trip(i, cond::OC);
            } else {
                r.overCurrentSince = -1;
            }
        } else {
            r.overCurrentSince = -1;
        }
        // Read after a possible trip: c and r refer to the entries that trip changes, so the new
        // latched bits and the switched-off input already count here. VF also shows while the
        // input is off, for as long as the source voltage is too high.
        unsigned bits = r.latched | (overVoltage ? cond::VF : 0u);
        if (c.inputOn && !c.shortOn && !r.point.regulating) bits |= cond::UN;
        status.channel[i].setCondition(bits);
        questionable |= bits;
        if (c.inputOn && !c.shortOn && r.point.regulating) {
            if (c.mode == Mode::Current) operation |= oper::CC;
            if (c.mode == Mode::Voltage) operation |= oper::CV;
        }
    }
    status.questionable.setCondition(questionable);
    status.operation.setCondition(operation);
    // Time passing can end the last pulse, so completion is detected here and not in a command.
    // Disarming makes each request set the bit once.
    if (opcArmed && !operationsPending()) {
        opcArmed = false;
        status.eventStatus |= esr::OPC;
    }
}

bool KxLoad::operationsPending() const
{
    for (const ChannelRuntime& r : runtime)
        if (r.pulseActive) return true;
    return false;
}

// Copies the triggered levels of all three quantities, whatever mode a channel is in, so a later
// change of mode finds them in place.
void KxLoad::fireTrigger()
{
    for (std::size_t i = 0; i < runtime.size(); ++i) {
        ChannelSetup& c = setup.channels[i];
        ChannelRuntime& r = runtime[i];
        c.current = c.currentTriggered;
        c.resistance = c.resistanceTriggered;
        c.voltage = c.voltageTriggered;
        if (c.transientOn && c.transientMode == TransientMode::Pulse) {
            r.pulseActive = true;
            // A trigger during a pulse restarts it, with the full width counted from now.
            r.pulseEnd = simTime + c.pulseWidth;
        } else if (c.transientOn && c.transientMode == TransientMode::Toggle) {
            r.toggled = !r.toggled;
        }
    }
    refresh();
}

void KxLoad::abortTransients()
{
    for (ChannelRuntime& r : runtime) {
        r.pulseActive = false;
        r.toggled = false;
    }
    // With no pulse left running, this refresh also completes an armed OPC.
    refresh();
}

void KxLoad::applySetup(const LoadSetup& s)
{
    setup = s;
    for (std::size_t i = 0; i < runtime.size(); ++i) {
        // A recalled setup cannot switch on an input that protection holds off.
        if (runtime[i].latched) setup.channels[i].inputOn = false;
        runtime[i].overCurrentSince = -1;
    }
    // Has to follow the new setup, which supplies the period. abortTransients comes last because
    // its refresh solves the channels with the new settings.
    restartTriggerTimer();
    abortTransients();
}

double KxLoad::reading(double value)
{
    // Without noise no random number is drawn.
    if (options.noise <= 0) return value;
    // mt19937 gives the same sequence everywhere, so a seed reproduces a run on any platform.
    double u = static_cast<double>(noise_() >> 8) / 16777216.0;
    // The shift keeps 24 bits, so u runs from 0 to just below 1 and the factor from 1 - noise to
    // just below 1 + noise: with a noise of 0.01, a value of 100 reads between 99 and 101.
    return value * (1 + options.noise * (2 * u - 1));
}

// ---- Errors and status ----

void KxLoad::raise(ErrorCode code)
{
    // An error that finds the queue full is lost, and the overflow is a device-dependent error too.
    if (!errors.push(code)) status.eventStatus |= esr::DDE;
    // The event bit follows the code that was raised, even if the queue had no room for it.
    int c = static_cast<int>(code);
    if (c <= -100 && c > -200)
        status.eventStatus |= esr::CME;
    else if (c <= -200 && c > -300)
        status.eventStatus |= esr::EXE;
    else if (c <= -300 && c > -400)
        status.eventStatus |= esr::DDE;
    else if (c <= -400 && c > -500)
        status.eventStatus |= esr::QYE;
}

unsigned KxLoad::statusByte() const
{
    // *STB? reports MAV for the client that asks: its own replies are what it can read.
    bool mav = current_ ? !current_->output.empty() : anyOutput();
    return status.summaryByte(mav) | (status.masterSummary(mav) ? stb::MSS : 0u);
}

// Acts only when the summary goes from clear to set, so one that stays set does not ask twice.
// requestService_ then holds until serialPoll takes it.
void KxLoad::updateServiceRequest()
{
    bool mss = status.masterSummary(anyOutput());
    bool rising = mss && !lastMasterSummary_;
    lastMasterSummary_ = mss;
    if (rising) {
        requestService_ = true;
        if (serviceRequest_) serviceRequest_();
    }
}

// Call this after output is filled or emptied. The counted flag tells whether this exchange is
// already in the total, so a repeated call changes nothing.
void KxLoad::countOutput(MessageExchange& x)
{
    bool has = !x.output.empty();
    if (has == x.counted) return;
    x.counted = has;
    if (has)
        ++clientsWithOutput_;
    else
        --clientsWithOutput_;
}

// ---- Messages ----

void KxLoad::clientInput(MessageExchange& x, std::string_view bytes, bool end, double now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sync(now);
    // Replies that were there before this input and never read are interrupted by the next message.
    bool interruptible = !x.output.empty();
    auto queueMessage = [&] {
        x.queuedBytes += x.partial.size();
        x.queue.push_back(std::move(x.partial));
        x.partial.clear();
        // The message is added first and taken back if the total is too high, so the newest is
        // lost and older ones keep their place.
        if (x.queuedBytes > maxQueuedBytes) {
            x.queuedBytes -= x.queue.back().size();
            x.queue.pop_back();
            raise(ErrorCode::InputBufferOverrun);
        }
    };
    while (!bytes.empty()) {
        std::size_t lf = bytes.find('\n');
        std::string_view piece = bytes.substr(0, lf);
        // The rest of an oversized message is skipped up to its line feed, so it raises one error
        // however many pieces it comes in.
        if (x.discarding) {
            if (lf == std::string_view::npos) break;
            x.discarding = false;
        } else if (x.partial.size() + piece.size() > maxMessageBytes) {
            x.partial.clear();
            // If the line feed is already in this piece, the message ends here and nothing remains
            // to be skipped.
            x.discarding = lf == std::string_view::npos;
            raise(ErrorCode::TooMuchData);
        } else {
            x.partial.append(piece.data(), piece.size());
            if (lf != std::string_view::npos) queueMessage();
        }
        if (lf == std::string_view::npos) break;
        bytes.remove_prefix(lf + 1);
    }
    if (end) {
        // Input that ends with a line feed has already been queued, and the check for an empty
        // partial avoids a second, empty message.
        if (!x.partial.empty()) queueMessage();
        x.discarding = false;
    }
    // Messages held up earlier run before the ones that have just arrived.
    processWaiting();
    process(x, interruptible);
    updateServiceRequest();
}

void KxLoad::process(MessageExchange& x, bool interruptible)
{
    for (;;) {
        // Another client's message is stalled, so this exchange joins the waiting list, once only,
        // and remembers whether its old output may be interrupted.
        if (stalled_ && stalled_ != &x) {
            if (!x.queue.empty() && !x.waiting) {
                x.waiting = true;
                x.interruptible = interruptible;
                waiting_.push_back(&x);
            }
            return;
        }
        // A message that resumes after a stall is still marked executing and keeps its position,
        // path and replies.
        if (!x.executing) {
            if (x.queue.empty()) return;
            if (interruptible && !x.output.empty()) {
                x.output.clear();
                countOutput(x);
                raise(ErrorCode::QueryInterrupted);
            }
            // Only output from before this input can be interrupted; replies to earlier messages
            // of the same batch are kept.
            interruptible = false;
            x.message = std::move(x.queue.front());
            x.queue.pop_front();
            x.queuedBytes -= std::min(x.queuedBytes, x.message.size());
            x.executing = true;
            x.position = 0;
            x.path.clear();
            x.replies.clear();
        }
        current_ = &x;
        bool finished = executeUnits(x);
        current_ = nullptr;
        if (!finished) {
            stalled_ = &x;
            return;
        }
        if (stalled_ == &x) stalled_ = nullptr;
        finishMessage(x);
    }
}

void KxLoad::processWaiting()
{
    // The stalled message gets the first chance, since all others wait for it. If it stalls again,
    // the loop below does not run.
    if (stalled_) process(*stalled_, false);
    while (!stalled_ && !waiting_.empty()) {
        MessageExchange* x = waiting_.front();
        waiting_.pop_front();
        x->waiting = false;
        process(*x, x->interruptible);
    }
}

// Returns false only if a handler asked to stall; a message ended by an error counts as finished.
bool KxLoad::executeUnits(MessageExchange& x)
{
    // The test includes equality so that an empty message, or the empty unit after a final
    // separator, is parsed as an empty unit instead of reading past the end.
    while (x.position <= x.message.size()) {
        std::size_t end = findUnitEnd(x.message, x.position);
        std::string_view text = std::string_view(x.message).substr(x.position, end - x.position);
        try {
            ProgramUnit unit = parseUnit(text);
            if (!unit.empty) {
                std::vector<std::string> full;
                if (unit.common || unit.absolute) {
                    full = unit.mnemonics;
                } else {
                    // After VOLT:LEV the path is VOLT, so a following RANG is looked up as
                    // VOLT:RANG.
                    full = x.path;
                    full.insert(full.end(), unit.mnemonics.begin(), unit.mnemonics.end());
                }
                // SCPI path rule: the next header is relative to this one's parent; common commands keep it.
                if (!unit.common) x.path.assign(full.begin(), full.end() - 1);
                const CommandRow* row = findCommand(full);
                // An unknown header and a known one that lacks the requested form both end as
                // UndefinedHeader.
                CommandRow::Handler handler = row ? (unit.query ? row->query : row->set) : nullptr;
                if (!handler) throw ScpiError{ErrorCode::UndefinedHeader};
                stallRequested_ = false;
                handler(*this, unit, *row);
                // The position is not moved on, so the next call runs this same unit again.
                if (stallRequested_) return false;
            }
        } catch (const ScpiError& e) {
            raise(e.code);
            int code = static_cast<int>(e.code);
            if (code <= -100 && code > -200) {
                // After a command error the rest of the message is not run and nothing of it is answered,
                // so a query that did not parse leaves the reader waiting, as on a real instrument.
                x.replies.clear();
                return true;
            }
        }
        if (end >= x.message.size()) break;
        x.position = end + 1;
    }
    return true;
}

void KxLoad::finishMessage(MessageExchange& x)
{
    x.executing = false;
    x.message.clear();
    if (x.replies.empty()) return;
    std::string line;
    // Replies of one message share a line: 1 and 2 become 1;2 and a line feed.
    for (std::size_t i = 0; i < x.replies.size(); ++i) {
        if (i) line += ';';
        line += x.replies[i];
    }
    x.replies.clear();
    if (x.output.size() + line.size() + 1 > maxOutputBytes) {
        raise(ErrorCode::QueryInterrupted); // Nobody reads: older replies give way.
        x.output.clear();
    }
    x.output += line;
    x.output += '\n';
    countOutput(x);
}

std::string KxLoad::clientTakeOutput(MessageExchange& x, std::size_t max, double now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sync(now);
    // Run before the output is read, so that replies which time has just made possible are
    // included.
    processWaiting();
    std::string out;
    if (max >= x.output.size()) {
        out.swap(x.output);
    } else {
        // What does not fit in max stays for the next call.
        out = x.output.substr(0, max);
        x.output.erase(0, max);
    }
    countOutput(x);
    updateServiceRequest();
    return out;
}

std::size_t KxLoad::clientPendingOutput(const MessageExchange& x) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Reports only what is already there: time does not move and no message is run.
    return x.output.size();
}

void KxLoad::clientClear(MessageExchange& x, double now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sync(now);
    // Comes before processWaiting, because this client may own the stalled message that blocks the
    // others.
    forget(x);
    opcArmed = false;
    processWaiting();
    updateServiceRequest();
}

void KxLoad::clientReadWithoutResponse(MessageExchange& x, double now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sync(now);
    processWaiting();
    // A message that is still running (behind *WAI, or behind another client's) may yet answer.
    if (x.output.empty() && !x.executing && x.queue.empty()) raise(ErrorCode::QueryUnterminated);
    updateServiceRequest();
}

// Takes no time argument, so the clock is not moved. The exchange is about to be destroyed, so
// both its pointers must be gone before other messages run.
void KxLoad::clientGone(MessageExchange& x)
{
    std::lock_guard<std::mutex> lock(mutex_);
    forget(x);
    processWaiting();
    updateServiceRequest();
}

void KxLoad::forget(MessageExchange& x)
{
    x.partial.clear();
    x.discarding = false;
    x.queue.clear();
    x.queuedBytes = 0;
    x.executing = false;
    x.message.clear();
    x.replies.clear();
    x.output.clear();
    countOutput(x);
    if (stalled_ == &x) stalled_ = nullptr;
    if (x.waiting) {
        // The waiting flag is set exactly while the exchange is in the list, so the search finds
        // it; erasing the end iterator would be undefined.
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &x));
        x.waiting = false;
    }
}

std::uint8_t KxLoad::serialPoll(double now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sync(now);
    processWaiting();
    // Updated first, so that a request which arises at this moment is part of the byte.
    updateServiceRequest();
    // The MSS position carries the pending request here, while statusByte reports the live summary
    // there.
    unsigned byte = status.summaryByte(anyOutput()) | (requestService_ ? stb::MSS : 0u);
    // A poll uses up the request; another needs the summary to clear and rise again.
    requestService_ = false;
    return static_cast<std::uint8_t>(byte);
}

void KxLoad::trigger(double now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sync(now);
    // A Group Execute Trigger counts only where *TRG would.
    if (setup.triggerSource == TriggerSource::Bus)
        fireTrigger();
    else
        raise(ErrorCode::TriggerIgnored);
    processWaiting();
    updateServiceRequest();
}

// Lets pulses, timers, waiting messages and service requests move on while no client is talking.
void KxLoad::advance(double now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sync(now);
    processWaiting();
    updateServiceRequest();
}

} // namespace kxsim
