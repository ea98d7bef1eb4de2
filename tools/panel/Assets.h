#pragma once
// The page, its script and style and the chart library, built into the tool so that the panel
// works offline and needs nothing installed beside it.

#include <string_view>

namespace qel900panel {

struct Asset {
    std::string_view path; // as requested, for example "/assets/panel.js"
    std::string_view type; // the Content-Type
    std::string_view body;
};

// Null for a path that is not an asset.
const Asset* findAsset(std::string_view path);

} // namespace qel900panel
