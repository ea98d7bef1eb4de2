#pragma once
// viPrintf's formatting: a VISA format string and its arguments to bytes.

#include <visa.h>

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

namespace qelvisa::format {

// Appends the formatted text to `out`. `lineEnds` receives the position after every line feed
// that the format itself holds (not one that an argument brought): the places where viPrintf
// flushes its buffer with END. `args` points at a va_list the caller owns, so that viQueryf can
// go on with the arguments of its read format.
ViStatus print(const char* format, va_list* args, std::string& out, std::vector<std::size_t>* lineEnds,
               std::string& why);

} // namespace qelvisa::format
