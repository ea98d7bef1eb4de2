// The exported functions of resource names and searches: viParseRsrc, viParseRsrcEx, viFindRsrc,
// viFindNext.

#include "ApiCall.h"
#include "ResourceManager.h"

#include <cstring>

using namespace qelvisa;

namespace {

void copyOut(ViChar* to, const std::string& text)
{
    if (!to) return;
    std::size_t n = text.size() < VI_FIND_BUFLEN - 1 ? text.size() : VI_FIND_BUFLEN - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

} // namespace

extern "C" {

QELVISA_EXPORT ViStatus _VI_FUNC viParseRsrcEx(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                               ViPUInt16 intfNum, ViChar _VI_FAR rsrcClass[],
                                               ViChar _VI_FAR expandedUnaliasedName[], ViChar _VI_FAR aliasIfExists[])
{
    return call<ResourceManager>(rmSesn, [&](ResourceManager& rm) -> ViStatus {
        ResourceName parsed;
        std::string alias;
        ViStatus status = rm.parse(rsrcName, parsed, alias);
        if (status != VI_SUCCESS) return status;
        if (intfType) *intfType = parsed.interfaceType();
        if (intfNum) *intfNum = parsed.board;
        copyOut(rsrcClass, parsed.resourceClass());
        copyOut(expandedUnaliasedName, parsed.canonical);
        copyOut(aliasIfExists, alias);
        return VI_SUCCESS;
    });
}

QELVISA_EXPORT ViStatus _VI_FUNC viParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                             ViPUInt16 intfNum)
{
    return viParseRsrcEx(rmSesn, rsrcName, intfType, intfNum, nullptr, nullptr, nullptr);
}

QELVISA_EXPORT ViStatus _VI_FUNC viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt,
                                            ViChar _VI_FAR desc[])
{
    if (vi) *vi = VI_NULL;
    if (retCnt) *retCnt = 0;
    if (desc) desc[0] = '\0';
    return call<ResourceManager>(sesn, [&](ResourceManager& rm) -> ViStatus {
        std::vector<std::string> found;
        ViStatus status = rm.find(expr, found);
        if (status != VI_SUCCESS) return status;
        if (retCnt) *retCnt = static_cast<ViUInt32>(found.size());
        copyOut(desc, found.front());
        // Without a place for the list, there is nothing for viFindNext, as VPP-4.3 allows.
        if (vi) *vi = ObjectTable::instance().add(std::make_shared<FindList>(std::move(found)));
        return VI_SUCCESS;
    });
}

QELVISA_EXPORT ViStatus _VI_FUNC viFindNext(ViFindList vi, ViChar _VI_FAR desc[])
{
    if (!desc) return VI_ERROR_USER_BUF;
    desc[0] = '\0';
    return call<FindList>(vi, [&](FindList& list) -> ViStatus {
        std::string name;
        if (!list.next(name)) return VI_ERROR_RSRC_NFOUND;
        copyOut(desc, name);
        return VI_SUCCESS;
    });
}

} // extern "C"
