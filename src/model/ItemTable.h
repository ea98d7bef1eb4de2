#ifndef QEL900_MODEL_ITEM_TABLE_H
#define QEL900_MODEL_ITEM_TABLE_H

#include <cstddef>

#include <visatype.h>

namespace qel900 {

// How a set operation sends an item.
enum class SetForm {
    none, // the item cannot be set
    text, // the set text alone; the caller's value is not used
    real, // the set text, a blank and the value as a real
    integer, // the set text, a blank and the value as an integer
};

// One item code: a SCPI header in its plain, MAX or MIN form.
struct ItemRow {
    ViInt32 code;
    const char* constant;
    const char* setText;
    SetForm setForm;
    // Headers sent after the set text, each with the next real argument of the
    // operation, in order (duty cycle and frequency, pulse width, timer).
    const char* followUps[2];
    // Refused by single-input models.
    bool mainframeOnly;
    // The query of a get operation; null when the item cannot be read.
    const char* getText;
};

// Every item code, 2000 to 2060, in code order.
extern const ItemRow itemTable[];
extern const std::size_t itemTableSize;

// The codes one operation accepts: a contiguous run of the table.
struct ItemSet {
    // Every operation that accepts the codes, by its name without the export
    // prefix, composites included; the header's notes name the run for each.
    const char* operations;
    ViInt32 first;
    ViInt32 last;
};

namespace itemSets {
extern const ItemSet channel;
extern const ItemSet current;
extern const ItemSet currentRange;
extern const ItemSet measurement;
extern const ItemSet mode;
extern const ItemSet channelRegister;
extern const ItemSet resistance;
extern const ItemSet resistanceRange;
extern const ItemSet transientMode;
extern const ItemSet triggerSource;
extern const ItemSet voltage;
// The narrower sets that the composite configurations accept.
extern const ItemSet composedTriggerSource;
extern const ItemSet composedTransientMode;
} // namespace itemSets

extern const ItemSet* const allItemSets[];
extern const std::size_t allItemSetsSize;

// The row of code when the set holds it, or null.
const ItemRow* findItem(const ItemSet& set, ViInt32 code);

// The header that selects a channel, followed by the channel number.
extern const char* const channelSelectHeader;

} // namespace qel900

#endif
