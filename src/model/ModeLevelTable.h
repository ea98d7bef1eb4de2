#ifndef QEL900_MODEL_MODE_LEVEL_TABLE_H
#define QEL900_MODEL_MODE_LEVEL_TABLE_H

#include <cstddef>

#include "model/Qel900Instrument.h"

namespace qel900 {

// For each operating mode, the setter and the level items that the composite
// configurations program after selecting the mode.
struct ModeLevelRow {
    ViInt32 mode;
    void (Qel900Instrument::*setter)(const Param<ViInt32>& item, const Param<ViReal64>& value);
    ViInt32 mainItem;
    ViInt32 triggeredItem;
    ViInt32 transientItem;
};

extern const ModeLevelRow modeLevelTable[];
extern const std::size_t modeLevelTableSize;

const ModeLevelRow* findModeLevels(ViInt32 mode);

} // namespace qel900

#endif
