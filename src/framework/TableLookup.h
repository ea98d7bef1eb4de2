#ifndef QEL900_FRAMEWORK_TABLE_LOOKUP_H
#define QEL900_FRAMEWORK_TABLE_LOOKUP_H

#include <cstddef>

namespace qel900 {

// The first row of table whose key column equals key, or null. The tables
// are short and kept in the order their texts document, so a search in
// order is both the simplest and the rule: the first match wins.
template <typename Row, std::size_t Size, typename Column, typename Key>
const Row* findRow(const Row (&table)[Size], Column Row::*keyColumn, const Key& key)
{
    for (const Row& row : table) {
        if (row.*keyColumn == key) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace qel900

#endif
