#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Json.h"
#include "TextReport.h"

using qel900cli::Json;

TEST(Json, EscapesWhatJsonCannotCarryRaw) {
  Json value = Json::object();
  value.set("text", std::string("a\"b\\c\nd\te\x01", 10));
  EXPECT_EQ(value.dump(), R"({"text":"a\"b\\c\nd\te\u0001"})");
}

TEST(Json, NonFiniteRealsBecomeNull) {
  Json value = Json::array();
  value.push(std::numeric_limits<double>::quiet_NaN());
  value.push(std::numeric_limits<double>::infinity());
  value.push(1.5);
  EXPECT_EQ(value.dump(), "[null,null,1.5]");
}

TEST(Json, ObjectsKeepInsertionOrderAndReplaceInPlace) {
  Json value = Json::object();
  value.set("b", 1).set("a", 2).set("b", 3);
  EXPECT_EQ(value.dump(), R"({"b":3,"a":2})");
}

TEST(Json, RealsReadBackExactly) {
  for (double number : {0.1, 1.0 / 3.0, 12.3456789, 1e-10, 2.5e300, -0.0}) {
    EXPECT_EQ(std::strtod(qel900cli::formatRoundTrip(number).c_str(), nullptr), number);
  }
}

TEST(TextReport, AlignsTheScalarsOfAnObject) {
  Json value = Json::object();
  value.set("voltage_V", 12.5).set("input", "on");
  EXPECT_EQ(qel900cli::renderText(value), "voltage_V  12.5\ninput      on\n");
}

TEST(TextReport, RendersAnArrayOfObjectsAsATable) {
  Json rows = Json::array();
  rows.push(Json::object().set("step", 1).set("voltage_V", 23.95));
  rows.push(Json::object().set("step", 10).set("voltage_V", 3.0));
  EXPECT_EQ(qel900cli::renderText(rows), "step  voltage_V\n1     23.95\n10    3\n");
}
