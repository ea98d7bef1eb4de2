/*
 * Renders JSON as text by recursion, choosing the form by shape. An object becomes aligned lines
 * for its scalars, then a headed section for each nested member that is not empty; an array led by
 * an object becomes a table, other arrays are rendered item by item, and a bare scalar takes one
 * line.
 */
#include "TextReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qel900cli {

std::string formatScalar(const Json& value)
{
    if (value.is_null()) return "-";
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    // Integers keep all their digits, while floats below are cut to six significant ones:
    // 0.1234567 becomes 0.123457.
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", value.get<double>());
        return text;
    }
    if (value.is_string()) return value.get<std::string>();
    return "";
}

namespace {

bool isScalar(const Json& value)
{
    return !value.is_structured();
}

bool isTable(const Json& value)
{
    return value.is_array() && !value.empty() && value.front().is_object();
}

// The first row's keys fix the columns. A later row shows a blank where it lacks a key or holds a
// nested value, and keys that the first row lacks are not shown.
void renderTable(std::string& out, const Json& rows)
{
    std::vector<std::string> columns;
    for (const auto& member : rows.front().items()) columns.push_back(member.key());
    std::vector<std::vector<std::string>> cells;
    std::vector<size_t> widths;
    for (const auto& name : columns) widths.push_back(name.size());
    for (const auto& row : rows) {
        std::vector<std::string> line;
        for (size_t c = 0; c < columns.size(); ++c) {
            const auto cell = row.find(columns[c]);
            line.push_back(cell != row.end() && isScalar(*cell) ? formatScalar(*cell) : "");
            widths[c] = std::max(widths[c], line.back().size());
        }
        cells.push_back(std::move(line));
    }
    auto appendLine = [&](const std::vector<std::string>& line) {
        std::string text;
        for (size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            // The last column gets no padding, which avoids trailing spaces. A 3-character cell in
            // a column of width 7 is followed by 7 - 3 + 2 = 6 spaces.
            if (c + 1 < line.size()) text += std::string(widths[c] - line[c].size() + 2, ' ');
        }
        out += text + "\n";
    };
    appendLine(columns);
    for (const auto& line : cells) appendLine(line);
}

// A status in decimal tells people nothing that its name and hex beside it
// do not; the number stays in the JSON for programs.
bool hiddenInText(const Json& object, const std::string& key)
{
    return key == "status" && object.contains("status_name");
}

void renderObject(std::string& out, const Json& object)
{
    // The width counts only the members printed as lines, so a hidden status or a long section
    // name does not push the values apart.
    size_t width = 0;
    for (const auto& member : object.items()) {
        if (isScalar(member.value()) && !hiddenInText(object, member.key())) {
            width = std::max(width, member.key().size());
        }
    }
    for (const auto& member : object.items()) {
        if (!isScalar(member.value()) || hiddenInText(object, member.key())) continue;
        out += member.key() + std::string(width - member.key().size() + 2, ' ') + formatScalar(member.value()) + "\n";
    }
    for (const auto& member : object.items()) {
        // An empty list or group has nothing to show, not even its heading.
        if (isScalar(member.value()) || member.value().empty()) continue;
        // The string belongs to this object alone, since renderText() starts a new one for each
        // nested value; a section that comes first gets no blank line.
        if (!out.empty()) out += "\n";
        out += member.key() + ":\n";
        out += renderText(member.value());
    }
}

} // namespace

std::string renderText(const Json& value)
{
    std::string out;
    if (value.is_object()) {
        renderObject(out, value);
    } else if (isTable(value)) {
        renderTable(out, value);
    } else if (value.is_array()) {
        for (const auto& item : value) out += renderText(item);
    } else if (!value.is_null()) {
        out += formatScalar(value) + "\n";
    }
    return out;
}

} // namespace qel900cli
