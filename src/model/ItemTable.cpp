/*
 * Holds the SCPI texts for each item code and the runs of codes that the driver's operations
 * accept. An operation gives findItem its set and the caller's code; findItem checks the code
 * against the run, turns it into a table index and returns the row, whose set text, follow-up
 * headers or query the operation then sends. That index works only while the rows stand in code
 * order without a gap, which a static_assert proves at build time. All of it is constant data, so
 * pointers to rows and sets stay valid while the program runs.
 */
#include "model/ItemTable.h"

#include <iterator>

#include <qel900.h>

namespace qel900 {

// clang-format off
constexpr ItemRow itemTable[] = {
    // code, constant, set text, set form, follow-up headers, mainframe only, get text
    {QEL900_CHAN, "QEL900_CHAN", nullptr, SetForm::none, {nullptr, nullptr}, false, "CHAN?"},
    {QEL900_CHAN_MAX, "QEL900_CHAN_MAX", nullptr, SetForm::none, {nullptr, nullptr}, false, "CHAN? MAX"},
    {QEL900_CHAN_MIN, "QEL900_CHAN_MIN", nullptr, SetForm::none, {nullptr, nullptr}, false, "CHAN? MIN"},
    {QEL900_CURR, "QEL900_CURR", "CURR", SetForm::real, {nullptr, nullptr}, false, "CURR?"},
    {QEL900_CURR_MAX, "QEL900_CURR_MAX", "CURR MAX", SetForm::text, {nullptr, nullptr}, false, "CURR? MAX"},
    {QEL900_CURR_MIN, "QEL900_CURR_MIN", "CURR MIN", SetForm::text, {nullptr, nullptr}, false, "CURR? MIN"},
    {QEL900_CURR_SLEW, "QEL900_CURR_SLEW", "CURR:SLEW", SetForm::real, {nullptr, nullptr}, false, "CURR:SLEW?"},
    {QEL900_CURR_SLEW_MAX, "QEL900_CURR_SLEW_MAX", "CURR:SLEW MAX", SetForm::text, {nullptr, nullptr}, false, "CURR:SLEW? MAX"},
    {QEL900_CURR_SLEW_MIN, "QEL900_CURR_SLEW_MIN", "CURR:SLEW MIN", SetForm::text, {nullptr, nullptr}, false, "CURR:SLEW? MIN"},
    {QEL900_CURR_TLEV, "QEL900_CURR_TLEV", "CURR:TLEV", SetForm::real, {nullptr, nullptr}, false, "CURR:TLEV?"},
    {QEL900_CURR_TLEV_MAX, "QEL900_CURR_TLEV_MAX", "CURR:TLEV MAX", SetForm::text, {nullptr, nullptr}, false, "CURR:TLEV? MAX"},
    {QEL900_CURR_TLEV_MIN, "QEL900_CURR_TLEV_MIN", "CURR:TLEV MIN", SetForm::text, {nullptr, nullptr}, false, "CURR:TLEV? MIN"},
    {QEL900_CURR_TRIG, "QEL900_CURR_TRIG", "CURR:TRIG", SetForm::real, {nullptr, nullptr}, false, "CURR:TRIG?"},
    {QEL900_CURR_TRIG_MAX, "QEL900_CURR_TRIG_MAX", "CURR:TRIG MAX", SetForm::text, {nullptr, nullptr}, false, "CURR:TRIG? MAX"},
    {QEL900_CURR_TRIG_MIN, "QEL900_CURR_TRIG_MIN", "CURR:TRIG MIN", SetForm::text, {nullptr, nullptr}, false, "CURR:TRIG? MIN"},
    {QEL900_CURR_RANG, "QEL900_CURR_RANG", "CURR:RANG", SetForm::real, {nullptr, nullptr}, false, "CURR:RANG?"},
    {QEL900_CURR_RANG_MAX, "QEL900_CURR_RANG_MAX", "CURR:RANG MAX", SetForm::text, {nullptr, nullptr}, false, "CURR:RANG? MAX"},
    {QEL900_CURR_RANG_MIN, "QEL900_CURR_RANG_MIN", "CURR:RANG MIN", SetForm::text, {nullptr, nullptr}, false, "CURR:RANG? MIN"},
    {QEL900_MEAS_CURR, "QEL900_MEAS_CURR", nullptr, SetForm::none, {nullptr, nullptr}, false, "MEAS:CURR?"},
    {QEL900_MEAS_POW, "QEL900_MEAS_POW", nullptr, SetForm::none, {nullptr, nullptr}, false, "MEAS:POW?"},
    {QEL900_MEAS_VOLT, "QEL900_MEAS_VOLT", nullptr, SetForm::none, {nullptr, nullptr}, false, "MEAS:VOLT?"},
    {QEL900_MODE_CURR, "QEL900_MODE_CURR", "MODE:CURR", SetForm::text, {nullptr, nullptr}, false, nullptr},
    {QEL900_MODE_RES, "QEL900_MODE_RES", "MODE:RES", SetForm::text, {nullptr, nullptr}, false, nullptr},
    {QEL900_MODE_VOLT, "QEL900_MODE_VOLT", "MODE:VOLT", SetForm::text, {nullptr, nullptr}, false, nullptr},
    {QEL900_STAT_CHAN, "QEL900_STAT_CHAN", nullptr, SetForm::none, {nullptr, nullptr}, false, "STAT:CHAN?"},
    {QEL900_STAT_CHAN_COND, "QEL900_STAT_CHAN_COND", nullptr, SetForm::none, {nullptr, nullptr}, false, "STAT:CHAN:COND?"},
    {QEL900_STAT_CHAN_ENAB, "QEL900_STAT_CHAN_ENAB", "STAT:CHAN:ENAB", SetForm::integer, {nullptr, nullptr}, false, "STAT:CHAN:ENAB?"},
    {QEL900_STAT_CSUM, "QEL900_STAT_CSUM", nullptr, SetForm::none, {nullptr, nullptr}, false, "STAT:CSUM?"},
    {QEL900_STAT_CSUM_ENAB, "QEL900_STAT_CSUM_ENAB", "STAT:CSUM:ENAB", SetForm::integer, {nullptr, nullptr}, false, "STAT:CSUM:ENAB?"},
    {QEL900_RES, "QEL900_RES", "RES", SetForm::real, {nullptr, nullptr}, false, "RES?"},
    {QEL900_RES_MAX, "QEL900_RES_MAX", "RES MAX", SetForm::text, {nullptr, nullptr}, false, "RES? MAX"},
    {QEL900_RES_MIN, "QEL900_RES_MIN", "RES MIN", SetForm::text, {nullptr, nullptr}, false, "RES? MIN"},
    {QEL900_RES_TLEV, "QEL900_RES_TLEV", "RES:TLEV", SetForm::real, {nullptr, nullptr}, false, "RES:TLEV?"},
    {QEL900_RES_TLEV_MAX, "QEL900_RES_TLEV_MAX", "RES:TLEV MAX", SetForm::text, {nullptr, nullptr}, false, "RES:TLEV? MAX"},
    {QEL900_RES_TLEV_MIN, "QEL900_RES_TLEV_MIN", "RES:TLEV MIN", SetForm::text, {nullptr, nullptr}, false, "RES:TLEV? MIN"},
    {QEL900_RES_TRIG, "QEL900_RES_TRIG", "RES:TRIG", SetForm::real, {nullptr, nullptr}, false, "RES:TRIG?"},
    {QEL900_RES_TRIG_MAX, "QEL900_RES_TRIG_MAX", "RES:TRIG MAX", SetForm::text, {nullptr, nullptr}, false, "RES:TRIG? MAX"},
    {QEL900_RES_TRIG_MIN, "QEL900_RES_TRIG_MIN", "RES:TRIG MIN", SetForm::text, {nullptr, nullptr}, false, "RES:TRIG? MIN"},
    {QEL900_RES_RANG, "QEL900_RES_RANG", "RES:RANG", SetForm::real, {nullptr, nullptr}, false, "RES:RANG?"},
    {QEL900_RES_RANG_MAX, "QEL900_RES_RANG_MAX", "RES:RANG MAX", SetForm::text, {nullptr, nullptr}, false, "RES:RANG? MAX"},
    {QEL900_RES_RANG_MIN, "QEL900_RES_RANG_MIN", "RES:RANG MIN", SetForm::text, {nullptr, nullptr}, false, "RES:RANG? MIN"},
    {QEL900_TRAN_CONT, "QEL900_TRAN_CONT", "TRAN:MODE CONT", SetForm::text, {"TRAN:DCYC", "TRAN:FREQ"}, false, nullptr},
    {QEL900_TRAN_PULS, "QEL900_TRAN_PULS", "TRAN:MODE PULS", SetForm::text, {"TRAN:TWID", nullptr}, false, nullptr},
    {QEL900_TRAN_TOGG, "QEL900_TRAN_TOGG", "TRAN:MODE TOGG", SetForm::text, {nullptr, nullptr}, false, nullptr},
    {QEL900_TRIG_SOUR_BUS, "QEL900_TRIG_SOUR_BUS", "TRIG:SOUR BUS", SetForm::text, {nullptr, nullptr}, false, nullptr},
    {QEL900_TRIG_SOUR_EXT, "QEL900_TRIG_SOUR_EXT", "TRIG:SOUR EXT", SetForm::text, {nullptr, nullptr}, false, nullptr},
    {QEL900_TRIG_SOUR_HOLD, "QEL900_TRIG_SOUR_HOLD", "TRIG:SOUR HOLD", SetForm::text, {nullptr, nullptr}, false, nullptr},
    {QEL900_TRIG_SOUR_LINE, "QEL900_TRIG_SOUR_LINE", "TRIG:SOUR LINE", SetForm::text, {nullptr, nullptr}, true, nullptr},
    {QEL900_TRIG_SOUR_TIM, "QEL900_TRIG_SOUR_TIM", "TRIG:SOUR TIM", SetForm::text, {"TRIG:TIM", nullptr}, true, nullptr},
    {QEL900_VOLT, "QEL900_VOLT", "VOLT", SetForm::real, {nullptr, nullptr}, false, "VOLT?"},
    {QEL900_VOLT_MAX, "QEL900_VOLT_MAX", "VOLT MAX", SetForm::text, {nullptr, nullptr}, false, "VOLT? MAX"},
    {QEL900_VOLT_MIN, "QEL900_VOLT_MIN", "VOLT MIN", SetForm::text, {nullptr, nullptr}, false, "VOLT? MIN"},
    {QEL900_VOLT_TLEV, "QEL900_VOLT_TLEV", "VOLT:TLEV", SetForm::real, {nullptr, nullptr}, false, "VOLT:TLEV?"},
    {QEL900_VOLT_TLEV_MAX, "QEL900_VOLT_TLEV_MAX", "VOLT:TLEV MAX", SetForm::text, {nullptr, nullptr}, false, "VOLT:TLEV? MAX"},
    {QEL900_VOLT_TLEV_MIN, "QEL900_VOLT_TLEV_MIN", "VOLT:TLEV MIN", SetForm::text, {nullptr, nullptr}, false, "VOLT:TLEV? MIN"},
    {QEL900_VOLT_TRIG, "QEL900_VOLT_TRIG", "VOLT:TRIG", SetForm::real, {nullptr, nullptr}, false, "VOLT:TRIG?"},
    {QEL900_VOLT_TRIG_MAX, "QEL900_VOLT_TRIG_MAX", "VOLT:TRIG MAX", SetForm::text, {nullptr, nullptr}, false, "VOLT:TRIG? MAX"},
    {QEL900_VOLT_TRIG_MIN, "QEL900_VOLT_TRIG_MIN", "VOLT:TRIG MIN", SetForm::text, {nullptr, nullptr}, false, "VOLT:TRIG? MIN"},
    {QEL900_VOLT_SLEW, "QEL900_VOLT_SLEW", "VOLT:SLEW", SetForm::real, {nullptr, nullptr}, false, "VOLT:SLEW?"},
    {QEL900_VOLT_SLEW_MAX, "QEL900_VOLT_SLEW_MAX", "VOLT:SLEW MAX", SetForm::text, {nullptr, nullptr}, false, "VOLT:SLEW? MAX"},
    {QEL900_VOLT_SLEW_MIN, "QEL900_VOLT_SLEW_MIN", "VOLT:SLEW MIN", SetForm::text, {nullptr, nullptr}, false, "VOLT:SLEW? MIN"},
};
// clang-format on

const std::size_t itemTableSize = std::size(itemTable);

namespace {

// findItem indexes the table by code, so the rows must run without a gap.
constexpr bool runsInCodeOrder()
{
    // The loop index doubles as the expected distance from QEL900_CHAN, so a swapped, repeated or
    // skipped row shows up at the first position that is off.
    for (std::size_t i = 0; i < std::size(itemTable); ++i) {
        // At i = 3 the row must hold QEL900_CHAN + 3, which is QEL900_CURR. The cast keeps the sum
        // in the signed type of the codes.
        if (itemTable[i].code != QEL900_CHAN + static_cast<ViInt32>(i)) {
            return false;
        }
    }
    // The loop alone would accept a table that lacks its last rows, so the length is checked too:
    // codes 2000 to 2060 need 2060 - 2000 + 1 = 61 rows.
    return std::size(itemTable) == QEL900_VOLT_SLEW_MIN - QEL900_CHAN + 1;
}
// A new code needs its row at the matching position; one appended after QEL900_VOLT_SLEW_MIN also
// needs the end constant in runsInCodeOrder moved, or the build stops here.
static_assert(runsInCodeOrder(), "item rows must cover every code in order");

} // namespace

namespace itemSets {
// These rows have a query but no set text, because setChannel takes a channel number instead of an
// item code and sends it with channelSelectHeader.
const ItemSet channel{"getChannel", QEL900_CHAN, QEL900_CHAN_MIN};
// Covers table rows 3 to 14. The range items start at row 15, so raising the last code by one
// would make setCurrent accept QEL900_CURR_RANG.
const ItemSet current{"getCurrent setCurrent", QEL900_CURR, QEL900_CURR_TRIG_MIN};
// getItem and setItem use a row's text without testing it for null, so a set passed to them may
// hold only rows that have a query or a set text respectively.
const ItemSet currentRange{"getCurrentRange setCurrentRange", QEL900_CURR_RANG, QEL900_CURR_RANG_MIN};
const ItemSet measurement{"measure", QEL900_MEAS_CURR, QEL900_MEAS_VOLT};
// The composites named here reach this set through setMode. configureParallelLoads is not among
// them because it passes QEL900_MODE_CURR itself and takes no mode from its caller.
const ItemSet mode{"setMode configureInput configureTrigger configureContinuousTransient "
                   "configureTriggeredTransient",
                   QEL900_MODE_CURR, QEL900_MODE_VOLT};
// A code outside this run is not an error by itself: getRegister and setRegister pass it on to
// ScpiInstrument, unless it is one of the refused transition filters. Inside the run, setRegister
// sends only the two ENAB rows, which have SetForm::integer.
const ItemSet channelRegister{"getRegister setRegister", QEL900_STAT_CHAN, QEL900_STAT_CSUM_ENAB};
const ItemSet resistance{"getResistance setResistance", QEL900_RES, QEL900_RES_TRIG_MIN};
const ItemSet resistanceRange{"getResistanceRange setResistanceRange", QEL900_RES_RANG, QEL900_RES_RANG_MIN};
// The follow-up headers of these rows pair by position with the last two arguments of
// setTransient: CONT sends both, as TRAN:DCYC and TRAN:FREQ, PULS sends only the first, as
// TRAN:TWID, and TOGG sends neither.
const ItemSet transientMode{"setTransient", QEL900_TRAN_CONT, QEL900_TRAN_TOGG};
// LINE and TIM belong to the run whatever the model; setTrigger refuses them afterwards through
// mainframeOnly. configureParallelLoads is listed here because it hands its source and timer
// straight to setTrigger.
const ItemSet triggerSource{"setTrigger configureParallelLoads", QEL900_TRIG_SOUR_BUS, QEL900_TRIG_SOUR_TIM};
// The slew rows come last here, not second as they do for current, so the run ends at the last row
// of the table.
const ItemSet voltage{"getVoltage setVoltage", QEL900_VOLT, QEL900_VOLT_SLEW_MIN};
// Composites accept only the sources that every model has, and only the
// transient modes that need no frequency.
const ItemSet composedTriggerSource{"configureTrigger configureTriggeredTransient", QEL900_TRIG_SOUR_BUS,
                                    QEL900_TRIG_SOUR_HOLD};
// CONT is left out as the one transient row with a second follow-up header, so the fourth argument
// of setTransient is not sent for the modes in this run.
const ItemSet composedTransientMode{"configureTriggeredTransient configureParallelLoads", QEL900_TRAN_PULS,
                                    QEL900_TRAN_TOGG};
} // namespace itemSets

// A new set has to be added here by hand, as nothing checks the list for completeness. An
// operation can appear in several sets: configureParallelLoads is named in both triggerSource and
// composedTransientMode, once for each code it takes.
const ItemSet* const allItemSets[] = {
    &itemSets::channel,
    &itemSets::current,
    &itemSets::currentRange,
    &itemSets::measurement,
    &itemSets::mode,
    &itemSets::channelRegister,
    &itemSets::resistance,
    &itemSets::resistanceRange,
    &itemSets::transientMode,
    &itemSets::triggerSource,
    &itemSets::voltage,
    &itemSets::composedTriggerSource,
    &itemSets::composedTransientMode,
};

// The header declares the array without a length, so other sources cannot apply std::size to it
// and need this count.
const std::size_t allItemSetsSize = std::size(allItemSets);

// For code 2011 and the set current, which spans 2003 to 2014, the index is 2011 - 2000 = 11 and
// the row is QEL900_CURR_TLEV_MIN. The same code with currentRange gives null. Callers decide what
// null means: most fail with the argument's error code, the register operations try the base
// class.
const ItemRow* findItem(const ItemSet& set, ViInt32 code)
{
    // This test has to come before the indexing, since the code comes from the caller and may be
    // negative or far past the table. It also refuses codes that have a row but belong to another
    // operation.
    if (code < set.first || code > set.last) {
        return nullptr;
    }
    // The table runs in code order from its first code without a gap.
    const ItemRow& row = itemTable[code - itemTable[0].code];
    // The static_assert already makes the codes match for any set that lies within the table.
    return row.code == code ? &row : nullptr;
}

// Kept apart from the table because the value sent with it is a channel number, not the value of
// an item.
const char* const channelSelectHeader = "CHAN";

} // namespace qel900
