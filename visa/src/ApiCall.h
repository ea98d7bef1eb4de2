#pragma once
// The one protocol of every exported VISA function: find the object, run one operation, and keep
// the reason of a failure for viStatusDesc. No exception crosses the C boundary.

#include "FailureReason.h"
#include "ObjectTable.h"
#include "Session.h"

#include <visa.h>

#include <new>

#if defined(_WIN32)
#define QELVISA_EXPORT
#else
#define QELVISA_EXPORT __attribute__((visibility("default")))
#endif

namespace qelvisa {

template <class T, class Operation> ViStatus call(ViObject vi, Operation operation, bool clearReason = true)
{
    if (clearReason) reasons::clear();
    auto lease = ObjectTable::instance().lease(vi);
    Object* object = lease.get();
    if (!object || (T::kindTag != Object::Kind::Any && object->kind() != T::kindTag)) return VI_ERROR_INV_OBJECT;
    auto target = static_cast<T*>(object);
    ViStatus status;
    try {
        status = operation(*target);
    } catch (const std::bad_alloc&) {
        status = VI_ERROR_ALLOC;
    } catch (...) {
        status = VI_ERROR_SYSTEM_ERROR;
    }
    if (status < 0) target->rememberFailure(status, reasons::take());
    return status;
}

// An operation that reaches the instrument: refused while another session holds it locked.
template <class Operation> ViStatus callIo(ViSession vi, Operation operation, bool clearReason = true)
{
    return call<Session>(
        vi,
        [&](Session& s) -> ViStatus {
            ViStatus access = s.checkAccess();
            if (access < 0) {
                reasons::note("another session holds " + s.name().canonical + " locked");
                return access;
            }
            return operation(s);
        },
        clearReason);
}

} // namespace qelvisa
