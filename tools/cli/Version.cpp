#include "Version.h"

#include <qel900.h>

namespace qel900cli {

std::string versionText()
{
    // The driver gives its revision only through a session; the built-in
    // simulator lends one without any instrument attached.
    std::string driver = "unknown (no built-in simulator in this VISA library)";
    ViSession vi = VI_NULL;
    if (qel900_init("SIM::KX320::INSTR", VI_FALSE, VI_FALSE, &vi) >= VI_SUCCESS) {
        ViChar driverRevision[256] = {0};
        ViChar instrument[256] = {0};
        if (qel900_revision_query(vi, driverRevision, instrument) >= VI_SUCCESS) driver = driverRevision;
    }
    if (vi != VI_NULL) qel900_close(vi);
    return std::string("qel900 ") + QEL900_TOOL_VERSION + "\ndriver revision " + driver + "\n";
}

} // namespace qel900cli
