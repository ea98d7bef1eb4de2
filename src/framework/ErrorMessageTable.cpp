/*
 * Pairs the driver's own status codes, the parameter errors and success with their names and
 * message texts. The lookup tells findRow which member to compare and passes its result on
 * unchanged.
 */
#include "framework/ErrorMessageTable.h"

#include <iterator>

#include <qel900.h>

#include "framework/TableLookup.h"

namespace qel900 {

// The header's extern declaration gives this const array external linkage; without that include it
// would be private to this file.
const ErrorMessageRow errorMessageTable[] = {
    {QEL900_ERROR_MODEL_UNSUPPORTED, "QEL900_ERROR_MODEL_UNSUPPORTED", "Function unsupported for this model"},
    {QEL900_ERROR_PARAMETER_UNSPECIFIED, "QEL900_ERROR_PARAMETER_UNSPECIFIED", "Unspecified parameter is invalid"},
    {VI_ERROR_PARAMETER1, "VI_ERROR_PARAMETER1", "Parameter 1 is invalid"},
    {VI_ERROR_PARAMETER2, "VI_ERROR_PARAMETER2", "Parameter 2 is invalid"},
    {VI_ERROR_PARAMETER3, "VI_ERROR_PARAMETER3", "Parameter 3 is invalid"},
    {VI_ERROR_PARAMETER4, "VI_ERROR_PARAMETER4", "Parameter 4 is invalid"},
    {VI_ERROR_PARAMETER5, "VI_ERROR_PARAMETER5", "Parameter 5 is invalid"},
    {VI_ERROR_PARAMETER6, "VI_ERROR_PARAMETER6", "Parameter 6 is invalid"},
    {VI_ERROR_PARAMETER7, "VI_ERROR_PARAMETER7", "Parameter 7 is invalid"},
    {VI_ERROR_PARAMETER8, "VI_ERROR_PARAMETER8", "Parameter 8 is invalid"},
    {QEL900_INSTR_ERROR_DETECTED, "QEL900_INSTR_ERROR_DETECTED", "ScpiInstrument error detected"},
    {VI_SUCCESS, "VI_SUCCESS", "Success"},
};

// Computed here because the header declares the array without a bound, so std::size cannot be
// applied to it elsewhere.
const std::size_t errorMessageTableSize = std::size(errorMessageTable);

const ErrorMessageRow* findErrorMessage(ViStatus status)
{
    return findRow(errorMessageTable, &ErrorMessageRow::status, status);
}

} // namespace qel900
