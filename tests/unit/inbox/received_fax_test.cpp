/*
 * Feeds literal JSON texts through parseJson and ReceivedFax::fromJson and checks which odd
 * members are tolerated, which make the record fail with FaxFormatError, and when the result is
 * printable. The last test turns to FaxRef, whose equality, hash and text form are checked on
 * hand-built values.
 */
#include "inbox/received_fax.h"

#include "common/iso8601.h"

#include <gtest/gtest.h>

#include <limits>

namespace telvora {
namespace {

ReceivedFax parse(const std::string& text) {
    return ReceivedFax::fromJson(parseJson(text));
}

TEST(ReceivedFax, ReadsMembersLeniently) {
    const ReceivedFax f = parse(
        R"({"id":"fx1","status":"received","receivedAt":"2026-03-05T10:00:00+02:00","pageCount":3.9,)"
        R"("s3Key":"k","userId":"u","fromNumber":"+15550100"})");
    EXPECT_EQ(f.id, "fx1");
    // Ten o'clock at offset +02:00 is 08:00 UTC, so the offset has to be applied.
    EXPECT_EQ(f.receivedAt, fromUtc(2026, 3, 5, 8));
    // The fraction is cut off: 3.9 gives 3, not 4.
    EXPECT_EQ(f.pageCount, 3);
    EXPECT_TRUE(f.stored);
    EXPECT_TRUE(f.isPrintable());
    EXPECT_EQ(f.userId, "u");
    EXPECT_EQ(f.fromNumber, "+15550100");

    const ReceivedFax loose = parse(
        R"({"id":"fx2","status":null,"receivedAt":"not a date","pageCount":"3","s3Key":"","userId":5,"fromNumber":[]})");
    EXPECT_EQ(loose.status, "");
    EXPECT_FALSE(loose.receivedAt);
    // The text "3" is not converted; it reads as no page count.
    EXPECT_FALSE(loose.pageCount);
    EXPECT_FALSE(loose.stored);
    EXPECT_FALSE(loose.userId);
    EXPECT_FALSE(loose.fromNumber);
    EXPECT_FALSE(loose.isPrintable());
}

TEST(ReceivedFax, OutOfRangeNumbersAndTimesAreHeldWithinRange) {
    const ReceivedFax f = parse(
        R"({"id":"a","pageCount":18446744073709551615,"receivedAt":"9999-12-31T23:30:00-05:00"})");
    EXPECT_EQ(f.pageCount, std::numeric_limits<int>::max());
    // 23:30 at -05:00 is 04:30 UTC on the next day, in year 10000, so the time is held at the
    // latest one.
    EXPECT_EQ(f.receivedAt, kLatestIsoTime);
}

TEST(ReceivedFax, PrintableOnlyWhenStoredAndFinished) {
    const std::pair<const char*, bool> table[] = {
        {R"({"id":"a","status":"received","s3Key":"k"})", true},
        {R"({"id":"a","status":"read","s3Key":"k"})", true},
        {R"({"id":"a","status":"Read","s3Key":"k"})", false},
        {R"({"id":"a","status":"receiving","s3Key":"k"})", false},
        {R"({"id":"a","status":"received"})", false},
        {R"({"id":"a","status":null,"s3Key":"k"})", false},
        {R"({"id":"a","status":"received","s3Key":7})", false},
    };
    for (const auto& [text, printable] : table)
        EXPECT_EQ(parse(text).isPrintable(), printable) << text;
}

TEST(ReceivedFax, RejectsRecordsWithoutATextIdOrWithWrongTypes) {
    // A null status passes in the lenient test above, but a number there throws, and so does a
    // number as receivedAt.
    for (const char* text : {R"({})", R"({"id":5})", R"({"id":null})", R"([])",
                             R"({"id":"a","status":3})", R"({"id":"a","receivedAt":17})"})
        EXPECT_THROW(parse(text), FaxFormatError) << text;
}

TEST(ReceivedFax, AnIdThatWouldAddressSomethingElseMakesTheRecordMalformed) {
    for (const char* id : {"", ".", "..", "unread", "numbers"}) {
        try {
            parse(std::string(R"({"id":")") + id + R"("})");
            ADD_FAILURE() << "accepted \"" << id << '"';
        } catch (const FaxFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + id + "\" names no single fax"),
                      std::string::npos)
                << e.what();
        }
    }
    // Only whole, exact matches are refused: another case, a suffix or an added dot makes an
    // ordinary id.
    for (const char* id : {"...", ".a", "a.b", "Unread", "numbers2", "a/..", " "})
        EXPECT_EQ(parse(std::string(R"({"id":")") + id + R"("})").id, id);
}

TEST(FaxRef, EqualityHashAndText) {
    const FaxRef a{"k1", "fx"};
    EXPECT_EQ(a, (FaxRef{"k1", "fx"}));
    EXPECT_NE(a, (FaxRef{"k2", "fx"}));
    EXPECT_EQ(std::hash<FaxRef>{}(a), std::hash<FaxRef>{}(FaxRef{"k1", "fx"}));
    // The text form shows the id and leaves the key out.
    EXPECT_EQ(a.toString(), "FaxRef(fx)");
}

} // namespace
} // namespace telvora
