// qel900 list: the instruments that the VISA library finds (viFindRsrc), with their aliases.
// Nothing is sent on the LAN unless --lan or QEL900_VISA_DISCOVERY says where to look.
#include <cstdlib>
#include <string>
#include <vector>

#include <visa.h>

#include "Commands.h"

namespace qel900cli {

namespace {

std::string statusText(ViSession vi, ViStatus status) {
  ViChar text[256] = {0};
  viStatusDesc(vi, status, text);
  return text;
}

}  // namespace

int runList(Context& context, const CommandArgs& args) {
  args.expectOperands(0, 0);
  if (auto where = args.value("lan")) {
    if (where->empty()) throw UsageError("--lan wants addresses, subnets or 'local'");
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

}  // namespace qel900cli
