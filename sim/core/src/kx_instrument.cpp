/*
 * Runs program messages against a load simulated in its own time. The calls that take a clock
 * value first bring the simulation up to it, and all but the device clear then run what waits in
 * the queue; the service request is updated last. Bytes gather into messages, messages run unit by
 * unit, and their replies are joined into one output line. A unit that stalls leaves its message
 * in place, to be resumed by a later call. Operating points, protection and status conditions are
 * recomputed together after time, triggers or setups change.
 */
#include "kx_instrument.h"

#include <algorithm>
#include <cmath>

#include "command_table.h"

namespace kxsim {

Instrument::~Instrument() = default;

std::unique_ptr<Instrument> Instrument::create(const BenchOptions& options, std::string& error)
{
    // Options built in code are checked as parsed ones are.
    if (!checkBenchOptions(options, error)) return nullptr;
    // The check above has refused unknown models, so the lookup finds a row. The instrument keeps
    // a reference to that row, which must outlive it.
    const ModelSpec& model = *findModel(options.model);
    BenchOptions canonical = options;
    canonical.model = model.name;
    return std::unique_ptr<Instrument>(new KxInstrument(canonical, model));
}

KxInstrument::KxInstrument(const BenchOptions& o, const ModelSpec& m)
    : options(o), model(m), setup(resetSetup(m)), status(m.channels), noise_(o.seed)
{
    saved.fill(setup);
    for (int i = 0; i < m.channels; ++i) runtime.push_back(ChannelRuntime{SimulatedSource(channelBenchOptions(o, i + 1)), 0, -1, false, 0, false, {}});
    refresh();
    // Records the starting level, so that only a later rise counts as a service request.
    lastMasterSummary_ = status.masterSummary(false);
}

// ---- Time ----

void KxInstrument::sync(double now)
{
    // The first call only fixes the origin of the clock. After that, 2 s of clock time at speed 10
    // moves the simulation by 20 s.
    if (!started_) {
        started_ = true;
        lastNow_ = now;
        return;
    }
    if (!(now > lastNow_)) return;   // A clock that stands still or goes back changes nothing.
    double target = simTime + (now - lastNow_) * options.speed;
    lastNow_ = now;
    stepTo(target);
}

void KxInstrument::stepTo(double target)
{
    // Long gaps are covered in at most about a thousand steps, short ones at full resolution.
    const double longest = std::max(1.0, (target - simTime) / 1000.0);
    // Each step is cut short at the nearest pulse end or protection deadline, so these act at
    // their own time. With over-current since 2.0 and a delay of 0.5, a step from 2.0 ends at 2.5,
    // not 3.0.
    while (simTime < target) {
        double end = std::min(target, simTime + longest);
        for (std::size_t i = 0; i < runtime.size(); ++i) {
            const ChannelRuntime& r = runtime[i];
            if (r.pulseActive && r.pulseEnd > simTime) end = std::min(end, r.pulseEnd);
            if (r.overCurrentSince >= 0) {
                double deadline = r.overCurrentSince + setup.channels[i].protectionDelay;
                if (deadline > simTime) end = std::min(end, deadline);
            }
        }
        double dt = end - simTime;
        // The drain uses the operating point found at the end of the previous step, so it must
        // come before the refresh that replaces it. Current counts as constant within a step.
        for (ChannelRuntime& r : runtime) r.source.drain(r.point.current, dt);
        simTime = end;
        for (ChannelRuntime& r : runtime)
            if (r.pulseActive && simTime >= r.pulseEnd) r.pulseActive = false;
        if (setup.triggerSource == TriggerSource::Timer || setup.triggerSource == TriggerSource::Line) {
            if (simTime >= nextTick_) {
                // Ticks that fell inside one step count as one: each trigger would set the same levels.
                double period = setup.triggerSource == TriggerSource::Line ? 1.0 / 50.0 : setup.triggerTimer;
                // With a 0.02 s period, a tick due at 0.02 and a step ending at 1.0, the next tick
                // is due at max(0.04, 1.0) = 1.0, so no backlog builds up.
                nextTick_ = std::max(nextTick_ + period, simTime);
                fireTrigger();
            }
        }
        refresh();
    }
}

void KxInstrument::restartTriggerTimer()
{
    double period = setup.triggerSource == TriggerSource::Line ? 1.0 / 50.0 : setup.triggerTimer;
    nextTick_ = simTime + period;
}

// ---- The bench ----

OperatingPoint KxInstrument::solveChannel(std::size_t index) const
{
    const ChannelSetup& c = setup.channels[index];
    const ChannelRuntime& r = runtime[index];
    OperatingPoint off;
    off.voltage = r.source.openCircuitVoltage();
    if (!c.inputOn) return off;
    // A short overrides the mode, the level and any transient.
    if (c.shortOn) return solveShort(r.source, model.currentRating);
    double main = c.mode == Mode::Current ? c.current : c.mode == Mode::Resistance ? c.resistance : c.voltage;
    double second = c.mode == Mode::Current ? c.currentTransient
                  : c.mode == Mode::Resistance ? c.resistanceTransient : c.voltageTransient;
    if (c.transientOn) {
        switch (c.transientMode) {
        case TransientMode::Continuous: {
            // Readings average over many periods: weight the two operating points by the duty cycle.
            OperatingPoint a = solveOperatingPoint(r.source, c.mode, main, model.currentRating);
            OperatingPoint b = solveOperatingPoint(r.source, c.mode, second, model.currentRating);
            // The duty cycle is the share of the transient level: at 25 %, a main current of 2 A
            // and a transient of 6 A average 2 * 0.75 + 6 * 0.25 = 3 A.
            double d = c.dutyCycle / 100.0;
            OperatingPoint p;
            p.voltage = a.voltage * (1 - d) + b.voltage * d;
            p.current = a.current * (1 - d) + b.current * d;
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

// Latches the cause together with PS and switches the input off. The input goes off before the
// point is solved again, so the channel then shows open-circuit voltage and no current.
void KxInstrument::trip(std::size_t index, unsigned bits)
{
    ChannelRuntime& r = runtime[index];
    r.latched |= bits | cond::PS;
    r.overCurrentSince = -1;
    r.pulseActive = false;
    setup.channels[index].inputOn = false;
    r.point = solveChannel(index);
}

void KxInstrument::refresh()
{
    unsigned questionable = 0;
    unsigned operation = setup.triggerSource == TriggerSource::Hold ? 0u : oper::WTG;
    for (std::size_t i = 0; i < runtime.size(); ++i) {
        ChannelSetup& c = setup.channels[i];
        ChannelRuntime& r = runtime[i];
        r.point = solveChannel(i);
        bool overVoltage = r.source.openCircuitVoltage() > model.voltageRating;
        // The tests run in order of precedence: a channel over both its power rating and its
        // protection level trips as OP. The first two act at once, and only over-current has a
        // delay.
        if (c.inputOn) {
            // A small margin keeps a load set exactly at its rating from tripping on rounding.
            if (overVoltage) trip(i, cond::VF);
            else if (r.point.voltage * r.point.current > model.powerRating * (1 + 1e-9)) trip(i, cond::OP);
            else if (c.protectionOn && r.point.current > c.protectionLevel * (1 + 1e-9)) {
                // The start time is kept across refreshes and the delay is measured from it. A
                // delay of 0 trips in this same pass, and falling back under the level starts the
                // wait afresh.
                if (r.overCurrentSince < 0) r.overCurrentSince = simTime;
                if (simTime - r.overCurrentSince >= c.protectionDelay) trip(i, cond::OC);
            } else {
                r.overCurrentSince = -1;
            }
        } else {
            r.overCurrentSince = -1;
        }
        unsigned bits = r.latched | (overVoltage ? cond::VF : 0u);
        // A trip above has already cleared `inputOn` through the same reference, so a channel that
        // just tripped is not reported as unregulated, nor as CC or CV below.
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
    // Tested after the loop because a trip may have ended the last pulse that *OPC was waiting
    // for.
    if (opcArmed && !operationsPending()) {
        opcArmed = false;
        status.eventStatus |= esr::OPC;
    }
}

bool KxInstrument::operationsPending() const
{
    for (const ChannelRuntime& r : runtime)
        if (r.pulseActive) return true;
    return false;
}

// Acts on every channel, not just the selected one, and moves the triggered levels into use
// whether or not a transient is on.
void KxInstrument::fireTrigger()
{
    for (std::size_t i = 0; i < runtime.size(); ++i) {
        ChannelSetup& c = setup.channels[i];
        ChannelRuntime& r = runtime[i];
        c.current = c.currentTriggered;
        c.resistance = c.resistanceTriggered;
        c.voltage = c.voltageTriggered;
        if (c.transientOn && c.transientMode == TransientMode::Pulse) {
            r.pulseActive = true;
            // A trigger during a pulse restarts its width: with 0.5 s, triggers at 1.0 and 1.3 end
            // the pulse at 1.8.
            r.pulseEnd = simTime + c.pulseWidth;
        } else if (c.transientOn && c.transientMode == TransientMode::Toggle) {
            r.toggled = !r.toggled;
        }
    }
    refresh();
}

void KxInstrument::abortTransients()
{
    for (ChannelRuntime& r : runtime) {
        r.pulseActive = false;
        r.toggled = false;
    }
    refresh();
}

// The new setup must be in place before the timer restarts, since the period comes from it. Ending
// the transients comes last because it also refreshes, which recomputes everything from the new
// settings.
void KxInstrument::applySetup(const LoadSetup& s)
{
    setup = s;
    for (std::size_t i = 0; i < runtime.size(); ++i) {
        // A recalled setup cannot switch on an input that protection holds off.
        if (runtime[i].latched) setup.channels[i].inputOn = false;
        runtime[i].overCurrentSince = -1;
    }
    restartTriggerTimer();
    abortTransients();
}

double KxInstrument::reading(double value)
{
    if (options.noise <= 0) return value;
    // mt19937 gives the same sequence everywhere, so a seed reproduces a run on any platform.
    double u = static_cast<double>(noise_() >> 8) / 16777216.0;
    return value * (1 + options.noise * (2 * u - 1));
}

// ---- Errors and status ----

void KxInstrument::raise(ErrorCode code)
{
    // The ESR bit below is set even when the queue is full and the code itself is lost.
    errors.push(code);
    int c = static_cast<int>(code);
    if (c <= -100 && c > -200) status.eventStatus |= esr::CME;
    else if (c <= -200 && c > -300) status.eventStatus |= esr::EXE;
    else if (c <= -300 && c > -400) status.eventStatus |= esr::DDE;
    else if (c <= -400 && c > -500) status.eventStatus |= esr::QYE;
}

unsigned KxInstrument::statusByte() const
{
    bool mav = !output_.empty();
    return status.summaryByte(mav) | (status.masterSummary(mav) ? stb::MSS : 0u);
}

// Signals only on a rise, so the summary must fall before another request can be made. The handler
// runs inside the call that caused the rise.
void KxInstrument::updateServiceRequest()
{
    bool mss = status.masterSummary(!output_.empty());
    bool rising = mss && !lastMasterSummary_;
    lastMasterSummary_ = mss;
    if (rising) {
        requestService_ = true;
        if (serviceRequest_) serviceRequest_();
    }
}

// ---- Messages ----

void KxInstrument::input(std::string_view bytes, bool end, double now)
{
    sync(now);
    // Replies that were there before this input and never read are interrupted by the next message.
    bool interruptible = !output_.empty();
    for (char c : bytes) {
        if (discarding_) {
            if (c == '\n') discarding_ = false;
            continue;
        }
        if (c == '\n') {
            queue_.push_back(std::move(partial_));
            queuedBytes_ += queue_.back().size();
            // A moved-from string has unspecified content, so it is cleared before it gathers the
            // next message.
            partial_.clear();
        } else if (partial_.size() >= maxMessageBytes) {
            partial_.clear();
            discarding_ = true;
            raise(ErrorCode::TooMuchData);
        } else {
            partial_ += c;
        }
        if (queuedBytes_ > maxQueuedBytes) {
            // The newest message is dropped and those ahead of it stay. The byte count is then
            // rebuilt from what remains.
            queue_.pop_back();
            queuedBytes_ = 0;
            for (const std::string& m : queue_) queuedBytes_ += m.size();
            raise(ErrorCode::InputBufferOverrun);
        }
    }
    if (end) {
        if (!partial_.empty()) {
            queue_.push_back(std::move(partial_));
            queuedBytes_ += queue_.back().size();
            partial_.clear();
        }
        discarding_ = false;
    }
    // Messages run only after all bytes are stored, so an overflow error is queued before any
    // message from this input executes.
    process(interruptible);
    updateServiceRequest();
}

void KxInstrument::process(bool interruptible)
{
    for (;;) {
        if (!executing_) {
            if (queue_.empty()) return;
            if (interruptible && !output_.empty()) {
                output_.clear();
                raise(ErrorCode::QueryInterrupted);
            }
            // Only the first message started here can interrupt old replies. Two queries sent in
            // one input therefore both keep their answers.
            interruptible = false;
            message_ = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= std::min(queuedBytes_, message_.size());
            executing_ = true;
            position_ = 0;
            path_.clear();
            replies_.clear();
        }
        // After a stall `executing_` stays true, so the next call skips the setup above and
        // resumes at the same unit.
        if (!executeUnits()) return;
        finishMessage();
    }
}

bool KxInstrument::executeUnits()
{
    while (position_ <= message_.size()) {
        std::size_t end = findUnitEnd(message_, position_);
        std::string_view text = std::string_view(message_).substr(position_, end - position_);
        try {
            ProgramUnit unit = parseUnit(text);
            if (!unit.empty) {
                std::vector<std::string> full;
                if (unit.common || unit.absolute) {
                    full = unit.mnemonics;
                } else {
                    full = path_;
                    full.insert(full.end(), unit.mnemonics.begin(), unit.mnemonics.end());
                }
                // SCPI path rule: the next header is relative to this one's parent; common commands keep it.
                if (!unit.common) path_.assign(full.begin(), full.end() - 1);
                const CommandRow* row = findCommand(full);
                CommandRow::Handler handler = row ? (unit.query ? row->query : row->set) : nullptr;
                // A known header also ends here if it lacks the form asked for, such as a query on
                // a command that can only be set.
                if (!handler) throw ScpiError{ErrorCode::UndefinedHeader};
                stallRequested_ = false;
                handler(*this, unit, *row);
                if (stallRequested_) return false;
            }
        } catch (const ScpiError& e) {
            raise(e.code);
            int code = static_cast<int>(e.code);
            // Other errors fail just their own unit: earlier replies are kept and the next unit
            // still runs.
            if (code <= -100 && code > -200) {
                // After a command error the rest of the message is not run and nothing of it is answered,
                // so a query that did not parse leaves the reader waiting, as on a real instrument.
                replies_.clear();
                return true;
            }
        }
        if (end >= message_.size()) break;
        position_ = end + 1;
    }
    return true;
}

// Joins the fields of one message, so "1" and "2" become "1;2" and a newline. A message without
// replies adds nothing, not even an empty line.
void KxInstrument::finishMessage()
{
    executing_ = false;
    message_.clear();
    if (replies_.empty()) return;
    std::string line;
    for (std::size_t i = 0; i < replies_.size(); ++i) {
        if (i) line += ';';
        line += replies_[i];
    }
    replies_.clear();
    if (output_.size() + line.size() + 1 > maxOutputBytes) {
        raise(ErrorCode::QueryInterrupted);   // Nobody reads: older replies give way.
        output_.clear();
    }
    output_ += line;
    output_ += '\n';
}

std::string KxInstrument::takeOutput(std::size_t max, double now)
{
    sync(now);
    // Messages held by a stall get a chance to run first, so their replies can be part of this
    // read. Passing false keeps a read from discarding unread output.
    process(false);
    std::string out = output_.substr(0, max);
    output_.erase(0, out.size());
    updateServiceRequest();
    return out;
}

std::uint8_t KxInstrument::serialPoll(double now)
{
    sync(now);
    process(false);
    updateServiceRequest();
    // Bit 6 here is the pending request, not the live summary that *STB? reports. The poll
    // consumes it, so a second poll shows it clear unless a new rise came between.
    unsigned byte = status.summaryByte(!output_.empty()) | (requestService_ ? stb::MSS : 0u);
    requestService_ = false;
    return static_cast<std::uint8_t>(byte);
}

// Drops input, the running message, replies and a waiting *OPC. Settings, errors, event registers
// and running pulses are left alone.
void KxInstrument::deviceClear(double now)
{
    sync(now);
    partial_.clear();
    discarding_ = false;
    queue_.clear();
    queuedBytes_ = 0;
    executing_ = false;
    message_.clear();
    replies_.clear();
    output_.clear();
    opcArmed = false;
    updateServiceRequest();
}

void KxInstrument::trigger(double now)
{
    sync(now);
    // A Group Execute Trigger counts only where *TRG would.
    if (setup.triggerSource == TriggerSource::Bus) fireTrigger();
    else raise(ErrorCode::TriggerIgnored);
    // The trigger has acted by now, so messages still queued run with the new levels.
    process(false);
    updateServiceRequest();
}

void KxInstrument::advance(double now)
{
    sync(now);
    // Passing time may have ended the pulse that a stalled message waits for, so the queue is
    // tried again.
    process(false);
    updateServiceRequest();
}

} // namespace kxsim
