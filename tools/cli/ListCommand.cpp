// qel900 list: the instruments that the VISA library finds (viFindRsrc), with their aliases.
// Nothing is sent on the LAN unless --lan or QEL900_VISA_DISCOVERY says where to look.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <visa.h>

#include "Commands.h"

namespace qel900cli {

namespace {

std::string statusText(ViSession vi, ViStatus status)
{
    ViChar text[256] = {0};
    viStatusDesc(vi, status, text);
    return text;
}

// Each word of --lan: `local`, an IPv4 address with an optional port, or a subnet. Names are not
// looked up, so that where the packets go is what the user wrote.
void checkWhere(std::string where)
{
    std::replace(where.begin(), where.end(), ',', ' ');
    std::istringstream words(where);
    std::string word;
    bool any = false;
    while (words >> word) {
        any = true;
        if (word == "local") continue;
        std::string host = word.substr(0, word.find_first_of(":/"));
        std::string rest = word.substr(host.size());
        in_addr address{};
        bool ok = inet_pton(AF_INET, host.c_str(), &address) == 1;
        if (ok && !rest.empty()) {
            char* end = nullptr;
            long n = std::strtol(rest.c_str() + 1, &end, 10);
            ok = *end == '\0' && end != rest.c_str() + 1 && (rest[0] == ':' ? n >= 1 && n <= 65535 : n >= 8 && n <= 32);
        }
        if (!ok)
            throw UsageError("--lan: '" + word +
                             "' is not an IPv4 address (ADDR or ADDR:PORT), a subnet (ADDR/8..32) or 'local'; "
                             "host names are not looked up");
    }
    if (!any) throw UsageError("--lan wants addresses, subnets or 'local'");
}

} // namespace

int runList(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 0);
    if (auto where = args.value("lan")) {
        checkWhere(*where);
        // The VISA library reads where to look from its setting; the option sets it for this run.
        setenv("QEL900_VISA_DISCOVERY", where->c_str(), 1);
    }
    ViSession rm = VI_NULL;
    ViStatus status = viOpenDefaultRM(&rm);
    if (status < 0) {
        context.note("the VISA library cannot start: " + statusText(VI_NULL, status));
        return exitFailure;
    }
    std::vector<std::string> names;
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar name[VI_FIND_BUFLEN] = {0};
    status = viFindRsrc(rm, "?*", &list, &count, name);
    if (status == VI_SUCCESS) {
        names.push_back(name);
        for (ViUInt32 i = 1; i < count && viFindNext(list, name) == VI_SUCCESS; ++i) names.push_back(name);
        viClose(list);
    } else if (status != VI_ERROR_RSRC_NFOUND) {
        context.note("the search failed: " + statusText(rm, status));
        viClose(rm);
        return exitFailure;
    }
    Json found = Json::array();
    std::string text;
    for (const auto& resource : names) {
        ViUInt16 type = 0, board = 0;
        ViChar cls[VI_FIND_BUFLEN] = {0}, expanded[VI_FIND_BUFLEN] = {0}, alias[VI_FIND_BUFLEN] = {0};
        Json entry = Json::object();
        entry["resource"] = resource;
        if (viParseRsrcEx(rm, resource.c_str(), &type, &board, cls, expanded, alias) == VI_SUCCESS) {
            entry["interface_type"] = static_cast<long>(type);
            entry["class"] = std::string(cls);
            entry["alias"] = std::string(alias);
        }
        text += resource + (alias[0] ? std::string("  (") + alias + ")" : std::string()) + "\n";
        found.push_back(entry);
    }
    viClose(rm);
    Json result = Json::object();
    result["resources"] = found;
    if (names.empty()) context.note("no instruments found");
    context.emit(result, text);
    return exitSuccess;
}

} // namespace qel900cli
