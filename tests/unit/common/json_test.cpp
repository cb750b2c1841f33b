#include "common/json.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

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

TEST(Json, AppendedMembersKeepTheirOrder) {
    Json j = Json::object();
    for (int i = 9; i >= 0; --i)
        appendMember(j, "k" + std::to_string(i), i);
    EXPECT_EQ(dumpCompact(j).substr(0, 19), R"({"k9":9,"k8":8,"k7")");
    EXPECT_EQ(j.size(), 10u);
}

} // namespace
} // namespace telvora
