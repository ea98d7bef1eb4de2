#include "framework/StatusRegisterTable.h"

#include <iterator>

#include <qel900.h>

#include "framework/TableLookup.h"

namespace qel900 {

const StatusRegisterRow statusRegisterTable[] = {
    {QEL900_REG_ESE, "QEL900_REG_ESE", "*ESE?", "*ESE"},
    {QEL900_REG_ESR, "QEL900_REG_ESR", "*ESR?", nullptr},
    {QEL900_REG_SRE, "QEL900_REG_SRE", "*SRE?", "*SRE"},
    {QEL900_REG_STB, "QEL900_REG_STB", "*STB?", nullptr},
    {QEL900_REG_OPER, "QEL900_REG_OPER", "STAT:OPER?", nullptr},
    {QEL900_REG_OPER_COND, "QEL900_REG_OPER_COND", "STAT:OPER:COND?", nullptr},
    {QEL900_REG_OPER_ENAB, "QEL900_REG_OPER_ENAB", "STAT:OPER:ENAB?", "STAT:OPER:ENAB"},
    {QEL900_REG_OPER_NTR, "QEL900_REG_OPER_NTR", "STAT:OPER:NTR?", "STAT:OPER:NTR"},
    {QEL900_REG_OPER_PTR, "QEL900_REG_OPER_PTR", "STAT:OPER:PTR?", "STAT:OPER:PTR"},
    {QEL900_REG_QUES, "QEL900_REG_QUES", "STAT:QUES?", nullptr},
    {QEL900_REG_QUES_COND, "QEL900_REG_QUES_COND", "STAT:QUES:COND?", nullptr},
    {QEL900_REG_QUES_ENAB, "QEL900_REG_QUES_ENAB", "STAT:QUES:ENAB?", "STAT:QUES:ENAB"},
    {QEL900_REG_QUES_NTR, "QEL900_REG_QUES_NTR", "STAT:QUES:NTR?", "STAT:QUES:NTR"},
    {QEL900_REG_QUES_PTR, "QEL900_REG_QUES_PTR", "STAT:QUES:PTR?", "STAT:QUES:PTR"},
};

const std::size_t statusRegisterTableSize = std::size(statusRegisterTable);

const StatusRegisterRow* findStatusRegister(ViInt32 code)
{
    return findRow(statusRegisterTable, &StatusRegisterRow::code, code);
}

} // namespace qel900
