/*
 * Cuts out the second comma-separated field: "A,B,C" gives "B", and "A", having no comma, comes
 * back whole.
 */
#include "framework/ExtractModel.h"

namespace qel900 {

std::string extractModel(const std::string& identification)
{
    const std::size_t first = identification.find(',');
    const std::string rest =
        first == std::string::npos ? identification : identification.substr(first + 1);
    return rest.substr(0, rest.find(','));
}

}  // namespace qel900
