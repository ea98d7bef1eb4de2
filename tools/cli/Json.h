#pragma once
// The one result type that every command fills, printed either as JSON or as
// aligned text: nlohmann's JSON value with objects in insertion order.

#include <nlohmann/json.hpp>
#include <string>

namespace qel900cli {

using Json = nlohmann::ordered_json;

// Compact JSON text on one line. Bytes that are not UTF-8 (an instrument may
// send any) become U+FFFD, so the text always parses; non-finite numbers
// become null.
std::string dumpJson(const Json& value);

// A number rounded to the significant digits given, as the CSV and the JSON
// of samples carry it.
double roundToDigits(double value, int digits);

} // namespace qel900cli
