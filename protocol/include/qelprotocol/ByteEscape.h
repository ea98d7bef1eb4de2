#pragma once
// Bytes as printable text for wire logs and test diffs: NUL, CR, LF, tab, backslash and
// quote escaped, every other control or non-ASCII byte as \xHH.

#include <string>
#include <string_view>

namespace qelprotocol {

std::string escapeBytes(std::string_view bytes);

} // namespace qelprotocol
