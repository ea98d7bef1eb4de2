// Operations of GPIB, VXI, USB and register-based resources, and asynchronous I/O: present so
// that programs (and PyVISA) that look them up load, answering VI_ERROR_NSUP_OPER for a session
// of this library and VI_ERROR_INV_OBJECT for anything else. Outputs are cleared first.

#include "ApiCall.h"

using namespace qelvisa;

namespace {

ViStatus unsupported(ViObject vi)
{
    return call<Object>(vi, [](Object&) { return VI_ERROR_NSUP_OPER; });
}

} // namespace

extern "C" {

QELVISA_EXPORT ViStatus _VI_FUNC viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId)
{
    (void)buf;
    (void)cnt;
    (void)jobId;
    if (jobId) *jobId = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId)
{
    (void)buf;
    (void)cnt;
    (void)jobId;
    if (jobId) *jobId = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId)
{
    (void)degree;
    (void)jobId;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viGpibControlREN(ViSession vi, ViUInt16 mode)
{
    (void)mode;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viGpibControlATN(ViSession vi, ViUInt16 mode)
{
    (void)mode;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viGpibSendIFC(ViSession vi)
{
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viGpibCommand(ViSession vi, ViConstBuf cmd, ViUInt32 cnt, ViPUInt32 retCnt)
{
    (void)cmd;
    (void)cnt;
    (void)retCnt;
    if (retCnt) *retCnt = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viGpibPassControl(ViSession vi, ViUInt16 primAddr, ViUInt16 secAddr)
{
    (void)primAddr;
    (void)secAddr;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viVxiCommandQuery(ViSession vi, ViUInt16 mode, ViUInt32 cmd, ViPUInt32 response)
{
    (void)mode;
    (void)cmd;
    (void)response;
    if (response) *response = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viAssertUtilSignal(ViSession vi, ViUInt16 line)
{
    (void)line;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viAssertIntrSignal(ViSession vi, ViInt16 mode, ViUInt32 statusID)
{
    (void)mode;
    (void)statusID;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest, ViUInt16 mode)
{
    (void)trigSrc;
    (void)trigDest;
    (void)mode;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viUnmapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest)
{
    (void)trigSrc;
    (void)trigDest;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viUsbControlOut(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue,
                                                 ViUInt16 wIndex, ViUInt16 wLength, ViConstBuf buf)
{
    (void)bmRequestType;
    (void)bRequest;
    (void)wValue;
    (void)wIndex;
    (void)wLength;
    (void)buf;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viUsbControlIn(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue,
                                                ViUInt16 wIndex, ViUInt16 wLength, ViPBuf buf, ViPUInt16 retCnt)
{
    (void)bmRequestType;
    (void)bRequest;
    (void)wValue;
    (void)wIndex;
    (void)wLength;
    (void)buf;
    (void)retCnt;
    if (retCnt) *retCnt = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8)
{
    (void)space;
    (void)offset;
    (void)val8;
    if (val8) *val8 = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8)
{
    (void)space;
    (void)offset;
    (void)val8;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16)
{
    (void)space;
    (void)offset;
    (void)val16;
    if (val16) *val16 = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16)
{
    (void)space;
    (void)offset;
    (void)val16;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32)
{
    (void)space;
    (void)offset;
    (void)val32;
    if (val32) *val32 = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32)
{
    (void)space;
    (void)offset;
    (void)val32;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                                           ViAUInt8 buf8)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf8;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                                            ViAUInt8 buf8)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf8;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                                            ViAUInt16 buf16)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf16;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                                             ViAUInt16 buf16)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf16;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                                            ViAUInt32 buf32)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf32;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                                             ViAUInt32 buf32)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf32;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                                        ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth,
                                        ViBusSize srcLength)
{
    (void)srcSpace;
    (void)srcOffset;
    (void)srcWidth;
    (void)destSpace;
    (void)destOffset;
    (void)destWidth;
    (void)srcLength;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveAsync(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                                             ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth,
                                             ViBusSize srcLength, ViPJobId jobId)
{
    (void)srcSpace;
    (void)srcOffset;
    (void)srcWidth;
    (void)destSpace;
    (void)destOffset;
    (void)destWidth;
    (void)srcLength;
    (void)jobId;
    if (jobId) *jobId = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset,
                                              ViBusSize mapSize, ViBoolean access, ViAddr suggested, ViPAddr address)
{
    (void)mapSpace;
    (void)mapOffset;
    (void)mapSize;
    (void)access;
    (void)suggested;
    (void)address;
    if (address) *address = nullptr;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viUnmapAddress(ViSession vi)
{
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMemAlloc(ViSession vi, ViBusSize size, ViPBusAddress offset)
{
    (void)size;
    (void)offset;
    if (offset) *offset = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMemFree(ViSession vi, ViBusAddress offset)
{
    (void)offset;
    return unsupported(vi);
}

#if defined(_VI_INT64_UINT64_DEFINED)

QELVISA_EXPORT ViStatus _VI_FUNC viIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt64 val64)
{
    (void)space;
    (void)offset;
    (void)val64;
    if (val64) *val64 = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt64 val64)
{
    (void)space;
    (void)offset;
    (void)val64;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt8 val8)
{
    (void)space;
    (void)offset;
    (void)val8;
    if (val8) *val8 = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt8 val8)
{
    (void)space;
    (void)offset;
    (void)val8;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt16 val16)
{
    (void)space;
    (void)offset;
    (void)val16;
    if (val16) *val16 = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt16 val16)
{
    (void)space;
    (void)offset;
    (void)val16;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt32 val32)
{
    (void)space;
    (void)offset;
    (void)val32;
    if (val32) *val32 = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt32 val32)
{
    (void)space;
    (void)offset;
    (void)val32;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt64 val64)
{
    (void)space;
    (void)offset;
    (void)val64;
    if (val64) *val64 = 0;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt64 val64)
{
    (void)space;
    (void)offset;
    (void)val64;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                                            ViAUInt64 buf64)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf64;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                                             ViAUInt64 buf64)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf64;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                             ViAUInt8 buf8)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf8;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                              ViAUInt8 buf8)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf8;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                              ViAUInt16 buf16)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf16;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                               ViAUInt16 buf16)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf16;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                              ViAUInt32 buf32)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf32;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                               ViAUInt32 buf32)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf32;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                              ViAUInt64 buf64)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf64;
    return unsupported(vi);
}

QELVISA_EXPORT ViStatus _VI_FUNC viMoveOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                               ViAUInt64 buf64)
{
    (void)space;
    (void)offset;
    (void)length;
    (void)buf64;
    return unsupported(vi);
}

#endif

QELVISA_EXPORT void _VI_FUNC viPeek8(ViSession vi, ViAddr address, ViPUInt8 val8)
{
    (void)vi;
    (void)address;
    if (val8) *val8 = 0;
}

QELVISA_EXPORT void _VI_FUNC viPoke8(ViSession vi, ViAddr address, ViUInt8 val8)
{
    (void)vi;
    (void)address;
    (void)val8;
}

QELVISA_EXPORT void _VI_FUNC viPeek16(ViSession vi, ViAddr address, ViPUInt16 val16)
{
    (void)vi;
    (void)address;
    if (val16) *val16 = 0;
}

QELVISA_EXPORT void _VI_FUNC viPoke16(ViSession vi, ViAddr address, ViUInt16 val16)
{
    (void)vi;
    (void)address;
    (void)val16;
}

QELVISA_EXPORT void _VI_FUNC viPeek32(ViSession vi, ViAddr address, ViPUInt32 val32)
{
    (void)vi;
    (void)address;
    if (val32) *val32 = 0;
}

QELVISA_EXPORT void _VI_FUNC viPoke32(ViSession vi, ViAddr address, ViUInt32 val32)
{
    (void)vi;
    (void)address;
    (void)val32;
}

#if defined(_VI_INT64_UINT64_DEFINED)

QELVISA_EXPORT void _VI_FUNC viPeek64(ViSession vi, ViAddr address, ViPUInt64 val64)
{
    (void)vi;
    (void)address;
    if (val64) *val64 = 0;
}

QELVISA_EXPORT void _VI_FUNC viPoke64(ViSession vi, ViAddr address, ViUInt64 val64)
{
    (void)vi;
    (void)address;
    (void)val64;
}

#endif

} // extern "C"
