/*
 * Expands the status list into one switch case per entry, so a status listed twice does not
 * compile.
 */
#include "Statuses.h"

namespace qelvisa {

const char* statusText(ViStatus status)
{
    switch (status) {
#define QELVISA_STATUS_CASE(name, text)                                                                                \
    case name: return text;
        QELVISA_STATUS_LIST(QELVISA_STATUS_CASE)
#undef QELVISA_STATUS_CASE
    default: return nullptr;
    }
}

} // namespace qelvisa
