#include "FailureReport.h"

#include <iostream>

#include "Instrument.h"

namespace qel900cli {

Json reportFailure(const std::exception& failure) {
  Json description = Json::object();
  const auto* driver = dynamic_cast<const DriverFailure*>(&failure);
  if (!driver) {
    std::cerr << "qel900: " << failure.what() << "\n";
    description.set("message", failure.what());
    return description;
  }
  std::cerr << "qel900: " << driver->operation() << " failed: " << driver->driverMessage() << "\n";
  Json errors = Json::array();
  for (const auto& error : driver->instrumentErrors()) {
    std::cerr << "qel900: instrument error " << error.code << ": " << error.message << "\n";
    Json entry = Json::object();
    entry.set("code", error.code);
    entry.set("message", error.message);
    errors.push(entry);
  }
  description.set("operation", driver->operation());
  description.set("status", static_cast<long long>(driver->status()));
  description.set("message", driver->driverMessage());
  description.set("instrument_errors", errors);
  return description;
}

}  // namespace qel900cli
