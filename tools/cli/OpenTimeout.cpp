/*
 * Stands between the driver and the VISA library for two calls, replacing their timeouts with a
 * per-thread value that OpenTimeoutScope sets, then passing the call on to the next definition of
 * the same name.
 */
#include "OpenTimeout.h"

#include <dlfcn.h>
#include <visa.h>

namespace qel900cli {

namespace {

// Negative: no scope is active on this thread.
thread_local long scopedTimeoutMs = -1;

// RTLD_NEXT searches after this object; an ordinary lookup could find the definitions below and
// recurse without end.
template <class Function> Function nextDefinition(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// Keeping the outer value lets scopes nest, provided they end in reverse order.
OpenTimeoutScope::OpenTimeoutScope(long milliseconds) : previous_(scopedTimeoutMs)
{
    scopedTimeoutMs = milliseconds;
}

OpenTimeoutScope::~OpenTimeoutScope()
{
    scopedTimeoutMs = previous_;
}

} // namespace qel900cli

extern "C" {

ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi)
{
    using Open = ViStatus(_VI_FUNC*)(ViSession, ViConstRsrc, ViAccessMode, ViUInt32, ViPSession);
    static const Open next = qel900cli::nextDefinition<Open>("viOpen");
    if (!next) return VI_ERROR_LIBRARY_NFOUND;
    // A caller's own nonzero timeout is kept.
    if (qel900cli::scopedTimeoutMs >= 0 && timeout == 0) {
        timeout = static_cast<ViUInt32>(qel900cli::scopedTimeoutMs);
    }
    return next(sesn, name, mode, timeout, vi);
}

ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue)
{
    using Set = ViStatus(_VI_FUNC*)(ViObject, ViAttr, ViAttrState);
    static const Set next = qel900cli::nextDefinition<Set>("viSetAttribute");
    if (!next) return VI_ERROR_LIBRARY_NFOUND;
    // Here the caller's value is replaced whatever it is, unlike in viOpen.
    if (qel900cli::scopedTimeoutMs >= 0 && attrName == VI_ATTR_TMO_VALUE) {
        attrValue = static_cast<ViAttrState>(qel900cli::scopedTimeoutMs);
    }
    return next(vi, attrName, attrValue);
}

} // extern "C"
