#ifndef QEL900_FRAMEWORK_EXTRACT_MODEL_H
#define QEL900_FRAMEWORK_EXTRACT_MODEL_H

#include <string>

namespace qel900 {

// The model field (the second) of an IEEE 488.2 identification reply, untrimmed
// and in its own case: everything after the first comma up to the next one.
std::string extractModel(const std::string& identification);

}  // namespace qel900

#endif
