#ifndef QEL900_FRAMEWORK_NUMBER_TEXT_H
#define QEL900_FRAMEWORK_NUMBER_TEXT_H

#include <string>

#include <visatype.h>

namespace qel900 {

// Number text of composed commands. No locale is consulted: "." is the
// decimal point and there is no digit grouping.

// Plain signed decimal: "5", "-12", "0".
std::string integerText(ViInt32 value);

// Six significant digits in general notation with a three-digit exponent
// ("1.23457e+006", "1e-005", "12.3457"). NaN and the infinities become the
// SCPI values 9.91e+037, 9.9e+037 and -9.9e+037.
std::string realText(ViReal64 value);

} // namespace qel900

#endif
