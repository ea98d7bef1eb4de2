// qel900_init and qel900_close: the two exports that create and destroy the
// driver object of a session.

#include <cstdint>
#include <memory>
#include <mutex>

#include "api/CallProtocol.h"

using namespace qel900;

extern "C" {

QEL900_API ViStatus _VI_FUNC qel900_init(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                                         ViPSession vi)
{
    if (vi == nullptr) {
        return VI_ERROR_PARAMETER4;
    }
    *vi = VI_NULL;
    std::unique_ptr<Qel900Instrument> object;
    const ViStatus thrown = guarded([&] {
        object.reset(new Qel900Instrument);
        object->recorder.clear();
        object->init(arg<1>(resourceName), arg<2>(idQuery), arg<3>(resetDevice));
    });
    if (thrown < VI_SUCCESS) {
        // A failed init leaves no VISA session open behind it.
        if (object) {
            object->session.closeAfterFailure();
        }
        return thrown;
    }
    *vi = object->session.vi;
    // Registered, and locked, before the session can lead another thread to
    // it: no call on this session runs before qel900_init has returned.
    std::shared_ptr<Binding> binding;
    const ViStatus registered = guarded([&] {
        binding = std::make_shared<Binding>(std::move(object), *vi);
        LiveObjects::add(binding);
    });
    if (registered < VI_SUCCESS) {
        if (object) {
            object->session.closeAfterFailure();
        } else if (binding) {
            binding->object->session.closeAfterFailure();
        }
        *vi = VI_NULL;
        return registered;
    }
    std::lock_guard<std::mutex> lock(binding->calls);
    Qel900Instrument& bound = *binding->object;
    const ViStatus attached =
        viSetAttribute(*vi, VI_ATTR_USER_DATA, static_cast<ViAttrState>(reinterpret_cast<std::uintptr_t>(&bound)));
    if (attached < VI_SUCCESS) {
        // The session stays open and *vi keeps its handle for the caller to
        // close; the object goes.
        binding->closed = true;
        LiveObjects::remove(*binding);
        return attached;
    }
    bound.recorder.record(attached);
    // From here on the session owns the object; qel900_close releases it.
    return bound.recorder.get();
}

QEL900_API ViStatus _VI_FUNC qel900_close(ViSession vi)
{
    // Calls in progress on other threads finish first: the lock is theirs
    // until then.
    return callBound(vi, [](Binding& binding) {
        const ViStatus status = runOperation(*binding.object, [](Qel900Instrument& d) { d.close(); });
        // A failed close leaves the object bound, so that the caller may try
        // again. Otherwise the object goes with the last call that holds it.
        if (status >= VI_SUCCESS) {
            binding.closed = true;
            LiveObjects::remove(binding);
        }
        return status;
    });
}

} // extern "C"
