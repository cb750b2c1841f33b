/*
 * Checks the byte form of values, calls and results in both directions. Encoding and decoding must
 * give back an equal value, the golden messages must match byte for byte, and bytes that break a
 * rule of the format must be refused. A value or call that cannot be read decodes to nothing,
 * while a result that cannot be read becomes an error result, so a caller with an answer in hand
 * has a result to act on.
 */
#include "engine/method_codec.h"
#include "unit/engine/codec_golden.h"

#include <gtest/gtest.h>

#include <limits>

namespace telvora::engine::codec {
namespace {

Bytes bytesOf(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values)
        b.push_back(std::uint8_t(v));
    return b;
}

std::optional<Value> decode(const Bytes& b) {
    return decodeValue(b.data(), b.size());
}

TEST(MethodCodec, ValuesSurviveTheirEncoding) {
    // The last map is written with title ahead of the empty key. The decoder refuses keys that are
    // not ascending, so the round trip also shows that they are in order by the time they are
    // encoded.
    const std::vector<Value> values = {
        {},
        true,
        false,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        -0.25,
        std::numeric_limits<double>::infinity(),
        "",
        "Sign in again \xE2\x80\x94 \xF0\x9F\x93\xA0",
        Value::List{},
        Value::List{1, "a", Value::List{nullptr}},
        Value::Map{{"title", "T"}, {"", Value::Map{{"n", 2}}}, {"list", Value::List{1.5}}},
    };
    for (const Value& value : values) {
        const Bytes bytes = encodeValue(value);
        EXPECT_EQ(decode(bytes), value) << "encoded size " << bytes.size();
    }
    // An integer stays an integer, not a double of the same number.
    EXPECT_EQ(decode(encodeValue(2))->toInt(), 2);
    EXPECT_FALSE(decode(encodeValue(2))->toDouble());
}

TEST(MethodCodec, CallsAndAnswersHaveTheirExactWireForm) {
    for (const auto& c : golden::calls()) {
        EXPECT_EQ(encodeMethodCall(c.call), c.bytes) << c.name;
        EXPECT_EQ(decodeMethodCall(c.bytes.data(), c.bytes.size()), c.call) << c.name;
    }

    const Bytes error = golden::errorAnswerBytes();
    EXPECT_EQ(encodeResult(MethodResult::error("E", "bad", 7)), error);
    EXPECT_EQ(decodeResult(error.data(), error.size()), MethodResult::error("E", "bad", 7));
    const Bytes success = encodeResult(MethodResult::success());
    // The first byte 0 stands for success, the second is the tag of a null value.
    EXPECT_EQ(success, bytesOf({0, 0}));
    EXPECT_EQ(decodeResult(success.data(), success.size()), MethodResult::success());
    // Not implemented has no bytes at all, which is why an answer of length zero, even with a null
    // pointer, decodes to it below.
    EXPECT_TRUE(encodeResult(MethodResult::notImplemented()).empty());
    EXPECT_EQ(decodeResult(nullptr, 0).kind, MethodResult::Kind::notImplemented);
}

TEST(MethodCodec, BytesThatAreNotOneWellFormedValueAreRefused) {
    Bytes deep;
    // Runs maxDepth + 2 times and opens a list of one member each time: tag 6, then the count 1 in
    // four bytes, lowest first. The 0 after the loop is a null in the innermost list, so the depth
    // is the one thing wrong.
    for (int i = 0; i <= maxDepth + 1; ++i)
        deep.insert(deep.end(), {6, 1, 0, 0, 0});
    deep.push_back(0);

    // Lengths and counts are checked against the bytes that are left: a text claims 9 bytes and
    // has one, a list claims 0xFFFFFFFF members and has one byte. In the sequence cut short the
    // length of 2 is right, but 0xE2 opens a character of three bytes.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"unknown tag", bytesOf({8})},
        {"integer cut short", bytesOf({3, 1, 2})},
        {"text longer than the bytes", bytesOf({5, 9, 0, 0, 0, 'a'})},
        {"trailing byte", bytesOf({0, 0})},
        {"invalid UTF-8", bytesOf({5, 1, 0, 0, 0, 0xFF})},
        {"overlong UTF-8", bytesOf({5, 2, 0, 0, 0, 0xC0, 0xAF})},
        {"UTF-8 surrogate", bytesOf({5, 3, 0, 0, 0, 0xED, 0xA0, 0x80})},
        {"UTF-8 sequence cut short", bytesOf({5, 2, 0, 0, 0, 0xE2, 0x80})},
        {"list count beyond the bytes", bytesOf({6, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
        {"map keys out of order",
         golden::cat({{7, 2, 0, 0, 0}, golden::text("b"), {0}, golden::text("a"), {0}})},
        {"map key twice",
         golden::cat({{7, 2, 0, 0, 0}, golden::text("a"), {0}, golden::text("a"), {0}})},
        {"nested too deep", deep},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decode(c.bytes)) << c.name;

    EXPECT_FALSE(decodeMethodCall(nullptr, 0));
    const Bytes junk = bytesOf({7});
    EXPECT_EQ(decodeResult(junk.data(), junk.size()).errorCode, "malformed");
    // The mark of an error, then a text of length 1 with no byte after it.
    const Bytes cut = bytesOf({1, 1, 0, 0, 0});
    EXPECT_EQ(decodeResult(cut.data(), cut.size()).errorCode, "malformed");
}

TEST(MethodCodec, MapMembersAreFoundByKey) {
    const Value v = Value::Map{{"title", "T"}};
    ASSERT_TRUE(v["title"].text());
    EXPECT_EQ(*v["title"].text(), "T");
    EXPECT_TRUE(v["body"].isNull());
    // Looking up a key in a value that is not a map gives null, just as a missing key does.
    EXPECT_TRUE(Value("x")["title"].isNull());
}

} // namespace
} // namespace telvora::engine::codec
