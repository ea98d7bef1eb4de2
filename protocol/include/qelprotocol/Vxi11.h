#pragma once
// VXI-11 numbers, as the published protocol gives them: programs, procedures, flags, read
// reasons and error codes.

#include <cstddef>
#include <cstdint>

namespace qelprotocol::vxi11 {

constexpr std::uint32_t coreProgram = 0x0607AF, abortProgram = 0x0607B0, interruptProgram = 0x0607B1;
constexpr std::uint32_t version = 1;

enum Procedure : std::uint32_t {
    createLink = 10,
    deviceWrite = 11,
    deviceRead = 12,
    deviceReadStb = 13,
    deviceTrigger = 14,
    deviceClear = 15,
    deviceRemote = 16,
    deviceLocal = 17,
    deviceLock = 18,
    deviceUnlock = 19,
    deviceEnableSrq = 20,
    deviceDoCmd = 22,
    destroyLink = 23,
    createIntrChan = 25,
    destroyIntrChan = 26,
};
// device_abort on the abort program, device_intr_srq on the interrupt program.
constexpr std::uint32_t deviceAbort = 1, deviceIntrSrq = 30;

// Flags of device_write and device_read.
constexpr std::uint32_t flagWaitLock = 0x01, flagEnd = 0x08, flagTermCharSet = 0x80;
// Why a device_read ended.
constexpr std::uint32_t reasonRequestCount = 0x01, reasonTermChar = 0x02, reasonEnd = 0x04;

enum Error : std::int32_t {
    noError = 0,
    syntaxError = 1,
    deviceNotAccessible = 3,
    invalidLink = 4,
    parameterError = 5,
    channelNotEstablished = 6,
    operationNotSupported = 8,
    outOfResources = 9,
    deviceLocked = 11,
    noLockHeld = 12,
    ioTimeout = 15,
    ioError = 17,
    invalidAddress = 21,
    aborted = 23,
    channelAlreadyEstablished = 29,
};

// The longest handle device_enable_srq carries.
constexpr std::size_t maxSrqHandle = 40;

} // namespace qelprotocol::vxi11
