#pragma once
// Reply texts: NR3 with six significant digits, NR1 with a sign, booleans as 0 and 1.

#include <string>

namespace kxsim {

std::string formatNR3(double value); // +1.50000E+00, the exponent with at least two digits
std::string formatNR1(long value); // +0, -113
std::string formatBool(bool value); // 0 or 1

} // namespace kxsim
