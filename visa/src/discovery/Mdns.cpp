/*
 * Builds the mDNS browse query and turns a response into resource names. Parsing first walks the
 * records in sequence and collects PTR, SRV and A data in three maps, then joins them from service
 * instance to host to address. The join waits until the walk is over because records may come in
 * any order. Names are lowered before they serve as keys, since DNS compares them without regard
 * to case. All reads are checked against the message size, and a fault ends the walk with what was
 * gathered so far.
 */
#include "discovery/Mdns.h"

#include <cstdio>
#include <map>

namespace qelvisa::discovery::mdns {

namespace {

struct Service {
    const char* name;
    enum { Vxi11, Socket, Hislip } kind;
};

// The names must be in lower case: parseResponse compares them with names it has lowered.
const Service services[] = {
    {"_lxi._tcp.local", Service::Vxi11},
    {"_scpi-raw._tcp.local", Service::Socket},
    {"_hislip._tcp.local", Service::Hislip},
};

constexpr std::uint16_t typeA = 1, typePtr = 12, typeSrv = 33, classIn = 1, unicastResponse = 0x8000;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Writes each label after its length and closes with a zero byte: "_lxi._tcp.local" becomes 4
// "_lxi" 4 "_tcp" 5 "local" 0. Labels must stay below 64 bytes, as larger length bytes have
// another meaning in DNS.
void putName(std::vector<std::uint8_t>& out, const std::string& name)
{
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out.push_back(static_cast<std::uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
}

std::string lower(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Reads a possibly compressed name; every pointer must go backwards, so a loop cannot form.
bool readName(const std::uint8_t* data, std::size_t size, std::size_t& at, std::string& name)
{
    name.clear();
    std::size_t pos = at;
    bool jumped = false;
    // Labels and pointers both count towards this limit, and a name that needs more steps is
    // refused.
    for (int labels = 0; labels < 128; ++labels) {
        if (pos >= size) return false;
        std::uint8_t len = data[pos];
        if (len == 0) {
            if (!jumped) at = pos + 1;
            return true;
        }
        if ((len & 0xC0) == 0xC0) {
            if (pos + 1 >= size) return false;
            // A pointer holds a 14-bit offset from the start of the message: the bytes C0 0C lead
            // to offset 12, just past the header.
            std::size_t target = (std::size_t(len & 0x3F) << 8) | data[pos + 1];
            if (target >= pos) return false;
            // Just the first jump sets `at`, because in the record itself the name ends after
            // those two bytes, wherever the rest of it is stored.
            if (!jumped) at = pos + 2;
            jumped = true;
            pos = target;
            continue;
        }
        if ((len & 0xC0) != 0 || pos + 1 + len > size) return false;
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(data + pos + 1), len);
        pos += 1 + len;
    }
    return false;
}

std::uint16_t get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

} // namespace

std::vector<std::uint8_t> browseQuery()
{
    std::vector<std::uint8_t> out;
    put16(out, 0); // id
    put16(out, 0); // flags: a standard query
    // The header's four counts follow: the questions, then three empty record sections.
    put16(out, static_cast<std::uint16_t>(sizeof services / sizeof services[0]));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    for (auto& s : services) {
        putName(out, s.name);
        put16(out, typePtr);
        put16(out, classIn | unicastResponse);
    }
    return out;
}

std::vector<std::string> parseResponse(const std::uint8_t* data, std::size_t size, const std::string& source)
{
    std::vector<std::string> found;
    if (size < 12) return found;
    std::uint16_t questions = get16(data + 4);
    // Answer, authority and additional records are walked alike, as SRV and A records often come
    // in the additional section. The sum is 32 bits wide because three 16-bit counts can exceed
    // 65535.
    std::uint32_t records = std::uint32_t(get16(data + 6)) + get16(data + 8) + get16(data + 10);
    std::size_t at = 12;
    std::string name;
    for (unsigned q = 0; q < questions; ++q) {
        // The type and class after each question are skipped.
        if (!readName(data, size, at, name) || at + 4 > size) return found;
        at += 4;
    }
    std::map<std::string, std::string> instanceService; // instance -> service
    std::map<std::string, std::pair<std::string, std::uint16_t>> instanceTarget; // instance -> host, port
    std::map<std::string, std::string> hostAddress; // host -> IPv4
    for (std::uint32_t r = 0; r < records; ++r) {
        // Ten fixed bytes follow the owner's name: type, class, a four-byte lifetime and the data
        // length.
        if (!readName(data, size, at, name) || at + 10 > size) break;
        std::uint16_t type = get16(data + at);
        std::uint16_t length = get16(data + at + 8);
        std::size_t rdata = at + 10;
        if (rdata + length > size) break;
        // Moved on before the data is decoded, so a record with unreadable contents does not upset
        // the position of the next one.
        at = rdata + length;
        std::string owner = lower(name);
        if (type == typePtr) {
            std::size_t p = rdata;
            std::string instance;
            if (readName(data, size, p, instance)) instanceService[lower(instance)] = owner;
        } else if (type == typeSrv && length >= 7) {
            std::uint16_t srvPort = get16(data + rdata + 4);
            std::size_t p = rdata + 6;
            std::string host;
            if (readName(data, size, p, host)) instanceTarget[owner] = {lower(host), srvPort};
        } else if (type == typeA && length == 4) {
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", data[rdata], data[rdata + 1], data[rdata + 2],
                          data[rdata + 3]);
            hostAddress[owner] = text;
        }
    }
    for (auto& [instance, service] : instanceService) {
        const Service* kind = nullptr;
        for (auto& s : services)
            if (service == s.name) kind = &s;
        if (!kind) continue;
        // The sender's address stands in when the SRV record or the host's A record is absent.
        std::string address = source;
        std::uint16_t servicePort = 0;
        auto target = instanceTarget.find(instance);
        if (target != instanceTarget.end()) {
            servicePort = target->second.second;
            auto a = hostAddress.find(target->second.first);
            if (a != hostAddress.end()) address = a->second;
        }
        if (address.empty()) continue;
        switch (kind->kind) {
        case Service::Vxi11: found.push_back("TCPIP::" + address + "::INSTR"); break;
        case Service::Socket:
            // A raw socket has no default port, so without an SRV port there is nothing to name.
            if (servicePort) found.push_back("TCPIP::" + address + "::" + std::to_string(servicePort) + "::SOCKET");
            break;
        case Service::Hislip:
            // Port 4880 is left implicit, while port 5000 gives "hislip0,5000".
            found.push_back("TCPIP::" + address + "::hislip0" +
                            (servicePort && servicePort != 4880 ? "," + std::to_string(servicePort) : "") + "::INSTR");
            break;
        }
    }
    return found;
}

} // namespace qelvisa::discovery::mdns
