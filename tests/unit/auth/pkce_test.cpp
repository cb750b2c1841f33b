/*
 * Checks the text-level parts of signing in: random verifiers and their challenge, the subject
 * read from a token, and the encoding of forms and path segments. The functions are called
 * directly with fixed inputs, apart from the random texts, which are checked for shape and for
 * repeats.
 */
#include "auth/pkce.h"
#include "common/url_encoding.h"

#include <gtest/gtest.h>

#include <set>

namespace telvora {
namespace {

// Unpadded base64 carries 6 bits per character, so 43 characters are what 32 bytes need (256 / 6,
// rounded up) and 16 bytes give 22.
TEST(Pkce, RandomTextsAreUrlSafeOfTheRightLengthAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string verifier = pkce::randomUrlSafe();
        EXPECT_EQ(verifier.size(), 43u);
        EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789-_"),
                  std::string::npos);
        seen.insert(verifier);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(pkce::randomUrlSafe(16).size(), 22u);
}

TEST(Pkce, ChallengeMatchesTheExampleOfRfc7636) {
    EXPECT_EQ(pkce::s256Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The bits of FB FF split into 62, 63 and 60, which are "-", "_" and "8" in the URL alphabet;
    // the standard alphabet would give "+" and "/".
    EXPECT_EQ(pkce::_b64url(QByteArray("\xfb\xff", 2)), "-_8");
}

struct SubjectCase {
    const char* token;
    std::optional<std::string> subject;
};

// The first and last parts are mere placeholders here, so the subject is read without looking at
// the header or the signature. Padding and both base64 alphabets are accepted. The backslash in
// "?\?>" keeps the compiler from seeing a trigraph.
TEST(Pkce, ReadsTheSubjectOfATokenAndNothingElse) {
    // {"sub":"user-1"} and variants, encoded without padding.
    const SubjectCase cases[] = {
        {"h.eyJzdWIiOiJ1c2VyLTEifQ.s", "user-1"},
        {"h.eyJzdWIiOiJ1c2VyLTEifQ==.s", "user-1"},     // padded
        {"h.eyJzdWIiOiJ1c2VyLTEifQ", std::nullopt},     // two parts
        {"h.eyJzdWIiOiJ1c2VyLTEifQ.s.x", std::nullopt}, // four parts
        {"h.eyJzdWIiOjQyfQ.s", std::nullopt},           // {"sub":42}
        {"h.eyJzdWIiOiI_Pz4ifQ.s", "?\?>"},             // url alphabet
        {"h.eyJzdWIiOiI/Pz4ifQ.s", "?\?>"},             // standard alphabet
        {"h.eyJzdWIiOiJ-fn4ifQ.s", "~~~"},
        {"h.eyJzdWIiOiLvv78ifQ.s", "\xef\xbf\xbf"},
        {"h.eyJzdWIiOiL_In0.s", std::nullopt}, // {"sub":"\xff"}: not UTF-8
        {"h.bm90IGpzb24.s", std::nullopt},     // "not json"
        {"h.W10.s", std::nullopt},             // []
        {"h.a.s", std::nullopt},               // impossible length
        {"h.e$J9.s", std::nullopt},            // not base64
    };
    for (const auto& c : cases)
        EXPECT_EQ(pkce::jwtSubject(c.token), c.subject) << c.token;
}

TEST(FormEncoding, EncodesLikeAnHtmlFormAndReadsItBack) {
    const FormPairs pairs{{"scope", "openid email inbox:read"}, {"x y", "\xc3\xa9~-._*+&="}};
    const std::string text = formEncode(pairs);
    EXPECT_EQ(text, "scope=openid+email+inbox%3Aread&x+y=%C3%A9~-._%2A%2B%26%3D");
    EXPECT_EQ(formDecode(text), pairs);
    // A name without "=" gets an empty value and an empty pair is dropped, whereas a cut or
    // non-hex escape makes the whole decode fail.
    EXPECT_EQ(formDecode("a&b=&&c=%41"), (FormPairs{{"a", ""}, {"b", ""}, {"c", "A"}}));
    EXPECT_FALSE(formDecode("a=%4"));
    EXPECT_FALSE(formDecode("a=%zz"));
    EXPECT_EQ(encodeUriComponent("a/b c?d!~*'()"), "a%2Fb%20c%3Fd!~*'()");
}

// An escaped slash cannot start a new segment, so the id stays in one piece. Three dots are an
// ordinary name.
TEST(FormEncoding, AFaxIdIsOnePathSegmentOrNone) {
    EXPECT_EQ(pathSegment("fx 1/../x"), "fx%201%2F..%2Fx");
    EXPECT_EQ(pathSegment("..."), "...");
    // Addresses resolve or drop these, escaped or not, so no request could name such a fax.
    for (const char* id : {"", ".", ".."})
        EXPECT_FALSE(pathSegment(id).has_value()) << '"' << id << '"';
}

} // namespace
} // namespace telvora
