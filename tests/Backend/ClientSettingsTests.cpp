/*
 * Checks how JSON text decodes into client settings, and when decoding logs a warning. Each row of
 * a table gives an input, the settings expected and whether exactly one line is logged; the log is
 * cleared before each row so that the count belongs to that row alone.
 */
#include <gtest/gtest.h>

#include "BackendTestSupport.hpp"
#include "OrvexCore/DataCollection/OrvexClientSettings.hpp"

using namespace orvex;
using namespace orvex::backendtest;

namespace {
class ClientSettingsTest : public BackendTest {};
}  // namespace

TEST_F(ClientSettingsTest, DecodingAlwaysGivesUsableSettings) {
    using U = UsageReporting;
    // A string in usageReporting beats aggregateMeteringOnly, but a number or null counts as
    // absent: 7 with the flag true gives aggregate. An unknown string, even one wrong only in
    // case, gives none and a warning, while a missing one gives mau. The older-style keys ending
    // in Enabled count only when the main key holds no boolean: a false rawDataCollection stands,
    // the string "true" falls through to dataCollectionEnabled.
    const struct {
        const char* json;
        OrvexClientSettings expected;
        bool warns;
    } cases[] = {
        {"{}", {U::mau, false, false}, false},
        {"null", {U::mau, false, false}, false},
        {"[1,2]", {U::mau, false, false}, false},
        {R"({"usageReporting":"aggregate"})", {U::aggregate, false, false}, false},
        {R"({"usageReporting":"none"})", {U::none, false, false}, false},
        {R"({"usageReporting":"Aggregate"})", {U::none, false, false}, true},
        {R"({"usageReporting":"weekly"})", {U::none, false, false}, true},
        {R"({"usageReporting":"mau","aggregateMeteringOnly":true})", {U::mau, false, false}, false},
        {R"({"aggregateMeteringOnly":true})", {U::aggregate, false, false}, false},
        {R"({"aggregateMeteringOnly":"yes"})", {U::mau, false, false}, false},
        {R"({"usageReporting":7,"aggregateMeteringOnly":true})", {U::aggregate, false, false}, false},
        {R"({"usageReporting":null,"aggregateMeteringOnly":true})", {U::aggregate, false, false}, false},
        {R"({"rawDataCollection":false,"dataCollectionEnabled":true})", {U::mau, false, false}, false},
        {R"({"dataCollectionEnabled":true,"feedbackSheetEnabled":true})", {U::mau, true, true}, false},
        {R"({"rawDataCollection":"true","dataCollectionEnabled":true})", {U::mau, true, false}, false},
        {R"({"rawDataCollection":true,"feedbackSheet":true,"extra":{}})", {U::mau, true, true}, false},
        {R"({"feedbackSheet":null,"feedbackSheetEnabled":1})", {U::mau, false, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        clearLines();
        EXPECT_EQ(json::parse(c.json).get<OrvexClientSettings>(), c.expected);
        // Counts every captured line, so an extra message of another kind fails the row too.
        EXPECT_EQ(lines().size(), c.warns ? 1u : 0u);
    }
    clearLines();
    json::parse(R"({"usageReporting":"weekly"})").get<OrvexClientSettings>();
    EXPECT_EQ(linesWith("Unknown usageReporting 'weekly' — defaulting to .none (send nothing)").size(), 1u);
    // Raw values match by exact case, which is why "Aggregate" in the table is unknown.
    EXPECT_EQ(fromRawValue<UsageReporting>("MAU"), std::nullopt);
    EXPECT_EQ(rawValue(UsageReporting::aggregate), "aggregate");
}
