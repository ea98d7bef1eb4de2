#ifndef QEL900_FRAMEWORK_DRIVER_TEXT_H
#define QEL900_FRAMEWORK_DRIVER_TEXT_H

#include <string>

#include <visatype.h>

namespace qel900 {

// Size of the text buffers that carry no size, by the instrument-driver
// convention.
constexpr std::size_t driverTextBufferSize = 256;

// Copies text into such a buffer, cut to 255 characters and a NUL, so that no
// instrument reply can overrun it.
void copyDriverText(ViChar destination[], const std::string& text);

}  // namespace qel900

#endif
