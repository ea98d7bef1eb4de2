#pragma once
// The IEEE 488.2 and SCPI status registers of a KX load and how they sum into the status byte.

#include <cstdint>
#include <vector>

namespace kxsim {

namespace esr {
constexpr unsigned OPC = 1, RQC = 2, QYE = 4, DDE = 8, EXE = 16, CME = 32, URQ = 64, PON = 128;
}
namespace stb {
constexpr unsigned CSUM = 4, QUES = 8, MAV = 16, ESB = 32, MSS = 64, OPER = 128;
}
namespace cond { // channel and questionable condition bits
constexpr unsigned VF = 1, OC = 2, OP = 8, OT = 16, RV = 32, PS = 512, UN = 1024;
}
namespace oper {
constexpr unsigned WTG = 32, CV = 256, CC = 1024;
}

// A condition register with its event register, which latches rising bits, and its enable mask.
struct EventRegister {
    unsigned condition = 0;
    unsigned event = 0;
    unsigned enable = 0;
    unsigned positive = 0x7FFF; // transition filters; the questionable and channel registers keep the defaults
    unsigned negative = 0;

    void setCondition(unsigned value);
    unsigned takeEvent()
    {
        unsigned e = event;
        event = 0;
        return e;
    }
    bool summary() const { return (event & enable) != 0; }
};

class StatusSystem {
public:
    explicit StatusSystem(int channels);

    unsigned eventStatus = esr::PON; // ESR; power-on sets PON
    unsigned eventStatusEnable = 0; // *ESE
    unsigned serviceRequestEnable = 0; // *SRE, without bit 6
    EventRegister operation;
    EventRegister questionable;
    std::vector<EventRegister> channel; // one per channel
    unsigned channelSummaryEnable = 0;

    // Bit n-1 set when channel n has an enabled channel event.
    unsigned channelSummary() const;
    // The status byte without MSS, from the registers and whether a reply waits.
    unsigned summaryByte(bool messageAvailable) const;
    // MSS: a summary bit that *SRE enables is set.
    bool masterSummary(bool messageAvailable) const;

    // *CLS: every event register and the ESR (enables stay).
    void clearEvents();
    // STAT:PRES: the SCPI enable and filter defaults.
    void preset();
};

} // namespace kxsim
