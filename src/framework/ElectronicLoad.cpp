#include "framework/ElectronicLoad.h"

namespace qel900 {

void ElectronicLoad::clearInputProtection()
{
    send("INP:PROT:CLE");
}

void ElectronicLoad::setInputState(const Param<ViBoolean>& state)
{
    // Any non-zero value switches the input on.
    sendBool("INP", state.value ? VI_TRUE : VI_FALSE);
}

}  // namespace qel900
