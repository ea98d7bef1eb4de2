#ifndef QEL900_API_CALL_PROTOCOL_H
#define QEL900_API_CALL_PROTOCOL_H

#include <cstdint>
#include <new>

#include <qel900.h>

#include "framework/Param.h"
#include "model/Qel900Instrument.h"

namespace qel900 {

// The session attribute must be able to hold the driver object's address.
static_assert(sizeof(ViAttrState) >= sizeof(void*), "VI_ATTR_USER_DATA cannot hold an address");

// The status of each C parameter position, with vi at position 1.
template <int Position>
constexpr ViStatus positionStatus()
{
    static_assert(Position >= 1 && Position <= 11, "no status for this position");
    if constexpr (Position <= 8) {
        return VI_ERROR_PARAMETER1 + (Position - 1);
    } else {
        return QEL900_ERROR_PARAMETER9 + (Position - 9);
    }
}

// An input argument at its position.
template <int Position, typename T>
Param<T> arg(T value)
{
    return Param<T>{value, positionStatus<Position>()};
}

// An output pointer or buffer at its position; a null one is refused before
// anything is sent.
template <int Position, typename T>
T* out(T* pointer)
{
    if (pointer == nullptr) {
        throw positionStatus<Position>();
    }
    return pointer;
}

// A command string at its position; a null one is refused like a null output.
template <int Position>
Param<ViConstString> command(ViConstString text)
{
    return arg<Position>(static_cast<ViConstString>(out<Position>(text)));
}

// Runs body and turns what it throws into a status: a thrown ViStatus as it
// is, memory exhaustion as VI_ERROR_ALLOC, anything else as
// VI_ERROR_SYSTEM_ERROR. Nothing else crosses the C boundary.
template <typename Body>
ViStatus guarded(Body&& body) noexcept
{
    try {
        body();
        return VI_SUCCESS;
    } catch (ViStatus status) {
        return status;
    } catch (const std::bad_alloc&) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// The driver object bound to a session, or the status that says why there is
// none.
inline ViStatus findObject(ViSession vi, Qel900Instrument*& object)
{
    ViAttrState address = 0;
    const ViStatus status = viGetAttribute(vi, VI_ATTR_USER_DATA, &address);
    if (status < VI_SUCCESS) {
        return status;
    }
    // A session that qel900_init did not open holds no object.
    if (address == 0) {
        return VI_ERROR_INV_OBJECT;
    }
    object = reinterpret_cast<Qel900Instrument*>(static_cast<std::uintptr_t>(address));
    return VI_SUCCESS;
}

// The call protocol of every export but qel900_init: find the object, clear
// its recorder, run one operation, and return what it threw or else the
// recorder's status, the first warning of the call.
template <typename Operation>
ViStatus callOperation(ViSession vi, Operation&& operation) noexcept
{
    Qel900Instrument* object = nullptr;
    const ViStatus found = findObject(vi, object);
    if (found < VI_SUCCESS) {
        return found;
    }
    object->recorder.clear();
    const ViStatus thrown = guarded([&] { operation(*object); });
    if (thrown < VI_SUCCESS) {
        return thrown;
    }
    return object->recorder.get();
}

}  // namespace qel900

#endif
