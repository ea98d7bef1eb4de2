/*
 * Pins the exact text that dumpJson, roundToDigits, formatDigits and renderText produce. Each test
 * builds a small value and compares the whole output string, so a change in spacing, key order or
 * number format fails here. The JSON tests cover data a device can return that JSON cannot hold as
 * it is; the report tests cover the plain-text layout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CsvLog.h"
#include "Json.h"
#include "TextReport.h"

using qel900cli::Json;

TEST(Json, EscapesWhatJsonCannotCarryRaw)
{
    Json value = Json::object();
    value["text"] = std::string("a\"b\\c\nd\te\x01", 10);
    EXPECT_EQ(qel900cli::dumpJson(value), R"({"text":"a\"b\\c\nd\te\u0001"})");
}

TEST(Json, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    // An instrument's reply may carry any byte; the JSON must still parse.
    Json value = Json::object();
    // 0xC3 opens a two-byte sequence that never ends, so it is replaced like 0xFF and 0xFE: three
    // bad bytes give three U+FFFD.
    value["reply"] = std::string("ok\xff\xfe\xc3", 5);
    const std::string text = qel900cli::dumpJson(value);
    EXPECT_EQ(text, "{\"reply\":\"ok\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"}");
    EXPECT_NO_THROW(Json::parse(text));
}

TEST(Json, NonFiniteRealsBecomeNull)
{
    Json value = Json::array();
    value.push_back(std::numeric_limits<double>::quiet_NaN());
    value.push_back(std::numeric_limits<double>::infinity());
    value.push_back(1.5);
    EXPECT_EQ(qel900cli::dumpJson(value), "[null,null,1.5]");
}

TEST(Json, ObjectsKeepInsertionOrderAndReplaceInPlace)
{
    Json value = Json::object();
    value["b"] = 1;
    value["a"] = 2;
    value["b"] = 3;
    EXPECT_EQ(qel900cli::dumpJson(value), R"({"b":3,"a":2})");
}

TEST(Json, RoundingKeepsTheSignificantDigitsAsked)
{
    EXPECT_EQ(qel900cli::roundToDigits(15.070637399999999, 6), 15.0706);
    EXPECT_EQ(qel900cli::roundToDigits(15.070637399999999, 9), 15.0706374);
    EXPECT_TRUE(std::isnan(qel900cli::roundToDigits(NAN, 6)));
    EXPECT_EQ(qel900cli::formatDigits(15.070637399999999, 6), "15.0706");
    // Leading zeros are not significant digits, so six digits reach the ninth decimal.
    EXPECT_EQ(qel900cli::formatDigits(0.000123456789, 6), "0.000123457");
}

TEST(TextReport, AlignsTheScalarsOfAnObject)
{
    Json value = Json::object();
    value["voltage_V"] = 12.5;
    value["input"] = "on";
    EXPECT_EQ(qel900cli::renderText(value), "voltage_V  12.5\ninput      on\n");
}

TEST(TextReport, RendersAnArrayOfObjectsAsATable)
{
    Json rows = Json::array();
    rows.push_back(Json{{"step", 1}, {"voltage_V", 23.95}});
    rows.push_back(Json{{"step", 10}, {"voltage_V", 3.0}});
    EXPECT_EQ(qel900cli::renderText(rows), "step  voltage_V\n1     23.95\n10    3\n");
}

TEST(TextReport, LeavesOutEmptyGroupsAndDecimalStatuses)
{
    Json value = Json::object();
    value["status"] = -1073807339;
    value["status_name"] = "VI_ERROR_TMO";
    value["instrument_errors"] = Json::array();
    // The omitted keys do not widen the column: instrument_errors is longer than status_name, yet
    // only two spaces follow.
    EXPECT_EQ(qel900cli::renderText(value), "status_name  VI_ERROR_TMO\n");
}
