/*
 * Cuts driver text to fit the convention's unsized buffers: a 300-character text ends with its NUL
 * at index 255.
 */
#include "framework/DriverText.h"

#include <algorithm>

namespace qel900 {

void copyDriverText(ViChar destination[], const std::string& text)
{
    const std::size_t length = std::min(text.size(), driverTextBufferSize - 1);
    std::copy_n(text.data(), length, destination);
    destination[length] = '\0';
}

}  // namespace qel900
