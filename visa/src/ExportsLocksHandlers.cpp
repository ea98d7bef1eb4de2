// The exported functions of locks and event handlers: viLock, viUnlock, viInstallHandler,
// viUninstallHandler.

#include "ApiCall.h"

#include <cstring>

using namespace qelvisa;

extern "C" {

QELVISA_EXPORT ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout,
                                        ViConstKeyId requestedKey, ViChar _VI_FAR accessKey[])
{
    if (accessKey) accessKey[0] = '\0';
    return call<Session>(vi, [&](Session& s) -> ViStatus {
        if (lockType == VI_SHARED_LOCK && !accessKey) {
            reasons::note("a shared lock needs a buffer for its access key");
            return VI_ERROR_INV_ACCESS_KEY;
        }
        std::string requested;
        if (lockType == VI_SHARED_LOCK && requestedKey) {
            requested = requestedKey;
            if (requested.size() >= VI_FIND_BUFLEN) return VI_ERROR_INV_ACCESS_KEY;
        }
        std::string key;
        ViStatus status = s.lock(lockType, timeout, requested, key);
        if (status >= 0 && lockType == VI_SHARED_LOCK) {
            std::memcpy(accessKey, key.c_str(), key.size() + 1);
        }
        if (status == VI_ERROR_RSRC_LOCKED || status == VI_ERROR_TMO)
            reasons::note("another session holds " + s.name().canonical + " locked");
        return status;
    });
}

QELVISA_EXPORT ViStatus _VI_FUNC viUnlock(ViSession vi)
{
    return call<Session>(vi, [&](Session& s) -> ViStatus { return s.unlock(); });
}

QELVISA_EXPORT ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                                  ViAddr userHandle)
{
    return call<Session>(vi, [&](Session& s) -> ViStatus { return s.installHandler(eventType, handler, userHandle); });
}

QELVISA_EXPORT ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                                    ViAddr userHandle)
{
    return call<Session>(vi,
                         [&](Session& s) -> ViStatus { return s.uninstallHandler(eventType, handler, userHandle); });
}

} // extern "C"
