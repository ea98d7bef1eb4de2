/*
 * Turns a caught exception into a JSON description and, through reportFailure, into stderr lines
 * as well. The dynamic type decides how much is told: a plain exception gives only its text, a
 * DriverFailure adds the operation, status and queued instrument errors, and an OpenFailure adds
 * resource and reason. reportFailure prints first and then returns what describeFailure builds
 * from the same exception.
 */
#include "FailureReport.h"

#include <cstdio>
#include <iostream>

#include "DriverSession.h"

namespace qel900cli {

Json describeFailure(const std::exception& failure)
{
    Json description = Json::object();
    const auto* driver = dynamic_cast<const DriverFailure*>(&failure);
    if (!driver) {
        description["message"] = failure.what();
        return description;
    }
    Json errors = Json::array();
    for (const auto& error : driver->instrumentErrors()) {
        errors.push_back({{"code", error.code}, {"message", error.message}});
    }
    char hex[16];
    // The cast prints a negative status as its unsigned bit pattern, so -1 becomes 0xFFFFFFFF.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(driver->status()));
    description["operation"] = driver->operation();
    description["status"] = static_cast<long long>(driver->status());
    description["status_name"] = statusName(driver->status());
    description["status_hex"] = hex;
    description["message"] = driver->driverMessage();
    if (const auto* open = dynamic_cast<const OpenFailure*>(driver)) {
        description["resource"] = open->resource();
        description["reason"] = open->reason();
    }
    if (!driver->explanation().empty()) description["explanation"] = driver->explanation();
    description["instrument_errors"] = errors;
    return description;
}

Json reportFailure(const std::exception& failure)
{
    const auto* driver = dynamic_cast<const DriverFailure*>(&failure);
    if (!driver) {
        std::cerr << "qel900: " << failure.what() << "\n";
    } else if (const auto* open = dynamic_cast<const OpenFailure*>(driver)) {
        // An OpenFailure is also a DriverFailure, so it has to be tested before the general
        // branch. Its explanation and instrument errors go into the JSON only.
        std::cerr << "qel900: cannot open " << open->resource() << ": " << open->driverMessage() << "\n";
    } else {
        if (!driver->explanation().empty()) std::cerr << "qel900: " << driver->explanation() << "\n";
        std::cerr << "qel900: " << driver->operation() << " failed: " << driver->driverMessage() << "\n";
        for (const auto& error : driver->instrumentErrors()) {
            std::cerr << "qel900: instrument error " << error.code << ": " << error.message << "\n";
        }
    }
    return describeFailure(failure);
}

} // namespace qel900cli
