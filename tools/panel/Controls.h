#pragma once
// What a page may change: one table of named controls, each with the fields of its JSON value
// and the driver calls that apply it. Requests are checked against the table before anything
// reaches the instrument.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "Station.h"

namespace qel900panel {

// A request that the table refuses: bad JSON, an unknown control or field, a wrong type.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks {"control": NAME, "value": ...} against the table and applies it in one transaction.
// Throws BadRequest before any driver call, Refusal or LostInstrument from the instrument.
void applyControl(Station& station, const nlohmann::json& request);

// The settings of the current channel, as the page shows them.
nlohmann::json readSettings(Station& station);

// The names of the controls, for the page and for tests.
std::vector<std::string> controlNames();

} // namespace qel900panel
