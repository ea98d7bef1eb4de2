#include "framework/SaveRecall.h"

namespace qel900 {

void SaveRecall::recall(const Param<ViInt32>& stateNumber)
{
    checkStateNumber(stateNumber);
    sendInt("*RCL", stateNumber.value);
}

void SaveRecall::save(const Param<ViInt32>& stateNumber)
{
    checkStateNumber(stateNumber);
    sendInt("*SAV", stateNumber.value);
}

}  // namespace qel900
