/*
 * Turns resource name text into a ResourceName and rebuilds one normal spelling from the parts.
 * parseResourceName checks length and control characters, splits the text into fields at "::", and
 * picks a parser by the prefix of the first field. That parser fills in a local result, which
 * reaches the caller only on success. The fields are views into the caller's text, so what must
 * outlive the call is copied into strings. Other code compares, locks and lists resources by the
 * normal spelling, so a change to how it is built changes which names count as the same resource.
 */
#include "ResourceName.h"

#include <cctype>
#include <vector>

namespace qelvisa {

namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char above 127 can be.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool iequals(std::string_view a, std::string_view b)
{
    return upper(a) == upper(b);
}

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// An empty field is not a number, and signs and spaces are refused too, so std::stoul never sees
// the forms it would otherwise skip or accept.
bool allDigits(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Nine digits at most keep std::stoul from throwing: 999999999 fits even a 32-bit unsigned long.
// Leading zeros count towards the nine. `out` is also written when the value exceeds `max`, so use
// it only after a true return.
bool parseNumber(std::string_view s, unsigned long max, unsigned long& out)
{
    if (!allDigits(s) || s.size() > 9) return false;
    out = std::stoul(std::string(s));
    return out <= max;
}

// Splits at "::", keeping a bracketed IPv6 address, which contains "::" itself, in one piece.
bool splitTokens(std::string_view text, std::vector<std::string_view>& tokens, std::string& why)
{
    std::size_t start = 0, i = 0;
    bool inBrackets = false;
    while (i < text.size()) {
        char c = text[i];
        if (c == '[')
            inBrackets = true;
        else if (c == ']')
            inBrackets = false;
        else if (!inBrackets && c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
            std::size_t run = 2;
            while (i + run < text.size() && text[i + run] == ':') ++run;
            // In ":::" the first colon ends the field before it, so that a field ending in a colon
            // ("maker=ACME:") reads back from the normal spelling "...::maker=ACME:::INSTR".
            tokens.push_back(text.substr(start, i + run % 2 - start));
            // "::::" leaves an empty field, which is refused below.
            for (std::size_t k = 1; k < run / 2; ++k) tokens.push_back({});
            // The whole run of colons is consumed, so a field never starts with one. A single
            // colon does not get here and stays inside its field, as in "maker=A:B".
            i += run;
            start = i;
            continue;
        }
        ++i;
    }
    if (inBrackets) {
        why = "unclosed '[' in the address";
        return false;
    }
    // The rest of the text is the last field, so there is at least one field even without a "::",
    // and a name ending in "::" yields an empty one that is refused below. The parsers rely on
    // this when they read t[0] and t.back() unchecked.
    tokens.push_back(text.substr(start));
    for (auto t : tokens)
        if (t.empty()) {
            why = "empty field between '::'";
            return false;
        }
    return true;
}

// Shared by validHost and hostForName: a character accepted bare on input must also be written
// bare, or the normal spelling would not parse back.
bool bareHostCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// Checks characters only, not whether the address is well formed. Brackets are dropped from the
// stored host, so "[a::b]" gives "a::b", and hostForName puts them back where they are needed.
// `out` is left alone on failure.
bool validHost(std::string_view host, std::string& out)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto inner = host.substr(1, host.size() - 2);
        if (inner.empty()) return false;
        for (char c : inner)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.' && c != '%') return false;
        out = std::string(inner);
        return true;
    }
    for (char c : host)
        if (!bareHostCharacter(c)) return false;
    out = std::string(host);
    return !out.empty();
}

// The comma is let through for the port of a HiSLIP name such as "hislip0,5000"; parseTcpip takes
// that apart afterwards.
bool validDeviceName(std::string_view name)
{
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != ',' && c != '_' && c != '.') return false;
    return !name.empty();
}

// Splits "PREFIX12" into the prefix and the board number (0 when absent).
bool splitBoard(std::string_view first, std::string_view prefix, ViUInt16& board)
{
    // The caller must already have matched the prefix: substr cuts by length alone and throws if
    // `first` is shorter.
    auto rest = first.substr(prefix.size());
    if (rest.empty()) {
        board = 0;
        return true;
    }
    unsigned long n = 0;
    // The limit is the largest ViUInt16, so the cast below cannot cut the number: 65535 passes and
    // 65536 is refused.
    if (!parseNumber(rest, 0xFFFF, n)) return false;
    board = static_cast<ViUInt16>(n);
    return true;
}

// In brackets whenever it could not stand bare (an IPv6 address, a zone index), so that the
// normal spelling parses back.
std::string hostForName(const std::string& host)
{
    for (char c : host)
        if (!bareHostCharacter(c)) return "[" + host + "]";
    return host;
}

// Returns the error status so that a parser can set the reason and leave in one statement.
ViStatus fail(std::string& why, std::string reason)
{
    why = std::move(reason);
    return VI_ERROR_INV_RSRC_NAME;
}

ViStatus parseTcpip(const std::vector<std::string_view>& t, ResourceName& r, std::string& why)
{
    if (!splitBoard(t[0], "TCPIP", r.board)) return fail(why, "bad board number after TCPIP");
    if (t.size() < 2) return fail(why, "TCPIP needs a host");
    if (!validHost(t[1], r.host)) return fail(why, "bad host '" + std::string(t[1]) + "'");
    // Board 0 is left out of the spelling, so "TCPIP0" and "TCPIP" end up as the same name.
    std::string board = r.board ? std::to_string(r.board) : "";
    std::string host = hostForName(r.host);

    if (iequals(t.back(), "SOCKET")) {
        if (t.size() != 4) return fail(why, "a SOCKET resource is TCPIP::host::port::SOCKET");
        unsigned long port = 0;
        if (!parseNumber(t[2], 65535, port) || port == 0) return fail(why, "bad port '" + std::string(t[2]) + "'");
        r.kind = ResourceName::Kind::TcpipSocket;
        r.port = static_cast<std::uint16_t>(port);
        // The port is written from its number, so "05025" becomes "5025".
        r.canonical = "TCPIP" + board + "::" + host + "::" + std::to_string(port) + "::SOCKET";
        return VI_SUCCESS;
    }

    // From here n counts the fields without a closing INSTR, which is optional: "TCPIP::host" and
    // "TCPIP::host::INSTR" both give n = 2 and the device "inst0", while a third field names the
    // device.
    std::size_t n = t.size();
    if (iequals(t.back(), "INSTR")) --n;
    if (n > 3) return fail(why, "too many fields for a TCPIP INSTR resource");
    r.device = n == 3 ? std::string(t[2]) : "inst0";
    if (!validDeviceName(r.device)) return fail(why, "bad device name '" + r.device + "'");

    if (startsWithNoCase(r.device, "hislip")) {
        auto comma = r.device.find(',');
        r.port = 4880;
        if (comma != std::string::npos) {
            unsigned long port = 0;
            // For "hislip0,5000" the comma is at index 7 and "5000" is parsed. A second comma
            // fails, because the remainder is then not all digits.
            if (!parseNumber(std::string_view(r.device).substr(comma + 1), 65535, port) || port == 0)
                return fail(why, "bad HiSLIP port in '" + r.device + "'");
            r.port = static_cast<std::uint16_t>(port);
        }
        r.kind = ResourceName::Kind::TcpipHislip;
    } else {
        r.kind = ResourceName::Kind::TcpipVxi11;
    }
    r.canonical = "TCPIP" + board + "::" + host + "::" + r.device + "::INSTR";
    return VI_SUCCESS;
}

ViStatus parseSerial(const std::vector<std::string_view>& t, ResourceName& r, std::string& why)
{
    if (t.size() > 2 || (t.size() == 2 && !iequals(t[1], "INSTR")))
        return fail(why, "a serial resource is ASRL<n>::INSTR or ASRL<device path>::INSTR");
    // Skips the four letters of "ASRL", which the caller has matched. A leading '/' then decides
    // between a device path and a board number.
    auto rest = t[0].substr(4);
    if (!rest.empty() && rest.front() == '/') {
        // A device path keeps its case: file names are case-sensitive.
        for (char c : rest)
            if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c)))
                return fail(why, "bad serial device path");
        r.serialPath = std::string(rest);
        r.canonical = "ASRL" + r.serialPath + "::INSTR";
    } else {
        if (!splitBoard(t[0], "ASRL", r.board)) return fail(why, "bad board number after ASRL");
        // Unlike TCPIP and SIM, the board is written even when it is 0, so plain "ASRL" becomes
        // "ASRL0::INSTR".
        r.canonical = "ASRL" + std::to_string(r.board) + "::INSTR";
    }
    r.kind = ResourceName::Kind::Serial;
    return VI_SUCCESS;
}

ViStatus parseSim(const std::vector<std::string_view>& t, ResourceName& r, std::string& why)
{
    if (!splitBoard(t[0], "SIM", r.board)) return fail(why, "bad board number after SIM");
    std::size_t n = t.size();
    if (iequals(t.back(), "INSTR")) --n;
    if (n < 2 || n > 3) return fail(why, "a simulated resource is SIM::<model>[::<options>]::INSTR");
    for (char c : t[1])
        if (!std::isalnum(static_cast<unsigned char>(c))) return fail(why, "bad model '" + std::string(t[1]) + "'");
    // Upper case makes "dmm" and "DMM" the same model in comparisons and in the normal spelling;
    // the options keep their case.
    r.model = upper(t[1]);
    if (n == 3) {
        r.options = std::string(t[2]);
        // One '=' anywhere is enough here; the separate key=value pairs are not checked.
        if (r.options.find('=') == std::string::npos)
            return fail(why, "SIM options are key=value pairs separated by commas");
    }
    r.kind = ResourceName::Kind::Sim;
    std::string board = r.board ? std::to_string(r.board) : "";
    r.canonical = "SIM" + board + "::" + r.model + (r.options.empty() ? "" : "::" + r.options) + "::INSTR";
    return VI_SUCCESS;
}

// Interfaces that VISA names but that this library does not serve; longer prefixes first.
constexpr const char* otherInterfaces[] = {"GPIB-VXI", "GPIB", "USB", "VXI", "PXI"};

} // namespace

ViUInt16 ResourceName::interfaceType() const
{
    switch (kind) {
    case Kind::TcpipSocket:
    case Kind::TcpipVxi11:
    case Kind::TcpipHislip: return VI_INTF_TCPIP;
    case Kind::Serial: return VI_INTF_ASRL;
    case Kind::Sim:
        // A simulated instrument stands in for a networked one, so programs see TCPIP.
        return VI_INTF_TCPIP;
    case Kind::OtherInterface:
        // Exact comparison is enough because interfaceName is copied from otherInterfaces, not
        // from the user's text. A prefix added to that table needs a line here too, or its type is
        // reported as 0.
        if (interfaceName == "GPIB") return VI_INTF_GPIB;
        if (interfaceName == "VXI") return VI_INTF_VXI;
        if (interfaceName == "GPIB-VXI") return VI_INTF_GPIB_VXI;
        if (interfaceName == "PXI") return VI_INTF_PXI;
        if (interfaceName == "USB") return VI_INTF_USB;
        break;
    }
    return 0;
}

// Strings are compared with case, so hosts "Scope" and "scope" make different resources.
bool ResourceName::operator==(const ResourceName& o) const
{
    return kind == o.kind && board == o.board && host == o.host && port == o.port && device == o.device &&
           serialPath == o.serialPath && model == o.model && options == o.options && interfaceName == o.interfaceName &&
           canonical == o.canonical;
}

const char* ResourceName::resourceClass() const
{
    return kind == Kind::TcpipSocket ? "SOCKET" : "INSTR";
}

ViStatus parseResourceName(std::string_view text, ResourceName& out, std::string& why)
{
    if (text.empty()) return fail(why, "empty resource name");
    // Limits the text as given. The normal spelling can be longer, since "TCPIP::host" gains 14
    // characters from "::inst0::INSTR", so it is measured again at the end.
    if (text.size() > 255) return fail(why, "resource name longer than 255 characters");
    // Spaces are refused field by field (hosts, ports, devices); only SIM options may hold them,
    // for texts such as a maker's name.
    for (char c : text)
        if (std::iscntrl(static_cast<unsigned char>(c))) return fail(why, "control character in the resource name");

    std::vector<std::string_view> tokens;
    if (!splitTokens(text, tokens, why)) return VI_ERROR_INV_RSRC_NAME;

    // Parsed into a local, so a failure halfway leaves `out` as the caller had it.
    ResourceName r;
    ViStatus status = VI_ERROR_INV_RSRC_NAME;
    auto first = tokens[0];
    if (startsWithNoCase(first, "TCPIP"))
        status = parseTcpip(tokens, r, why);
    else if (startsWithNoCase(first, "ASRL"))
        status = parseSerial(tokens, r, why);
    else if (startsWithNoCase(first, "SIM"))
        status = parseSim(tokens, r, why);
    else {
        for (const char* prefix : otherInterfaces) {
            // The first match decides. If GPIB were tried before GPIB-VXI, "GPIB-VXI0" would leave
            // "-VXI0" as its board number and be refused as malformed.
            if (!startsWithNoCase(first, prefix)) continue;
            if (!splitBoard(first, prefix, r.board) || tokens.size() < 2)
                return fail(why, std::string("malformed ") + prefix + " resource name");
            r.kind = ResourceName::Kind::OtherInterface;
            r.interfaceName = prefix;
            // The fields are not taken apart here, so the spelling is only put in upper case and
            // "GPIB0" stays distinct from "GPIB". Its length equals that of the text, which is why
            // this path can return before the final length check.
            r.canonical = upper(text);
            out = std::move(r);
            return VI_SUCCESS;
        }
        return fail(why, "unknown interface '" + std::string(first) + "'");
    }
    // The normal spelling must fit where VISA hands it out (VI_ATTR_RSRC_NAME) and open again.
    if (status == VI_SUCCESS && r.canonical.size() > 255)
        return fail(why, "resource name longer than 255 characters in its normal spelling");
    if (status == VI_SUCCESS) out = std::move(r);
    return status;
}

} // namespace qelvisa
