#pragma once
// Every level, slew rate, transient level, triggered level and range that
// `get` and `set` reach, with its item codes and the driver calls that serve
// it. One row per setting.

#include <qel900.h>

#include <string>
#include <vector>

namespace qel900cli {

using RealGetter = ViStatus(_VI_FUNC*)(ViSession, ViInt32, ViPReal64);
using RealSetter = ViStatus(_VI_FUNC*)(ViSession, ViInt32, ViReal64);

struct Level {
    const char* name; // as the user types it, e.g. "current:slew"
    const char* alias; // a longer spelling, or nullptr
    const char* unit;
    ViInt32 item; // the plain item; the MAX and MIN items follow it
    const char* getterName;
    RealGetter get;
    const char* setterName;
    RealSetter set;
    // The range setting that bounds this level, or nullptr.
    const char* rangeName = nullptr;
};

const std::vector<Level>& levels();
// Finds a level by name or alias, in any letter case; nullptr if unknown.
const Level* findLevel(const std::string& name);

// Which item of a level a command names: the value itself, or its limits.
enum class LevelForm { Value = 0, Max = 1, Min = 2 };
LevelForm parseLevelForm(const std::string& word); // "max", "min"; else UsageError
const char* formName(LevelForm form);
// The item code of a form: the MAX and MIN items follow the plain one.
ViInt32 formItem(ViInt32 plainItem, LevelForm form);
// The names that get and set know, for messages.
std::string levelNames();

class DriverSession;

// Makes the level's range hold the value when the present range does not,
// and returns what changed ("" for nothing). A value that no range holds is
// refused, before anything is sent, in the instrument's terms.
std::string chooseRangeFor(DriverSession& instrument, const Level& level, double value);

} // namespace qel900cli
