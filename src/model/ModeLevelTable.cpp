/*
 * Lets setModeAndLevels program any operating mode through one path, by looking up the mode's
 * setter and level items.
 */
#include "model/ModeLevelTable.h"

#include <iterator>

#include <qel900.h>

#include "framework/TableLookup.h"

namespace qel900 {

// A row's items must lie in the set its setter accepts, or that setter fails.
const ModeLevelRow modeLevelTable[] = {
    {QEL900_MODE_CURR, &Qel900Instrument::setCurrent, QEL900_CURR, QEL900_CURR_TRIG, QEL900_CURR_TLEV},
    {QEL900_MODE_RES, &Qel900Instrument::setResistance, QEL900_RES, QEL900_RES_TRIG, QEL900_RES_TLEV},
    {QEL900_MODE_VOLT, &Qel900Instrument::setVoltage, QEL900_VOLT, QEL900_VOLT_TRIG, QEL900_VOLT_TLEV},
};

const std::size_t modeLevelTableSize = std::size(modeLevelTable);

const ModeLevelRow* findModeLevels(ViInt32 mode)
{
    return findRow(modeLevelTable, &ModeLevelRow::mode, mode);
}

} // namespace qel900
