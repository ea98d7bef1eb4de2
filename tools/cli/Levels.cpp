#include "Levels.h"

#include "CommandLine.h"

namespace qel900cli {

#define QEL900_LEVEL_CALLS(get, set) #get, get, #set, set

const std::vector<Level>& levels() {
  static const std::vector<Level> table = {
      {"current", nullptr, "A", QEL900_CURR, QEL900_LEVEL_CALLS(qel900_getCurrent, qel900_setCurrent)},
      {"current:slew", nullptr, "A/s", QEL900_CURR_SLEW,
       QEL900_LEVEL_CALLS(qel900_getCurrent, qel900_setCurrent)},
      {"current:tlev", "current:transient", "A", QEL900_CURR_TLEV,
       QEL900_LEVEL_CALLS(qel900_getCurrent, qel900_setCurrent)},
      {"current:trig", "current:triggered", "A", QEL900_CURR_TRIG,
       QEL900_LEVEL_CALLS(qel900_getCurrent, qel900_setCurrent)},
      {"current:range", nullptr, "A", QEL900_CURR_RANG,
       QEL900_LEVEL_CALLS(qel900_getCurrentRange, qel900_setCurrentRange)},
      {"resistance", nullptr, "ohm", QEL900_RES,
       QEL900_LEVEL_CALLS(qel900_getResistance, qel900_setResistance)},
      {"resistance:tlev", "resistance:transient", "ohm", QEL900_RES_TLEV,
       QEL900_LEVEL_CALLS(qel900_getResistance, qel900_setResistance)},
      {"resistance:trig", "resistance:triggered", "ohm", QEL900_RES_TRIG,
       QEL900_LEVEL_CALLS(qel900_getResistance, qel900_setResistance)},
      {"resistance:range", nullptr, "ohm", QEL900_RES_RANG,
       QEL900_LEVEL_CALLS(qel900_getResistanceRange, qel900_setResistanceRange)},
      {"voltage", nullptr, "V", QEL900_VOLT, QEL900_LEVEL_CALLS(qel900_getVoltage, qel900_setVoltage)},
      {"voltage:tlev", "voltage:transient", "V", QEL900_VOLT_TLEV,
       QEL900_LEVEL_CALLS(qel900_getVoltage, qel900_setVoltage)},
      {"voltage:trig", "voltage:triggered", "V", QEL900_VOLT_TRIG,
       QEL900_LEVEL_CALLS(qel900_getVoltage, qel900_setVoltage)},
      {"voltage:slew", nullptr, "V/s", QEL900_VOLT_SLEW,
       QEL900_LEVEL_CALLS(qel900_getVoltage, qel900_setVoltage)},
  };
  return table;
}

#undef QEL900_LEVEL_CALLS

const Level* findLevel(const std::string& name) {
  const std::string wanted = lowerCase(name);
  for (const auto& level : levels()) {
    if (wanted == level.name || (level.alias && wanted == level.alias)) return &level;
  }
  return nullptr;
}

LevelForm parseLevelForm(const std::string& word) {
  const std::string form = lowerCase(word);
  if (form == "max") return LevelForm::Max;
  if (form == "min") return LevelForm::Min;
  throw UsageError("expected max or min, not '" + word + "'");
}

ViInt32 formItem(ViInt32 plainItem, LevelForm form) {
  return plainItem + static_cast<ViInt32>(form);
}

const char* formName(LevelForm form) {
  switch (form) {
    case LevelForm::Max: return "max";
    case LevelForm::Min: return "min";
    default: return "value";
  }
}

std::string levelNames() {
  std::string names = "channel";
  for (const auto& level : levels()) names += std::string(", ") + level.name;
  return names;
}

}  // namespace qel900cli
