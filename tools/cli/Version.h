#pragma once
// What --version prints: the tool's revision (the project's version) and the
// driver's own revision.

#include <string>

namespace qel900cli {

std::string versionText();

} // namespace qel900cli
