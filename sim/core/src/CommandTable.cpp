/*
 * Turns a parsed program header into the handler that carries it out on a KxLoad. compile() lists
 * the rows, each tying a header pattern to its set and query handlers and, for plain settings, to
 * functions that find the field and its limits. findCommand looks up the first mnemonic in an
 * index over that table and returns the first row whose pattern fits. Handlers check their
 * parameters before they change anything and report trouble by throwing ScpiError, so a rejected
 * command leaves the setting as it was; queries answer through KxLoad::reply. The table and index
 * are built once, and the index points into the table.
 */
#include "CommandTable.h"

#include <cmath>
#include <unordered_map>

#include "KxLoad.h"
#include "ReplyFormat.h"

namespace kxsim {
namespace {

using K = KxLoad;
using Unit = ProgramUnit;
using Row = CommandRow;
using Kind = Parameter::Kind;

// ---- Parameters ----

const Parameter& onlyParameter(const Unit& u)
{
    // The empty case must be ruled out before front() is called. A bare CURR gives
    // MissingParameter, while CURR 1,2 gives ParameterNotAllowed.
    if (u.parameters.empty()) throw ScpiError{ErrorCode::MissingParameter};
    if (u.parameters.size() > 1) throw ScpiError{ErrorCode::ParameterNotAllowed};
    return u.parameters.front();
}

void noParameters(const Unit& u)
{
    if (!u.parameters.empty()) throw ScpiError{ErrorCode::ParameterNotAllowed};
}

// The comparison is exact: the text must already be in upper case, and in-between spellings such
// as MAXI do not match. Requiring character data keeps a quoted "MAX" from counting as the
// keyword.
bool isKeyword(const Parameter& p, const char* shortForm, const char* longForm)
{
    return p.kind == Kind::Character && (p.text == shortForm || p.text == longForm);
}

// A number, MAX, MIN or DEF, checked against the limits (a relative margin absorbs decimal rounding).
double numberIn(const Parameter& p, const Limits& l)
{
    if (isKeyword(p, "MAX", "MAXIMUM")) return l.max;
    if (isKeyword(p, "MIN", "MINIMUM")) return l.min;
    if (isKeyword(p, "DEF", "DEFAULT")) return l.def;
    // Any other word is a bad value, whereas a parameter that is neither a word nor a number has
    // the wrong type altogether.
    if (p.kind == Kind::Character) throw ScpiError{ErrorCode::IllegalParameterValue};
    if (p.kind != Kind::Numeric) throw ScpiError{ErrorCode::DataTypeError};
    const double margin = 1e-9;
    // The margin scales with the limit: for a maximum of 60 it is 6e-8, so 60.00000005 passes and
    // 60.001 does not. A limit of 0 has no margin at all. The negated comparisons also turn away
    // NaN, which would slip through a plain "less than or greater than" test.
    if (!(p.number >= l.min - margin * std::fabs(l.min)) || !(p.number <= l.max + margin * std::fabs(l.max)))
        throw ScpiError{ErrorCode::DataOutOfRange};
    // What the margin let through is pulled back onto the limit, so a stored value never lies
    // outside the range: 60.00000005 becomes exactly 60.
    return std::min(std::max(p.number, l.min), l.max);
}

// The optional MAX, MIN or DEF of a query: which limit to answer, or null for the setting itself.
const double* queryLimit(const Unit& u, const Limits& l)
{
    // The pointers returned below point into `l`, so the caller has to keep its Limits alive until
    // the reply is formatted. That is why the query handlers hold them in a local variable.
    if (u.parameters.empty()) return nullptr;
    const Parameter& p = onlyParameter(u);
    if (isKeyword(p, "MAX", "MAXIMUM")) return &l.max;
    if (isKeyword(p, "MIN", "MINIMUM")) return &l.min;
    if (isKeyword(p, "DEF", "DEFAULT")) return &l.def;
    // A query takes no number, so CURR? 5 is ParameterNotAllowed, while an unknown word is an
    // illegal value.
    throw ScpiError{p.kind == Kind::Character ? ErrorCode::IllegalParameterValue : ErrorCode::ParameterNotAllowed};
}

// Numbers are rounded to the nearest integer before the test, so 0.4 is off while 0.5, 2 and -1
// are on.
bool booleanOf(const Parameter& p)
{
    if (p.kind == Kind::Numeric) return std::lround(p.number) != 0;
    if (isKeyword(p, "ON", "ON")) return true;
    if (isKeyword(p, "OFF", "OFF")) return false;
    throw ScpiError{p.kind == Kind::Character ? ErrorCode::IllegalParameterValue : ErrorCode::DataTypeError};
}

// The range is checked before rounding: with limits 0 to 255, 254.6 gives 255 but 255.4 is out of
// range. MIN and DEF both give `min`.
long integerIn(const Parameter& p, long min, long max)
{
    double v = numberIn(p, Limits{static_cast<double>(min), static_cast<double>(max), static_cast<double>(min)});
    return std::lround(v);
}

// Character data matched against "SHORtLONG" forms; the index of the match.
struct Choice {
    const char* shortForm;
    const char* longForm;
};
// Callers cast the returned index straight to an enum, so the order of a choice table is part of
// its meaning.
template <std::size_t N> std::size_t choiceOf(const Parameter& p, const Choice (&choices)[N])
{
    if (p.kind != Kind::Character) throw ScpiError{ErrorCode::DataTypeError};
    for (std::size_t i = 0; i < N; ++i)
        if (p.text == choices[i].shortForm || p.text == choices[i].longForm) return i;
    throw ScpiError{ErrorCode::IllegalParameterValue};
}

// Positions must equal the values of Mode: setMode casts the index to the enum, and queryMode uses
// the enum as an index to find the reply. Reorder the two only together; the same holds for the
// next two tables with TransientMode and TriggerSource.
const Choice modeChoices[] = {{"CURR", "CURRENT"}, {"RES", "RESISTANCE"}, {"VOLT", "VOLTAGE"}};
const Choice transientChoices[] = {{"CONT", "CONTINUOUS"}, {"PULS", "PULSE"}, {"TOGG", "TOGGLE"}};
const Choice sourceChoices[] = {
    {"BUS", "BUS"}, {"EXT", "EXTERNAL"}, {"HOLD", "HOLD"}, {"LINE", "LINE"}, {"TIM", "TIMER"}};

// ---- Generic settings ----

void setNumber(K& k, const Unit& u, const Row& r)
{
    // The limits are worked out when the command runs, so they reflect the channel and range
    // selected at that moment.
    double v = numberIn(onlyParameter(u), r.limits(k));
    *r.number(k) = v;
    // The triggered level follows the immediate one until it is programmed itself.
    if (r.follower) *r.follower(k) = v;
    k.refresh();
}

void queryNumber(K& k, const Unit& u, const Row& r)
{
    Limits l = r.limits(k);
    const double* limit = queryLimit(u, l);
    // CURR? MAX therefore answers the top of the range in use, not a fixed rating.
    k.reply(formatNR3(limit ? *limit : *r.number(k)));
}

void setFlag(K& k, const Unit& u, const Row& r)
{
    *r.flag(k) = booleanOf(onlyParameter(u));
    k.refresh();
}

void queryFlag(K& k, const Unit& u, const Row& r)
{
    noParameters(u);
    k.reply(formatBool(*r.flag(k)));
}

// Builds the row of a plain number setting. `number` and `limits` are called without a null check
// and must be given; `follower` is optional and names a second field that receives the same value.
// They take the KxLoad as an argument because the table is built once, while the channel they
// resolve to can change between commands.
Row numeric(const char* pattern, double* (*number)(K&), Limits (*limits)(K&), double* (*follower)(K&) = nullptr)
{
    Row r{pattern, setNumber, queryNumber};
    r.number = number;
    r.limits = limits;
    r.follower = follower;
    return r;
}

// The query only reads the flag, so it is shared; `set` is replaced where a write needs more than
// storing the value, as INPut and TRANsient do.
Row flag(const char* pattern, bool* (*f)(K&), Row::Handler set = setFlag)
{
    Row r{pattern, set, queryFlag};
    r.flag = f;
    return r;
}

// Builds a row for handlers that find their own data. A null handler means the header has no such
// form, as with *IDN, which can only be queried. `arg` lets several headers share one handler and
// tells it which of them was sent.
Row command(const char* pattern, Row::Handler set, Row::Handler query = nullptr, int arg = 0)
{
    Row r{pattern, set, query};
    r.arg = arg;
    return r;
}

// ---- Limits ----

Limits currentLimits(K& k)
{
    // The order is minimum, maximum, default. The maximum is that of the selected range, so a
    // level above it is refused until CURR:RANG is raised.
    return {0, k.model.currentRanges[static_cast<std::size_t>(k.channel().currentRange)], 0};
}
Limits resistanceLimits(K& k)
{
    // Unlike current, resistance defaults to its maximum, which is the lightest load.
    const ResistanceRange& range = k.model.resistanceRanges[static_cast<std::size_t>(k.channel().resistanceRange)];
    return {range.min, range.max, range.max};
}
Limits voltageLimits(K& k)
{
    return {0, k.model.voltageRating, 0};
}
Limits currentSlewLimits(K& k)
{
    return {minimumCurrentSlew(k.model), maximumCurrentSlew(k.model), maximumCurrentSlew(k.model)};
}
Limits voltageSlewLimits(K& k)
{
    return {minimumVoltageSlew(k.model), maximumVoltageSlew(k.model), maximumVoltageSlew(k.model)};
}
Limits protectionLimits(K& k)
{
    // Protection is bounded by the full rating and not by the selected range, so changing range
    // neither limits nor clips it.
    return {0, k.model.currentRating, k.model.currentRating};
}
// This and the following limits are the same for every model; they take a KxLoad only to fit the
// function type that numeric() stores.
Limits delayLimits(K&)
{
    return {0, 60, 0};
}
Limits dutyCycleLimits(K&)
{
    return {3, 97, 50};
}
Limits frequencyLimits(K&)
{
    return {0.25, 10000, 1000};
}
Limits pulseWidthLimits(K&)
{
    return {50e-6, 4, 0.001};
}
Limits timerLimits(K&)
{
    return {0.001, 4, 1};
}

// ---- Ranges ----

void setCurrentRange(K& k, const Unit& u, const Row&)
{
    const std::vector<double>& ranges = k.model.currentRanges;
    // The parameter is a value the range has to hold, not an index, so anything from 0 up is
    // accepted. With ranges of 6 and 60, for example, 5 selects the first and 7 the second.
    double v = numberIn(onlyParameter(u), Limits{0, ranges.back(), ranges.back()});
    // The search has no bounds check: it relies on a non-empty list in rising order and on
    // numberIn having capped the value at the last entry, where the loop must stop.
    std::size_t index = 0;
    while (ranges[index] < v * (1 - 1e-9)) ++index; // The lowest range that holds the value.
    ChannelSetup& c = k.channel();
    c.currentRange = static_cast<int>(index);
    // Lowering the range pulls all three levels down with it, so none stays above the limit its
    // own command enforces: a level of 30 becomes 6 on a range of 6. Raising the range leaves the
    // levels alone.
    for (double* level : {&c.current, &c.currentTransient, &c.currentTriggered})
        *level = std::min(*level, ranges[index]);
    k.refresh();
}

void queryCurrentRange(K& k, const Unit& u, const Row&)
{
    const std::vector<double>& ranges = k.model.currentRanges;
    // MIN answers the top of the lowest range, although the set form accepts values down to 0.
    // Sending back either value selects that same lowest range.
    Limits l{ranges.front(), ranges.back(), ranges.back()};
    const double* limit = queryLimit(u, l);
    k.reply(formatNR3(limit ? *limit : ranges[static_cast<std::size_t>(k.channel().currentRange)]));
}

void setResistanceRange(K& k, const Unit& u, const Row&)
{
    const std::vector<ResistanceRange>& ranges = k.model.resistanceRanges;
    // Only the upper ends are compared when choosing, so where ranges overlap the lowest one that
    // reaches the value wins.
    double v = numberIn(onlyParameter(u), Limits{ranges.front().min, ranges.back().max, ranges.back().max});
    std::size_t index = 0;
    while (ranges[index].max < v * (1 - 1e-9)) ++index;
    ChannelSetup& c = k.channel();
    c.resistanceRange = static_cast<int>(index);
    // Resistance ranges have a lower end too, so levels are clipped on both sides. Moving from a
    // range of 1 to 100 to one of 10 to 1000, for example, raises a level of 5 to 10.
    for (double* level : {&c.resistance, &c.resistanceTransient, &c.resistanceTriggered})
        *level = std::min(std::max(*level, ranges[index].min), ranges[index].max);
    k.refresh();
}

void queryResistanceRange(K& k, const Unit& u, const Row&)
{
    const std::vector<ResistanceRange>& ranges = k.model.resistanceRanges;
    // A range is reported by its upper end, and MIN is likewise the upper end of the lowest range.
    Limits l{ranges.front().max, ranges.back().max, ranges.back().max};
    const double* limit = queryLimit(u, l);
    k.reply(formatNR3(limit ? *limit : ranges[static_cast<std::size_t>(k.channel().resistanceRange)].max));
}

// ---- Input, mode, transients, triggers, channels ----

void setInput(K& k, const Unit& u, const Row&)
{
    // Switching off is accepted even while a protection is latched; only switching on conflicts
    // with it.
    bool on = booleanOf(onlyParameter(u));
    // A latched protection holds the input off until INP:PROT:CLE.
    if (on && k.channelRuntime().latched) throw ScpiError{ErrorCode::SettingsConflict};
    k.channel().inputOn = on;
    k.refresh();
}

void clearProtection(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    // Releases the latch of the selected channel only, whereas *RST releases those of all
    // channels.
    k.channelRuntime().latched = 0;
    k.refresh();
}

void setModeTo(K& k, const Unit& u, const Row& r)
{
    noParameters(u);
    k.channel().mode = static_cast<Mode>(r.arg);
    k.refresh();
}

void setMode(K& k, const Unit& u, const Row&)
{
    k.channel().mode = static_cast<Mode>(choiceOf(onlyParameter(u), modeChoices));
    k.refresh();
}

void queryMode(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    // The reply is the short form however the mode was set: after MODE CURRENT the answer is CURR.
    k.reply(modeChoices[static_cast<std::size_t>(k.channel().mode)].shortForm);
}

void setTransientMode(K& k, const Unit& u, const Row&)
{
    k.channel().transientMode = static_cast<TransientMode>(choiceOf(onlyParameter(u), transientChoices));
    // A running pulse or a toggled level belongs to the previous mode. Both flags are cleared
    // before refresh so that neither carries over, even when the same mode is selected again.
    k.channelRuntime().pulseActive = false;
    k.channelRuntime().toggled = false;
    k.refresh();
}

void queryTransientMode(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    k.reply(transientChoices[static_cast<std::size_t>(k.channel().transientMode)].shortForm);
}

void setTransientState(K& k, const Unit& u, const Row&)
{
    k.channel().transientOn = booleanOf(onlyParameter(u));
    // Only switching off clears the transient's progress; sending ON while it is already on leaves
    // a running pulse or toggle as it is.
    if (!k.channel().transientOn) {
        k.channelRuntime().pulseActive = false;
        k.channelRuntime().toggled = false;
    }
    k.refresh();
}

void setTriggerSource(K& k, const Unit& u, const Row&)
{
    // LINE and TIM are recognised on every model, so a single-input load answers them with a
    // settings conflict rather than an illegal parameter. The check comes before the assignment,
    // so the old source stays in force.
    auto source = static_cast<TriggerSource>(choiceOf(onlyParameter(u), sourceChoices));
    // Single-input loads have no line sync and no trigger timer.
    if (!k.model.mainframe && (source == TriggerSource::Line || source == TriggerSource::Timer))
        throw ScpiError{ErrorCode::SettingsConflict};
    k.setup.triggerSource = source;
    k.restartTriggerTimer();
    k.refresh();
}

void queryTriggerSource(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    k.reply(sourceChoices[static_cast<std::size_t>(k.setup.triggerSource)].shortForm);
}

void setTriggerTimer(K& k, const Unit& u, const Row& r)
{
    if (!k.model.mainframe) throw ScpiError{ErrorCode::SettingsConflict};
    // The new period is stored before the restart. If setNumber throws, the restart is skipped and
    // the timer carries on undisturbed.
    setNumber(k, u, r);
    k.restartTriggerTimer();
}

void queryTriggerTimer(K& k, const Unit& u, const Row& r)
{
    if (!k.model.mainframe) throw ScpiError{ErrorCode::SettingsConflict};
    queryNumber(k, u, r);
}

// Fires without looking at the trigger source, in contrast to *TRG, which is refused unless the
// source is BUS.
void triggerNow(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    k.fireTrigger();
}

void busTrigger(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    if (k.setup.triggerSource != TriggerSource::Bus) throw ScpiError{ErrorCode::TriggerIgnored};
    k.fireTrigger();
}

void abortTrigger(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    k.abortTransients();
}

void setChannel(K& k, const Unit& u, const Row&)
{
    // Channels count from 1, hence the "channel - 1" wherever the status registers are indexed. On
    // a model with one channel, CHAN 2 is out of range.
    k.setup.channel = static_cast<int>(integerIn(onlyParameter(u), 1, k.model.channels));
}

void queryChannel(K& k, const Unit& u, const Row&)
{
    Limits l{1, static_cast<double>(k.model.channels), 1};
    const double* limit = queryLimit(u, l);
    k.reply(formatNR1(limit ? std::lround(*limit) : k.setup.channel));
}

void measure(K& k, const Unit& u, const Row& r)
{
    noParameters(u);
    const OperatingPoint& p = k.channelRuntime().point;
    // `arg` is 0 for current, 1 for voltage and 2 for power. Power is the product of the
    // underlying values and passes through reading() once, so it need not equal the product of
    // separately queried current and voltage.
    double v = r.arg == 0 ? p.current : r.arg == 1 ? p.voltage : p.current * p.voltage;
    k.reply(formatNR3(k.reading(v)));
}

// ---- Status ----

// Which register a status row works on; `arg` picks it.
enum Register { Ese, Sre, OperEnable, OperNtr, OperPtr, QuesEnable, ChanEnable, CsumEnable };

// Gives set and query one shared way to the register. ChanEnable follows the selected channel.
// CsumEnable is handled by the default branch, so a new enumerator without its own case would
// silently land there.
unsigned* registerOf(K& k, int which)
{
    switch (which) {
    case Ese: return &k.status.eventStatusEnable;
    case Sre: return &k.status.serviceRequestEnable;
    case OperEnable: return &k.status.operation.enable;
    case OperNtr: return &k.status.operation.negative;
    case OperPtr: return &k.status.operation.positive;
    case QuesEnable: return &k.status.questionable.enable;
    case ChanEnable: return &k.status.channel[static_cast<std::size_t>(k.setup.channel - 1)].enable;
    default: return &k.status.channelSummaryEnable;
    }
}

void setRegister(K& k, const Unit& u, const Row& r)
{
    // *ESE and *SRE are 8-bit registers; the SCPI status registers use 15 bits and leave bit 15
    // clear, hence 32767.
    long max = r.arg == Ese || r.arg == Sre ? 255 : 32767;
    unsigned v = static_cast<unsigned>(integerIn(onlyParameter(u), 0, max));
    // The bit is dropped without an error, so *SRE 255 reads back as 191.
    if (r.arg == Sre) v &= ~stb::MSS; // Bit 6 of *SRE cannot be set.
    *registerOf(k, r.arg) = v;
    k.refresh();
}

void queryRegister(K& k, const Unit& u, const Row& r)
{
    noParameters(u);
    k.reply(formatNR1(*registerOf(k, r.arg)));
}

// `arg` picks the event register: 0 operation, 1 questionable, 2 the current channel.
EventRegister& eventRegisterOf(K& k, int which)
{
    if (which == 0) return k.status.operation;
    if (which == 1) return k.status.questionable;
    return k.status.channel[static_cast<std::size_t>(k.setup.channel - 1)];
}

void queryEvent(K& k, const Unit& u, const Row& r)
{
    noParameters(u);
    k.reply(formatNR1(eventRegisterOf(k, r.arg).takeEvent()));
}

void queryCondition(K& k, const Unit& u, const Row& r)
{
    noParameters(u);
    // Reads the field in place, so asking for a condition takes nothing from the event register.
    k.reply(formatNR1(eventRegisterOf(k, r.arg).condition));
}

void queryChannelSummary(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    k.reply(formatNR1(k.status.channelSummary()));
}

void presetStatus(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    k.status.preset();
}

void queryError(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    // Reading takes the entry off the queue, so repeated queries walk through the errors. The
    // reply is the number and the quoted text, as in -420,"Query UNTERMINATED".
    ErrorCode e = k.errors.pop();
    k.reply(formatNR1(static_cast<int>(e)) + ",\"" + std::string(errorText(e)) + "\"");
}

// ---- Common commands ----

void identify(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    // The reply has four fields that clients split at commas, so a comma within the maker or
    // serial would shift those after it.
    k.reply(k.options.maker + "," + k.model.name + "," + k.options.serial + "," + KxLoad::firmware);
}

void reset(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    // *RST also releases latched protection: the input it held off stays off anyway.
    for (KxLoad::ChannelRuntime& r : k.runtime) r.latched = 0;
    // An *OPC still waiting is dropped, so operations cut short by the reset do not report
    // completion afterwards.
    k.opcArmed = false;
    k.applySetup(resetSetup(k.model));
}

void clearStatus(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    k.status.clearEvents();
    k.errors.clear();
    // Also forgets a waiting *OPC; otherwise its bit would turn up in the event register after it
    // had been cleared.
    k.opcArmed = false;
}

void selfTest(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    k.reply(formatNR1(0));
}

void operationComplete(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    // *OPC never holds up the message: it sets the event bit at once if nothing is pending, or
    // else leaves a mark for later. *OPC? and *WAI stall instead.
    if (k.operationsPending())
        k.opcArmed = true;
    else
        k.status.eventStatus |= esr::OPC;
}

void operationCompleteQuery(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    // This path leaves without replying; the "1" is written only when the handler finds nothing
    // pending.
    if (k.operationsPending()) return k.stall();
    k.reply("1");
}

void waitToContinue(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    if (k.operationsPending()) k.stall();
}

void save(K& k, const Unit& u, const Row&)
{
    // Stores the whole setup, including the selected channel, the trigger source and PORT0, but
    // not runtime state such as latched protection. Slots run from 0 to savedSetups - 1.
    k.saved[static_cast<std::size_t>(integerIn(onlyParameter(u), 0, KxLoad::savedSetups - 1))] = k.setup;
}

void recall(K& k, const Unit& u, const Row&)
{
    k.applySetup(k.saved[static_cast<std::size_t>(integerIn(onlyParameter(u), 0, KxLoad::savedSetups - 1))]);
}

void queryEventStatus(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    // The value is copied before the register is cleared, because reading *ESR? empties it: a
    // second query gives 0 unless something has happened in between.
    unsigned v = k.status.eventStatus;
    k.status.eventStatus = 0;
    k.reply(formatNR1(v));
}

void queryStatusByte(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    k.reply(formatNR1(k.statusByte()));
}

void queryVersion(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    // This is the revision of the SCPI standard, not of the firmware, which *IDN? reports.
    k.reply("1999.0");
}

// Not a command of the family: a simulator tells its clients how fast its clock runs.
void querySpeed(K& k, const Unit& u, const Row&)
{
    noParameters(u);
    k.reply(formatNR3(k.options.speed));
}

std::vector<CompiledCommand> compile()
{
    // Patterns use the SCPI notation: capitals are the short form and brackets mark optional
    // nodes, so CURR, CURRENT:LEV and CURR:LEV:IMM all reach the first CURRent row. Row order
    // matters only if two patterns fit one header, since findCommand takes the earlier.
    const std::vector<Row> rows = {
        // Common commands.
        command("*IDN", nullptr, identify),
        command("*RST", reset),
        command("*CLS", clearStatus),
        command("*TST", nullptr, selfTest),
        command("*OPC", operationComplete, operationCompleteQuery),
        command("*WAI", waitToContinue),
        command("*SAV", save),
        command("*RCL", recall),
        command("*ESE", setRegister, queryRegister, Ese),
        command("*ESR", nullptr, queryEventStatus),
        command("*SRE", setRegister, queryRegister, Sre),
        command("*STB", nullptr, queryStatusByte),
        command("*TRG", busTrigger),

        // Levels of the current channel.
        numeric(
            "CURRent[:LEVel][:IMMediate]", [](K& k) { return &k.channel().current; }, currentLimits,
            [](K& k) { return &k.channel().currentTriggered; }),
        numeric(
            "CURRent[:LEVel]:TRIGgered", [](K& k) { return &k.channel().currentTriggered; }, currentLimits),
        numeric(
            "CURRent:TLEVel", [](K& k) { return &k.channel().currentTransient; }, currentLimits),
        numeric(
            "CURRent:SLEW", [](K& k) { return &k.channel().currentSlew; }, currentSlewLimits),
        command("CURRent:RANGe", setCurrentRange, queryCurrentRange),
        numeric(
            "CURRent:PROTection[:LEVel]", [](K& k) { return &k.channel().protectionLevel; }, protectionLimits),
        numeric(
            "CURRent:PROTection:DELay", [](K& k) { return &k.channel().protectionDelay; }, delayLimits),
        flag("CURRent:PROTection:STATe", [](K& k) { return &k.channel().protectionOn; }),
        numeric(
            "RESistance[:LEVel][:IMMediate]", [](K& k) { return &k.channel().resistance; }, resistanceLimits,
            [](K& k) { return &k.channel().resistanceTriggered; }),
        numeric(
            "RESistance[:LEVel]:TRIGgered", [](K& k) { return &k.channel().resistanceTriggered; }, resistanceLimits),
        numeric(
            "RESistance:TLEVel", [](K& k) { return &k.channel().resistanceTransient; }, resistanceLimits),
        command("RESistance:RANGe", setResistanceRange, queryResistanceRange),
        numeric(
            "VOLTage[:LEVel][:IMMediate]", [](K& k) { return &k.channel().voltage; }, voltageLimits,
            [](K& k) { return &k.channel().voltageTriggered; }),
        numeric(
            "VOLTage[:LEVel]:TRIGgered", [](K& k) { return &k.channel().voltageTriggered; }, voltageLimits),
        numeric(
            "VOLTage:TLEVel", [](K& k) { return &k.channel().voltageTransient; }, voltageLimits),
        numeric(
            "VOLTage:SLEW", [](K& k) { return &k.channel().voltageSlew; }, voltageSlewLimits),

        // Mode and input.
        command("MODE", setMode, queryMode),
        command("MODE:CURRent", setModeTo, nullptr, static_cast<int>(Mode::Current)),
        command("MODE:RESistance", setModeTo, nullptr, static_cast<int>(Mode::Resistance)),
        command("MODE:VOLTage", setModeTo, nullptr, static_cast<int>(Mode::Voltage)),
        flag(
            "INPut[:STATe]", [](K& k) { return &k.channel().inputOn; }, setInput),
        flag("INPut:SHORt[:STATe]", [](K& k) { return &k.channel().shortOn; }),
        command("INPut:PROTection:CLEar", clearProtection),
        flag("PORT0", [](K& k) { return &k.setup.port0; }),

        // Transients and triggers.
        flag(
            "TRANsient[:STATe]", [](K& k) { return &k.channel().transientOn; }, setTransientState),
        command("TRANsient:MODE", setTransientMode, queryTransientMode),
        numeric(
            "TRANsient:DCYCle", [](K& k) { return &k.channel().dutyCycle; }, dutyCycleLimits),
        numeric(
            "TRANsient:FREQuency", [](K& k) { return &k.channel().frequency; }, frequencyLimits),
        numeric(
            "TRANsient:TWIDth", [](K& k) { return &k.channel().pulseWidth; }, pulseWidthLimits),
        command("TRIGger:SOURce", setTriggerSource, queryTriggerSource),
        [] {
            // Starts as an ordinary number row and then swaps both handlers for ones that refuse
            // loads other than mainframes. The field and limits set by numeric() are still needed,
            // because those handlers pass the row on to setNumber and queryNumber.
            Row r = numeric(
                "TRIGger:TIMer", [](K& k) { return &k.setup.triggerTimer; }, timerLimits);
            r.set = setTriggerTimer;
            r.query = queryTriggerTimer;
            return r;
        }(),
        command("TRIGger[:IMMediate]", triggerNow),
        command("ABORt", abortTrigger),

        // Channels and measurements.
        command("CHANnel", setChannel, queryChannel),
        command("MEASure[:SCALar]:CURRent[:DC]", nullptr, measure, 0),
        command("MEASure[:SCALar]:VOLTage[:DC]", nullptr, measure, 1),
        command("MEASure[:SCALar]:POWer[:DC]", nullptr, measure, 2),

        // Status registers. The questionable register has no transition filters in this family.
        command("STATus:OPERation[:EVENt]", nullptr, queryEvent, 0),
        command("STATus:OPERation:CONDition", nullptr, queryCondition, 0),
        command("STATus:OPERation:ENABle", setRegister, queryRegister, OperEnable),
        command("STATus:OPERation:NTRansition", setRegister, queryRegister, OperNtr),
        command("STATus:OPERation:PTRansition", setRegister, queryRegister, OperPtr),
        command("STATus:QUEStionable[:EVENt]", nullptr, queryEvent, 1),
        command("STATus:QUEStionable:CONDition", nullptr, queryCondition, 1),
        command("STATus:QUEStionable:ENABle", setRegister, queryRegister, QuesEnable),
        command("STATus:CHANnel[:EVENt]", nullptr, queryEvent, 2),
        command("STATus:CHANnel:CONDition", nullptr, queryCondition, 2),
        command("STATus:CHANnel:ENABle", setRegister, queryRegister, ChanEnable),
        command("STATus:CSUMmary[:EVENt]", nullptr, queryChannelSummary),
        command("STATus:CSUMmary:ENABle", setRegister, queryRegister, CsumEnable),
        command("STATus:PRESet", presetStatus),
        command("SYSTem:ERRor[:NEXT]", nullptr, queryError),
        command("SYSTem:VERSion", nullptr, queryVersion),
        command("SIMulation:SPEed", nullptr, querySpeed),
    };
    std::vector<CompiledCommand> table;
    for (const Row& r : rows) table.push_back(CompiledCommand{r, HeaderPattern(r.pattern)});
    return table;
}

} // namespace

const std::vector<CompiledCommand>& commandTable()
{
    // Built on the first call and constant from then on, so pointers to its elements stay valid;
    // the index and findCommand's callers depend on that.
    static const std::vector<CompiledCommand> table = compile();
    return table;
}

namespace {

// The rows that a header's first mnemonic can belong to, in table order, so that a lookup tries a few
// patterns instead of all of them.
using CommandIndex = std::unordered_map<std::string, std::vector<const CompiledCommand*>>;

CommandIndex buildIndex()
{
    CommandIndex index;
    for (const CompiledCommand& c : commandTable())
        for (const std::string& first : c.pattern.firstMnemonics()) {
            auto& rows = index[first];
            // A pattern may name the same first mnemonic twice, for instance when short and long
            // form are equal. All entries of one command are added in succession, so comparing
            // with the last one is enough to prevent duplicates.
            if (rows.empty() || rows.back() != &c) rows.push_back(&c);
        }
    return index;
}

} // namespace

// The lookup is exact, so mnemonics must be spelled in the same case as the index keys. For
// CURR:PROT:STAT only the rows filed under CURR are tried. The result is null for an empty or
// unknown header and otherwise points into the static table, so the caller must not free it.
const CommandRow* findCommand(const std::vector<std::string>& mnemonics)
{
    static const CommandIndex index = buildIndex();
    if (mnemonics.empty()) return nullptr;
    auto candidates = index.find(mnemonics.front());
    if (candidates == index.end()) return nullptr;
    for (const CompiledCommand* c : candidates->second)
        if (c->pattern.matches(mnemonics)) return &c->row;
    return nullptr;
}

} // namespace kxsim
