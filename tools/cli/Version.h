// What --version prints: the tool's revision (the project's version) and the
// driver's own revision.
#ifndef QEL900_CLI_VERSION_H
#define QEL900_CLI_VERSION_H

#include <string>

namespace qel900cli {

std::string versionText();

}  // namespace qel900cli

#endif
