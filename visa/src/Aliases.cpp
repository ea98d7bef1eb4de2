/*
 * Reads short names for instrument resources from two configuration files and answers lookups in
 * both directions. Loading parses the system file first and the user's second into one list, where
 * a later line overwrites an entry whose alias differs at most in case. Resource names are stored
 * in the canonical form that parseResourceName gives, and the reverse lookup relies on that. A bad
 * line adds a numbered message to the problem list and parsing goes on.
 */
#include "Aliases.h"

#include "ResourceName.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qelvisa {

namespace {

// A configuration file larger than this is not an alias list; it is not read.
constexpr std::streamoff maxFileSize = 1 << 20;

// The casts to unsigned char matter, as isspace is undefined for a negative char. A blank text
// gives an empty string.
std::string trim(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s)
{
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// False for a file that cannot be opened or measured, or is over 1,048,576 bytes; load() then
// passes over it without noting a problem.
bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || size > maxFileSize) return false;
    in.seekg(0);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

} // namespace

// Since ':' is refused, a resource name containing "::" can never pass for an alias.
bool isAliasName(const std::string& text)
{
    if (text.empty() || text.size() > 64 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

// A relative or empty XDG_CONFIG_HOME is ignored in favour of HOME. With neither absolute the
// result is empty, which load() skips.
std::string Aliases::userFile()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/qel900/visa.conf";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.config/qel900/visa.conf";
    return {};
}

std::string Aliases::systemFile()
{
    return "/etc/qel900/visa.conf";
}

Aliases Aliases::load()
{
    Aliases aliases;
    for (const std::string& path : {systemFile(), userFile()}) {
        std::string text;
        if (!path.empty() && readFile(path, text)) aliases.parse(text, path);
    }
    return aliases;
}

void Aliases::parse(const std::string& text, const std::string& origin)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Without a '#', find gives npos and substr keeps the whole line. Trimming also drops the
        // '\r' of files with Windows line ends.
        std::string content = trim(line.substr(0, line.find('#')));
        if (content.empty()) continue;
        std::string where = origin + ":" + std::to_string(number) + ": ";
        // Only the first '=' splits: in "bench-psu = ASRL/dev/ttyUSB0::INSTR" it is at index 10,
        // and trimming leaves "bench-psu".
        std::size_t eq = content.find('=');
        if (eq == std::string::npos) {
            problems_.push_back(where + "expected 'alias = resource'");
            continue;
        }
        std::string alias = trim(content.substr(0, eq));
        std::string resource = trim(content.substr(eq + 1));
        if (!isAliasName(alias)) {
            problems_.push_back(where + "'" + alias + "' is not an alias name");
            continue;
        }
        ResourceName parsed;
        std::string why;
        if (parseResourceName(resource, parsed, why) != VI_SUCCESS) {
            problems_.push_back(where + "'" + resource + "': " + why);
            continue;
        }
        // A later line, or the user's file, replaces an alias already given.
        bool replaced = false;
        for (auto& e : entries_) {
            if (lower(e.alias) == lower(alias)) {
                // The entry keeps its place but takes the new spelling, so "load1" after "Load1"
                // leaves one entry.
                e = {alias, parsed.canonical};
                replaced = true;
            }
        }
        if (!replaced) entries_.push_back({alias, parsed.canonical});
    }
}

// The pointer leads into entries_, so a later parse() may invalidate it.
const std::string* Aliases::resolve(const std::string& alias) const
{
    std::string key = lower(alias);
    for (auto& e : entries_)
        if (lower(e.alias) == key) return &e.resource;
    return nullptr;
}

// Compares exactly, case included; if several aliases share a resource, the first entry wins.
std::string Aliases::aliasOf(const std::string& canonical) const
{
    for (auto& e : entries_)
        if (e.resource == canonical) return e.alias;
    return {};
}

} // namespace qelvisa
