/*
 * Keeps the model rows in one static vector and finds a row by its name.
 */
#include "ModelTable.h"

#include <cctype>

namespace kxsim {

const std::vector<ModelSpec>& modelTable()
{
    // Built on the first call and constant from then on, so the row pointers that findModel
    // returns stay valid while the program runs.
    static const std::vector<ModelSpec> table = {
        {"KX310", true, 6, 60.0, 60.0, 300.0, {6.0, 60.0}, {{0.033, 1.0}, {1.0, 1000.0}, {10.0, 10000.0}}},
        {"KX311", true, 2, 120.0, 60.0, 600.0, {6.0, 60.0}, {{0.033, 1.0}, {1.0, 1000.0}, {10.0, 10000.0}}},
        {"KX320", false, 1, 60.0, 60.0, 300.0, {6.0, 60.0}, {{0.033, 1.0}, {1.0, 1000.0}, {10.0, 10000.0}}},
        {"KX321", false, 1, 240.0, 20.0, 300.0, {2.0, 20.0}, {{0.2, 24.0}, {24.0, 24000.0}}},
        {"KX330", false, 1, 60.0, 120.0, 600.0, {12.0, 120.0}, {{0.017, 0.5}, {0.5, 500.0}, {5.0, 5000.0}}},
        {"KX331", false, 1, 240.0, 40.0, 600.0, {4.0, 40.0}, {{0.1, 12.0}, {12.0, 12000.0}}},
    };
    return table;
}

const ModelSpec* findModel(std::string_view name)
{
    for (const ModelSpec& row : modelTable()) {
        std::string_view candidate = row.name;
        if (candidate.size() != name.size()) continue;
        bool same = true;
        // Only the caller's letters are raised, so every name in the table must be in upper case:
        // "kx310" finds KX310.
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(name[i])) == candidate[i];
        if (same) return &row;
    }
    return nullptr;
}

} // namespace kxsim
