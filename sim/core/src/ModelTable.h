#pragma once
// The six KX models as data rows: ratings, channel counts and ranges.

#include <string_view>
#include <vector>

namespace kxsim {

struct ResistanceRange {
    double min;
    double max;
};

struct ModelSpec {
    const char* name;
    bool mainframe; // only mainframes know the LINE and TIMer trigger sources
    int channels;
    double voltageRating; // per channel, V
    double currentRating; // per channel, A
    double powerRating; // per channel, W
    std::vector<double> currentRanges; // ascending, A
    std::vector<ResistanceRange> resistanceRanges; // ascending, ohm
};

const std::vector<ModelSpec>& modelTable();
// Case-insensitive; null when no row has that name.
const ModelSpec* findModel(std::string_view name);

} // namespace kxsim
