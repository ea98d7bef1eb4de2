#pragma once
// Every byte written and read, with escapes, on standard error when QEL900_VISA_TRACE is set
// (to anything but 0), so that a user can show what went over the bus.

#include <visa.h>

#include <cstddef>
#include <string>

namespace qelvisa::wire {

bool enabled();
void logWrite(const std::string& resource, const ViByte* data, std::size_t size, ViStatus status);
void logRead(const std::string& resource, const ViByte* data, std::size_t size, ViStatus status);

} // namespace qelvisa::wire
