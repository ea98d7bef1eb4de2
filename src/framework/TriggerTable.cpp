#include "framework/TriggerTable.h"

#include <iterator>

#include <qel900.h>

#include "framework/TableLookup.h"

namespace qel900 {

const TriggerRow triggerTable[] = {
    {QEL900_TRIGGER_TRG, "QEL900_TRIGGER_TRG", "*TRG"},
    {QEL900_TRIGGER_IMM, "QEL900_TRIGGER_IMM", "TRIG"},
};

const std::size_t triggerTableSize = std::size(triggerTable);

const TriggerRow* findTrigger(ViInt32 code)
{
    return findRow(triggerTable, &TriggerRow::code, code);
}

} // namespace qel900
