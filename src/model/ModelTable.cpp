/*
 * Lists the known model names and tells mainframes from single-input loads, which decides support
 * and whether setTrigger accepts the LINE and TIM sources.
 */
#include "model/ModelTable.h"

#include <iterator>

#include "framework/TableLookup.h"

namespace qel900 {

const ModelRow modelTable[] = {
    {"KX310", true}, // multi-channel mainframe
    {"KX311", true}, // multi-channel mainframe
    {"KX320", false}, // single-input load
    {"KX321", false}, {"KX330", false}, {"KX331", false},
};

const std::size_t modelTableSize = std::size(modelTable);

const ModelRow* findModel(const std::string& model)
{
    return findRow(modelTable, &ModelRow::model, model);
}

} // namespace qel900
