#ifndef QEL900_API_CALL_PROTOCOL_H
#define QEL900_API_CALL_PROTOCOL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include <qel900.h>

#include "api/LiveObjects.h"
#include "framework/Failure.h"
#include "framework/Param.h"
#include "model/Qel900Instrument.h"

namespace qel900 {

// The session attribute must be able to hold the driver object's address.
static_assert(sizeof(ViAttrState) >= sizeof(void*), "VI_ATTR_USER_DATA cannot hold an address");

// The status of each C parameter position, with vi at position 1.
template <int Position> constexpr ViStatus positionStatus()
{
    static_assert(Position >= 1 && Position <= 11, "no status for this position");
    if constexpr (Position <= 8) {
        return VI_ERROR_PARAMETER1 + (Position - 1);
    } else {
        return QEL900_ERROR_PARAMETER9 + (Position - 9);
    }
}

// An input argument at its position.
template <int Position, typename T> Param<T> arg(T value)
{
    return Param<T>{value, positionStatus<Position>()};
}

// An output pointer or buffer at its position. The operation refuses a null
// one with this status after checking the arguments before it, so that the
// lowest wrong position wins whatever the compiler's order of evaluation.
template <int Position, typename T> Param<T*> out(T* pointer)
{
    return Param<T*>{pointer, positionStatus<Position>()};
}

// A command string at its position. It is always the first argument after
// vi, so refusing a null one at once keeps the lowest position first.
template <int Position> Param<ViConstString> command(ViConstString text)
{
    static_assert(Position == 2, "a command string that is not the first argument");
    if (text == nullptr) {
        fail(positionStatus<Position>());
    }
    return arg<Position>(text);
}

// Runs body and turns what it throws into a status: a Failure as its status,
// memory exhaustion as VI_ERROR_ALLOC, anything else as
// VI_ERROR_SYSTEM_ERROR. Nothing else crosses the C boundary.
template <typename Body> ViStatus guarded(Body&& body) noexcept
{
    try {
        body();
        return VI_SUCCESS;
    } catch (const Failure& failure) {
        return failure.status;
    } catch (const std::bad_alloc&) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// The binding of a session's driver object, or the status that says why there
// is none: the session's own failure, or VI_ERROR_INV_OBJECT for a session
// that qel900_init did not open or whose object has been closed.
inline ViStatus findBinding(ViSession vi, std::shared_ptr<Binding>& binding)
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
    const auto* object = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
    binding = LiveObjects::find(object, vi);
    return binding ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
}

// One operation on a bound object whose lock the caller holds: clear the
// recorder, run it, and return what it threw or else the recorder's status,
// the first warning of the call.
template <typename Operation> ViStatus runOperation(Qel900Instrument& object, Operation&& operation) noexcept
{
    object.recorder.clear();
    const ViStatus thrown = guarded([&] { operation(object); });
    if (thrown < VI_SUCCESS) {
        return thrown;
    }
    return object.recorder.get();
}

// Finds the binding and holds its lock for the whole call. A call that waited
// for the lock while the session was being closed finds it closed, as any
// later call does.
template <typename Body> ViStatus callBound(ViSession vi, Body&& body) noexcept
{
    std::shared_ptr<Binding> binding;
    const ViStatus found = findBinding(vi, binding);
    if (found < VI_SUCCESS) {
        return found;
    }
    std::lock_guard<std::mutex> lock(binding->calls);
    if (binding->closed) {
        return VI_ERROR_INV_OBJECT;
    }
    return body(*binding);
}

// The call protocol of every export but qel900_init and qel900_close.
template <typename Operation> ViStatus callOperation(ViSession vi, Operation&& operation) noexcept
{
    return callBound(vi, [&](Binding& binding) { return runOperation(*binding.object, operation); });
}

} // namespace qel900

#endif
