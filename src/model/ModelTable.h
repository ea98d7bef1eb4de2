#ifndef QEL900_MODEL_MODEL_TABLE_H
#define QEL900_MODEL_MODEL_TABLE_H

#include <cstddef>
#include <string>

namespace qel900 {

// One model of the family, as it names itself in its identification reply.
struct ModelRow {
    const char* model;
    bool isMainframe;
};

extern const ModelRow modelTable[];
extern const std::size_t modelTableSize;

// The first row whose name equals model byte for byte (case counts, nothing
// is trimmed), or null.
const ModelRow* findModel(const std::string& model);

} // namespace qel900

#endif
