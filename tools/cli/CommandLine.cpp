#include "CommandLine.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace qel900cli {

std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

double parseReal(const std::string& text, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod skips leading blanks; a number as the user means it has none.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) ||
      end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
    throw UsageError(what + " must be a number, not '" + text + "'");
  }
  return value;
}

long parseInteger(const std::string& text, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || value > INT_MAX ||
      value < INT_MIN) {
    throw UsageError(what + " must be a whole number, not '" + text + "'");
  }
  return value;
}

bool parseOnOff(const std::string& text, const std::string& what) {
  const std::string word = lowerCase(text);
  if (word == "on" || word == "1") return true;
  if (word == "off" || word == "0") return false;
  throw UsageError(what + " must be on or off, not '" + text + "'");
}

namespace {

bool looksLikeNumber(const std::string& text) {
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size();
}

// Splits "--name=value" into its parts; other texts keep an empty value.
std::pair<std::string, std::optional<std::string>> splitOption(const std::string& arg) {
  const auto equals = arg.find('=');
  if (equals == std::string::npos) return {arg, std::nullopt};
  return {arg.substr(0, equals), arg.substr(equals + 1)};
}

}  // namespace

GlobalOptions extractGlobalOptions(std::vector<std::string>& args) {
  GlobalOptions options;
  std::vector<std::string> rest;
  bool ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (ended) {
      rest.push_back(arg);
      continue;
    }
    if (arg == "--") {
      ended = true;
      rest.push_back(arg);
      continue;
    }
    // Plain variables: a lambda may not capture structured bindings in C++17.
    const auto parts = splitOption(arg);
    const std::string& name = parts.first;
    const std::optional<std::string>& inlineValue = parts.second;
    auto takeValue = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
      return args[++i];
    };
    if (name == "--resource") {
      options.resource = takeValue();
    } else if (name == "--channel") {
      options.channel = parseInteger(takeValue(), "--channel");
    } else if (name == "--timeout") {
      options.timeoutMs = parseInteger(takeValue(), "--timeout");
      if (*options.timeoutMs < 0) throw UsageError("--timeout must not be negative");
    } else if (name == "--time-scale") {
      options.timeScale = parseReal(takeValue(), "--time-scale");
      if (*options.timeScale <= 0) throw UsageError("--time-scale must be positive");
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else {
      rest.push_back(arg);
    }
  }
  args = rest;
  return options;
}

CommandArgs::CommandArgs(const std::vector<std::string>& args,
                         const std::vector<CommandOption>& declared) {
  bool ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (ended || arg.size() < 2 || arg[0] != '-' || looksLikeNumber(arg)) {
      operands_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      ended = true;
      continue;
    }
    auto [name, inlineValue] = splitOption(arg);
    const CommandOption* option = nullptr;
    for (const auto& candidate : declared) {
      if (name == std::string("--") + candidate.name) option = &candidate;
    }
    if (!option) throw UsageError("unknown option " + name);
    std::string value;
    if (option->takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        throw UsageError("option " + name + " needs a value");
      }
    } else if (inlineValue) {
      throw UsageError("option " + name + " takes no value");
    }
    values_[option->name] = value;
  }
}

std::optional<std::string> CommandArgs::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<double> CommandArgs::real(const std::string& name) const {
  auto text = value(name);
  if (!text) return std::nullopt;
  return parseReal(*text, "--" + name);
}

double CommandArgs::requiredReal(const std::string& name) const {
  auto number = real(name);
  if (!number) throw UsageError("option --" + name + " is required");
  return *number;
}

std::optional<long> CommandArgs::integer(const std::string& name) const {
  auto text = value(name);
  if (!text) return std::nullopt;
  return parseInteger(*text, "--" + name);
}

void CommandArgs::expectOperands(size_t least, size_t most) const {
  if (operands_.size() < least) throw UsageError("missing argument");
  if (operands_.size() > most) throw UsageError("unexpected argument '" + operands_[most] + "'");
}

}  // namespace qel900cli
