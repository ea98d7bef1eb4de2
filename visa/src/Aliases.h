#pragma once
// Aliases: short names such as "Load1" for resource names, from a plain configuration file.
//
//   # comment
//   Load1 = TCPIP::192.168.1.10::INSTR
//   bench-psu = ASRL/dev/ttyUSB0::INSTR
//
// The user's file ($XDG_CONFIG_HOME/qel900/visa.conf, else ~/.config/qel900/visa.conf) is read
// after the system's (/etc/qel900/visa.conf), so that a user's alias wins over the system's.

#include <string>
#include <vector>

namespace qelvisa {

class Aliases {
public:
    struct Entry {
        std::string alias;
        std::string resource;
    };

    // The aliases of both files. Lines that are not aliases are skipped and noted in problems().
    static Aliases load();
    // Parses one file's text; `origin` names it in problems.
    void parse(const std::string& text, const std::string& origin);

    // The resource behind an alias (case-insensitive), or null.
    const std::string* resolve(const std::string& alias) const;
    // The alias of a resource name in its canonical spelling, or empty.
    std::string aliasOf(const std::string& canonical) const;
    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<std::string>& problems() const { return problems_; }

    static std::string userFile();
    static std::string systemFile();

private:
    std::vector<Entry> entries_;
    std::vector<std::string> problems_;
};

// Whether a text may be an alias: a letter, then letters, digits, '_', '-' or '.', no "::".
bool isAliasName(const std::string& text);

} // namespace qelvisa
