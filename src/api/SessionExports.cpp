// qel900_init and qel900_close: the two exports that create and destroy the
// driver object of a session.

#include <cstdint>
#include <memory>

#include "api/CallProtocol.h"

using namespace qel900;

extern "C" {

QEL900_API ViStatus _VI_FUNC qel900_init(ViConstRsrc resourceName, ViBoolean idQuery,
                                         ViBoolean resetDevice, ViPSession vi)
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
    const ViStatus bound = viSetAttribute(
        *vi, VI_ATTR_USER_DATA,
        static_cast<ViAttrState>(reinterpret_cast<std::uintptr_t>(object.get())));
    if (bound < VI_SUCCESS) {
        // The session stays open and *vi keeps its handle for the caller to close.
        return bound;
    }
    object->recorder.record(bound);
    // From here on the session owns the object; qel900_close destroys it.
    Qel900Instrument* owned = object.release();
    return owned->recorder.get();
}

QEL900_API ViStatus _VI_FUNC qel900_close(ViSession vi)
{
    Qel900Instrument* closed = nullptr;
    const ViStatus status = callOperation(vi, [&](Qel900Instrument& d) {
        d.close();
        closed = &d;
    });
    // A failed close leaves the object bound, so that the caller may try again.
    if (status >= VI_SUCCESS && closed != nullptr) {
        delete closed;
    }
    return status;
}

}  // extern "C"
