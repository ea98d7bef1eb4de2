/*
 * Recognises simulator addresses and measures instrument time as steady wall-clock time multiplied
 * by a scale. With a scale of 10, 2 wall seconds count as 20, and wallSeconds() turns 20 back into
 * 2.
 */
#include "ScaledClock.h"

#include <vector>

#include "CommandLine.h"

namespace qel900cli {

namespace {

std::vector<std::string> split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

} // namespace

bool isSimulatorResource(const std::string& resource)
{
    const auto parts = split(resource, "::");
    // "SIM0::EL::INSTR" has three parts and passes; "SIM::INSTR" has two and fails.
    if (parts.size() < 3 || lowerCase(parts.back()) != "instr") return false;
    const std::string head = lowerCase(parts.front());
    if (head.compare(0, 3, "sim") != 0) return false;
    // The number is optional: "sim" and "sim12" pass, "simx" does not.
    for (size_t i = 3; i < head.size(); ++i) {
        if (head[i] < '0' || head[i] > '9') return false;
    }
    return true;
}

ScaledClock::ScaledClock(double scale) : scale_(scale), start_(std::chrono::steady_clock::now())
{
}

void ScaledClock::restart()
{
    // A steady clock, so setting the system time during a test does not shift the result.
    start_ = std::chrono::steady_clock::now();
}

double ScaledClock::elapsed() const
{
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start_;
    return wall.count() * scale_;
}

} // namespace qel900cli
