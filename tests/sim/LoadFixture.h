#pragma once
// A simulated load driven by message text, and helpers to read its replies and errors.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kxsim/SimulatedLoad.h"

namespace kxsim::test {

class LoadFixture {
public:
    explicit LoadFixture(const std::string& model = "KX311", const std::string& options = "")
    {
        FixtureOptions o;
        o.model = model;
        std::string error;
        if (!parseFixtureOptions(options, o, error)) ADD_FAILURE() << error;
        instrument = SimulatedLoad::create(o, error);
        if (!instrument) ADD_FAILURE() << error;
    }

    // Sends the bytes at the bench's current time and returns every reply byte they produced.
    std::string send(const std::string& bytes)
    {
        instrument->input(bytes, false, now);
        return instrument->takeOutput(1 << 20, now);
    }
    // Runs the bench for `seconds` of caller time.
    void wait(double seconds)
    {
        now += seconds;
        instrument->advance(now);
    }
    // Empties the error queue and returns its codes, oldest first.
    std::vector<int> errors()
    {
        std::vector<int> codes;
        for (int guard = 0; guard < 30; ++guard) {
            std::string reply = send("SYST:ERR?\n");
            int code = std::stoi(reply);
            if (code == 0) break;
            codes.push_back(code);
        }
        return codes;
    }
    // One NR3 reading.
    double number(const std::string& query) { return std::stod(send(query + "\n")); }

    std::unique_ptr<SimulatedLoad> instrument;
    double now = 0;
};

} // namespace kxsim::test
