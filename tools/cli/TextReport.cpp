#include "TextReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qel900cli {

std::string formatScalar(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::Null: return "-";
    case Json::Kind::Bool: return value.asBool() ? "yes" : "no";
    case Json::Kind::Int: return std::to_string(value.asInt());
    case Json::Kind::Real: {
      char text[32];
      std::snprintf(text, sizeof text, "%.6g", value.asReal());
      return text;
    }
    case Json::Kind::String: return value.asString();
    default: return "";
  }
}

namespace {

bool isTable(const Json& value) {
  return value.kind() == Json::Kind::Array && !value.items().empty() &&
         value.items().front().kind() == Json::Kind::Object;
}

void renderTable(std::string& out, const Json& rows) {
  std::vector<std::string> columns;
  for (const auto& member : rows.items().front().members()) columns.push_back(member.first);
  std::vector<std::vector<std::string>> cells;
  std::vector<size_t> widths;
  for (const auto& name : columns) widths.push_back(name.size());
  for (const auto& row : rows.items()) {
    std::vector<std::string> line;
    for (size_t c = 0; c < columns.size(); ++c) {
      const Json* cell = row.find(columns[c]);
      line.push_back(cell && cell->isScalar() ? formatScalar(*cell) : "");
      widths[c] = std::max(widths[c], line.back().size());
    }
    cells.push_back(std::move(line));
  }
  auto appendLine = [&](const std::vector<std::string>& line) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      if (c + 1 < line.size()) text += std::string(widths[c] - line[c].size() + 2, ' ');
    }
    out += text + "\n";
  };
  appendLine(columns);
  for (const auto& line : cells) appendLine(line);
}

void renderObject(std::string& out, const Json& object) {
  size_t width = 0;
  for (const auto& member : object.members()) {
    if (member.second.isScalar()) width = std::max(width, member.first.size());
  }
  for (const auto& member : object.members()) {
    if (!member.second.isScalar()) continue;
    out += member.first + std::string(width - member.first.size() + 2, ' ') +
           formatScalar(member.second) + "\n";
  }
  for (const auto& member : object.members()) {
    if (member.second.isScalar()) continue;
    if (!out.empty()) out += "\n";
    out += member.first + ":\n";
    out += renderText(member.second);
  }
}

}  // namespace

std::string renderText(const Json& value) {
  std::string out;
  if (value.kind() == Json::Kind::Object) {
    renderObject(out, value);
  } else if (isTable(value)) {
    renderTable(out, value);
  } else if (value.kind() == Json::Kind::Array) {
    for (const auto& item : value.items()) out += renderText(item);
  } else if (value.kind() != Json::Kind::Null) {
    out += formatScalar(value) + "\n";
  }
  return out;
}

}  // namespace qel900cli
