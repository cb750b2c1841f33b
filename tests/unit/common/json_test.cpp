/*
 * Checks the JSON helpers by comparing what goes in with what comes out. Most cases start from
 * parseJson and go on to dumpCompact, jsonWholeNumber or jsonMessageText, so a fault in the parser
 * shows up in several of them at once. Refused text has to end in a JsonSyntaxError whose message
 * stays short and free of the input. The cases share no state and can run in any order.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace telvora {
namespace {

// Collects the keys in the order the object yields them, without sorting, so a comparison with a
// written list fails when members are reordered.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

TEST(Json, KeepsMembersInWrittenOrderAtEveryDepth) {
    const Json j = parseJson(R"({"z":1,"a":{"y":[1,{"q":2,"b":3}],"c":null},"m":"t"})");
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(keysOf(j["a"]), (std::vector<std::string>{"y", "c"}));
    EXPECT_EQ(keysOf(j["a"]["y"][1]), (std::vector<std::string>{"q", "b"}));
    EXPECT_EQ(dumpCompact(j), R"({"z":1,"a":{"y":[1,{"q":2,"b":3}],"c":null},"m":"t"})");
}

TEST(Json, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
    // The second a writes its 3 into the place of the first, ahead of b. The repeated x shows the
    // same rule one level down, where a number gives way to an object.
    const Json j = parseJson(R"({"a":1,"b":2,"a":3,"c":{"x":1,"x":{"deep":true}}})");
    EXPECT_EQ(dumpCompact(j), R"({"a":3,"b":2,"c":{"x":{"deep":true}}})");
}

TEST(Json, RejectsMalformedTextAndIllFormedUtf8) {
    for (const std::string& text :
         {std::string("{"), std::string(""), std::string("{\"a\":}"),
          std::string("{\"a\":\"\xC3\x28\"}"), std::string("[1,]"), std::string("{} trailing")}) {
        EXPECT_THROW(parseJson(text), JsonSyntaxError) << text;
    }
}

TEST(Json, RefusesDeepNestingWithAShortMessage) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_NO_THROW(parseJson(nested(kMaxJsonDepth)));
    // The object counts as a level of its own, so one array fewer fits inside it.
    EXPECT_NO_THROW(parseJson(R"({"a":)" + nested(kMaxJsonDepth - 1) + "}"));
    // An error answer of this shape once overflowed the stack when its message was written out.
    for (const std::string& text :
         {nested(kMaxJsonDepth + 1), R"({"error":{"message":)" + nested(66000) + "}}",
          std::string(200000, '[')}) {
        try {
            // The last text never closes its brackets, so the depth has to be refused while
            // reading, before the missing end is noticed.
            parseJson(text);
            ADD_FAILURE() << "accepted " << text.size() << " bytes";
        } catch (const JsonSyntaxError& e) {
            // The 64 is spelled out here and not taken from kMaxJsonDepth, so a change to the
            // limit has to change this line too.
            EXPECT_EQ(std::string(e.what()), "JSON nested deeper than 64 levels");
        }
    }
}

TEST(Json, ASyntaxErrorNamesThePlaceButNeverQuotesTheText) {
    // The string is never closed, and a message that quoted it would run far past the 60
    // characters allowed below.
    const std::string text = R"({"a":")" + std::string(100000, 'x');
    try {
        parseJson(text);
        FAIL();
    } catch (const JsonSyntaxError& e) {
        EXPECT_LT(std::string(e.what()).size(), 60u) << e.what();
        EXPECT_NE(std::string(e.what()).find("malformed JSON at byte"), std::string::npos);
    }
}

TEST(Json, WholeNumbersAreTruncatedAndHeldWithinRange) {
    constexpr int max = std::numeric_limits<int>::max();
    constexpr int min = std::numeric_limits<int>::min();
    // Fractions are cut toward zero, so -3.9 gives -3 and not -4. Values outside int stop at its
    // nearer end, also where they no longer fit a signed 64-bit integer, as 9223372036854775808
    // does not. Text, null and true give no value, not 0.
    const std::pair<const char*, std::optional<int>> table[] = {
        {"3", 3},
        {"3.9", 3},
        {"-3.9", -3},
        {"2147483647", max},
        {"2147483648", max},
        {"-2147483649", min},
        {"9223372036854775807", max},
        {"9223372036854775808", max},
        {"18446744073709551615", max},
        {"-9223372036854775808", min},
        {"1e20", max},
        {"-1e300", min},
        {"\"3\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& [text, expected] : table)
        EXPECT_EQ(jsonWholeNumber(parseJson(text)), expected) << text;
}

TEST(Json, MessageTextIsShortAndNeverADump) {
    EXPECT_EQ(jsonMessageText(nullptr), "null");
    const Json values = parseJson(R"([null,"Slow down",42,-1.5,true,[1],{"a":1}])");
    const std::optional<std::string> expected[] = {"null", "Slow down",  "42",        "-1.5",
                                                   "true", std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(jsonMessageText(&values[i]), expected[i]) << i;

    // Cut at a character boundary: "é" is two bytes and is never split.
    std::string longText = std::string(199, 'a') + "\xc3\xa9" + std::string(500, 'b');
    const Json text(longText);
    // The é takes bytes 200 and 201. A cut after 200 bytes would split it, so the text ends after
    // the 199 letters and the ellipsis follows.
    EXPECT_EQ(*jsonMessageText(&text), std::string(199, 'a') + "\u2026");
    EXPECT_EQ(shortenedText("short"), "short");
    EXPECT_EQ(shortenedText(std::string(200, 'a')), std::string(200, 'a'));
}

TEST(Json, AppendedMembersKeepTheirOrder) {
    Json j = Json::object();
    // The keys run downwards because an object that sorted its members would pass unnoticed with
    // k0 to k9.
    for (int i = 9; i >= 0; --i)
        appendMember(j, "k" + std::to_string(i), i);
    EXPECT_EQ(dumpCompact(j).substr(0, 19), R"({"k9":9,"k8":8,"k7")");
    EXPECT_EQ(j.size(), 10u);
}

} // namespace
} // namespace telvora
