#pragma once
// The command table: each SCPI header spelled once as a pattern, with its setting and query handlers.

#include <vector>

#include "HeaderPattern.h"
#include "ProgramUnit.h"

namespace kxsim {

class KxLoad;

struct Limits {
    double min, max, def;
};

struct CommandRow {
    using Handler = void (*)(KxLoad&, const ProgramUnit&, const CommandRow&);
    const char* pattern;
    Handler set = nullptr; // null: the header has no setting form
    Handler query = nullptr; // null: the header has no query form
    // Numeric settings: where the value lives, its limits, and a level that follows it.
    double* (*number)(KxLoad&) = nullptr;
    Limits (*limits)(KxLoad&) = nullptr;
    double* (*follower)(KxLoad&) = nullptr;
    // Boolean settings.
    bool* (*flag)(KxLoad&) = nullptr;
    int arg = 0;
};

struct CompiledCommand {
    CommandRow row;
    HeaderPattern pattern;
};

const std::vector<CompiledCommand>& commandTable();
// The row whose pattern matches the full header, or null.
const CommandRow* findCommand(const std::vector<std::string>& mnemonics);

} // namespace kxsim
