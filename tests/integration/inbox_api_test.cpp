/*
 * Checks how HttpInboxApi turns the service's answers into values or exceptions, over real local
 * HTTP against the cloud simulator. A call takes its token from SimTokens, passes through a client
 * that sets the User-Agent, and reaches the simulator, which records the request and answers from
 * its own faxes or from a fault injected for that path. Tests therefore look at both ends: what
 * the call returned or threw, and which requests, headers and refreshes it caused. Two tables run
 * one test body over many answers.
 */
#include "api/inbox_api.h"
#include "api/qt_http_client.h"
#include "api/user_agent_client.h"
#include "cloud_simulator.h"
#include "common/timeout_error.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <memory>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::await;

constexpr char kUserAgent[] = "Telvora-Desktop/1.0.1 (Linux 6.1.0)";

// Hands out the simulator's tokens; a refresh asks the simulator for a new grant, or hands out a
// token the service does not know when the test wants the refresh to be useless.
sim::FaxSpec fax(std::string id) {
    // The other fields keep the defaults of FaxSpec, so a test sets just those it checks.
    sim::FaxSpec spec;
    spec.id = std::move(id);
    return spec;
}

// The token is fetched once, at construction, and handed out until forceRefresh() replaces it. It
// does not notice when the simulator expires it, so the inbox client has to learn that from a 401.
class SimTokens final : public TokenSource {
public:
    explicit SimTokens(sim::CloudSimulator& cloud) : cloud_(cloud) {
        token_ = cloud_.grantTokens().accessToken;
    }
    // QCoro 0.8 moves from an lvalue given to co_return, so members are returned as copies.
    QCoro::Task<std::string> accessToken() override { co_return std::string(token_); }
    QCoro::Task<std::string> forceRefresh() override {
        ++refreshes;
        token_ = refreshUseless ? "not-a-token" : cloud_.grantTokens().accessToken;
        co_return std::string(token_);
    }
    int refreshes = 0;
    bool refreshUseless = false;

private:
    // Held by reference, so the simulator must outlive this object. The fixture declares cloud
    // before tokens and therefore destroys it after them.
    sim::CloudSimulator& cloud_;
    std::string token_;
};

class InboxApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cloud.start());
        tokens = std::make_shared<SimTokens>(cloud);
        api = makeApi(InboxApiConfig{cloud.baseUrl()});
    }

    // Gives a test an API object with other time or size limits over the same client and tokens,
    // so the refresh count carries on.
    std::shared_ptr<HttpInboxApi> makeApi(InboxApiConfig config) {
        return std::make_shared<HttpInboxApi>(std::move(config), client, tokens);
    }

    // Builds an answer that replaces the simulator's own for one request. Because times is 1, a
    // retry or a later call on the same path gets the real answer again.
    sim::Fault answer(int status, std::string body, QByteArray contentType = "application/json") {
        sim::Fault fault;
        fault.status = status;
        fault.body = QByteArray::fromStdString(body);
        fault.contentType = std::move(contentType);
        fault.times = 1;
        return fault;
    }

    sim::CloudSimulator cloud;
    std::shared_ptr<UserAgentClient> client =
        std::make_shared<UserAgentClient>(std::make_unique<QtHttpClient>(), kUserAgent);
    std::shared_ptr<SimTokens> tokens;
    std::shared_ptr<HttpInboxApi> api;
};

// Walks through the five kinds of request once each, in a fixed order: listing, unread count,
// numbers, detail and download. The total of 5 requests also shows that nothing was repeated.
TEST_F(InboxApiTest, ReadsTheInboxWithBearerTokenAndUserAgent) {
    sim::FaxSpec older = fax("older");
    older.receivedAt = "2026-03-05T10:00:00+02:00";
    older.pageCount = 2;
    cloud.addFax(older);
    sim::FaxSpec newer = fax("newer");
    newer.fromNumber = "+15550001111";
    cloud.addFax(newer);
    cloud.markRead("older");
    cloud.setAccount("user-1", "  desk@example.com \n", {"+15551110000", "+15552220000"});

    const auto faxes = await(api->list(50), 10s);
    ASSERT_EQ(faxes.size(), 2u);
    EXPECT_EQ(faxes[0].id, "newer");
    EXPECT_EQ(faxes[0].fromNumber, "+15550001111");
    EXPECT_TRUE(faxes[0].isPrintable());
    EXPECT_EQ(faxes[1].status, "read");
    // 10:00 at an offset of +02:00 is 08:00 UTC, so the offset has to be applied and not dropped.
    EXPECT_EQ(faxes[1].receivedAt, fromUtc(2026, 3, 5, 8));
    EXPECT_EQ(faxes[1].userId, "user-1");

    EXPECT_EQ(await(api->unreadCount(), 10s), 1);
    const ReceivingInfo info = await(api->receivingInfo(), 10s);
    EXPECT_EQ(info.numbers, (std::vector<std::string>{"+15551110000", "+15552220000"}));
    EXPECT_EQ(info.email, "desk@example.com");

    const auto detail = await(api->detail("older"), 10s);
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(detail->fax.pageCount, 2);
    ASSERT_TRUE(detail->downloadUrl.has_value());
    const QByteArray pdf = await(api->fetchPdf(*detail->downloadUrl), 10s);
    EXPECT_TRUE(pdf.startsWith("%PDF-"));

    EXPECT_EQ(tokens->refreshes, 0);
    ASSERT_EQ(cloud.requests().size(), 5u);
    EXPECT_EQ(cloud.requests()[0].query, "limit=50");
    // The token goes to the service's own paths under /v1/. The download address is fetched
    // without it, though it lies on the same host.
    for (const auto& request : cloud.requests()) {
        EXPECT_EQ(request.header("user-agent"), kUserAgent) << request.path;
        if (request.path.starts_with("/v1/"))
            EXPECT_TRUE(request.header("authorization")->starts_with("Bearer ")) << request.path;
        else
            EXPECT_FALSE(request.header("authorization")) << request.path;
    }
}

// Unencoded, the slash would split the id into two path segments and the question mark would start
// a query. Encoded, they become %2F and %3F, and the space becomes %20.
TEST_F(InboxApiTest, DetailEncodesTheIdAsOneSegmentAndTreats404AsUnknown) {
    cloud.addFax(fax("a/b c?d"));
    const auto detail = await(api->detail("a/b c?d"), 10s);
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(detail->fax.id, "a/b c?d");
    EXPECT_EQ(cloud.requests().back().path, "/v1/inbox/a%2Fb%20c%3Fd");

    // Dots are no dot segment unless they stand alone, which ids never do.
    cloud.addFax(fax("..."));
    ASSERT_TRUE(await(api->detail("..."), 10s).has_value());
    EXPECT_EQ(cloud.requests().back().path, "/v1/inbox/...");

    // The 404's body is never looked at, so even one in a broken character set is fine.
    cloud.injectFault("/v1/inbox/gone", answer(404, "\xff\xfe", "application/json"));
    // A 404 on a detail request means that the fax is gone, which is an empty result and no
    // exception.
    EXPECT_FALSE(await(api->detail("gone"), 10s).has_value());
}

TEST_F(InboxApiTest, AnIdThatWouldReachAnotherAddressIsRefused) {
    // Such ids once reached the listing, "/v1" or the fixed endpoints and marked the fax gone.
    const std::size_t before = cloud.requests().size();
    for (const char* id : {"", ".", "..", "unread", "numbers"}) {
        try {
            await(api->detail(id), 10s);
            ADD_FAILURE() << "accepted \"" << id << '"';
        } catch (const ApiException& e) {
            EXPECT_EQ(e.message(), "Malformed fax id");
        }
    }
    // An unchanged number of requests proves that the ids were refused before anything was sent.
    EXPECT_EQ(cloud.requests().size(), before);

    // One such id makes the whole listing fail instead of being skipped like an entry that is no
    // object.
    cloud.addFax(fax(".."));
    try {
        await(api->list(50), 10s);
        FAIL() << "a listing with such an id was accepted";
    } catch (const FaxFormatError& e) {
        EXPECT_STREQ(e.what(), "fax record whose id \"..\" names no single fax");
    }
}

struct ErrorCase {
    const char* name;
    int status;
    const char* body;
    const char* contentType;
    bool signInRequired;
    const char* message;
};

class InboxErrorTest : public InboxApiTest, public ::testing::WithParamInterface<ErrorCase> {};

// Which handler runs is part of the check: each one first compares signInRequired with the kind of
// exception it caught, then the message with the expected text.
TEST_P(InboxErrorTest, TurnsErrorAnswersIntoTheRightFailureAndMessage) {
    const ErrorCase& c = GetParam();
    cloud.injectFault("/v1/inbox", answer(c.status, c.body, c.contentType));
    try {
        await(api->list(50), 10s);
        FAIL() << "no failure";
    } catch (const SignInRequired& e) {
        EXPECT_TRUE(c.signInRequired);
        EXPECT_EQ(e.message(), c.message);
    } catch (const ApiException& e) {
        EXPECT_FALSE(c.signInRequired);
        EXPECT_EQ(e.message(), c.message);
    }
}

// The message comes from error itself if it is text, or from its message field, where 42 is
// written as "42" and a missing one as "null"; otherwise the status stands in. A 403 ends the
// session just for the token_revoked code or the exact sentence, so "Access" with a capital stays
// an ordinary error. Byte E9 is read as é under Latin-1, the default for text/plain, while JSON
// defaults to UTF-8, where é is C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Table, InboxErrorTest,
    ::testing::Values(
        ErrorCase{"NotFoundWithoutError", 404, "{}", "application/json", false,
                  "Telvora API error 404"},
        ErrorCase{"ErrorText", 400, R"({"error":"limit is too big"})", "application/json", false,
                  "limit is too big"},
        ErrorCase{"ErrorObjectMessage", 429, R"({"error":{"message":"Slow down"}})",
                  "application/json", false, "Slow down"},
        ErrorCase{"ErrorObjectWithoutMessage", 429, R"({"error":{"code":"rate"}})",
                  "application/json", false, "null"},
        ErrorCase{"NumericMessage", 500, R"({"error":{"message":42}})", "application/json", false,
                  "42"},
        ErrorCase{"ListMessageIsNeverWrittenOut", 500, R"({"error":{"message":[[1],{"a":2}]}})",
                  "application/json", false, "Telvora API error 500"},
        ErrorCase{"NoContentIsNoSuccess", 204, "", "", false, "Telvora API error 204"},
        ErrorCase{"RedirectIsNotFollowed", 302, "", "", false, "Telvora API error 302"},
        ErrorCase{"HtmlPage", 502, "<html>Bad gateway</html>", "text/html", false,
                  "Telvora API error 502"},
        ErrorCase{"ForbiddenOtherwise", 403, R"({"error":"Number blocked"})", "application/json",
                  false, "Number blocked"},
        ErrorCase{"RevokedByCode", 403, R"({"code":"token_revoked"})", "application/json", true,
                  "Your Telvora sign-in was ended. Sign in again."},
        ErrorCase{"RevokedByText", 403, R"({"error":"Your access to Telvora was revoked."})",
                  "application/json", true, "Your Telvora sign-in was ended. Sign in again."},
        ErrorCase{"RevokedTextIsCaseSensitive", 403, R"({"error":"Access to Telvora was revoked"})",
                  "application/json", false, "Access to Telvora was revoked"},
        ErrorCase{"Latin1WithoutCharset", 400, "{\"error\":\"Num\xe9ro refus\xe9\"}", "text/plain",
                  false, "Numéro refusé"},
        ErrorCase{"Latin1Named", 400, "{\"error\":\"Num\xe9ro refus\xe9\"}",
                  "application/json; charset=ISO-8859-1", false, "Numéro refusé"},
        ErrorCase{"JsonIsUtf8WithoutCharset", 400, "{\"error\":\"Num\xc3\xa9ro\"}",
                  "application/json", false, "Numéro"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InboxApiTest, AHostileErrorAnswerGivesAShortMessageAndNoCrash) {
    // Tens of thousands of levels once overflowed the stack while the message was written.
    const std::string deep = std::string(66000, '[') + std::string(66000, ']');
    // The nested list sits where the message text belongs. It must be passed over without being
    // written out, which leaves the status as the message.
    cloud.injectFault("/v1/inbox/unread", answer(500, R"({"error":{"message":)" + deep + "}}"));
    try {
        await(api->unreadCount(), 10s);
        FAIL() << "no failure";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.message(), "Telvora API error 500");
    }

    const std::string longText(100000, 'x');
    cloud.injectFault("/v1/inbox/unread", answer(400, R"({"error":")" + longText + R"("})"));
    try {
        await(api->unreadCount(), 10s);
        FAIL() << "no failure";
    } catch (const ApiException& e) {
        // The 100000 characters of the service's text shrink to 203 bytes at most.
        EXPECT_EQ(e.message(), shortenedText(longText));
        EXPECT_LE(e.message().size(), 203u);
    }
}

// The first listing takes two requests: a 401, then the repeat with the new token. In the second
// half the new token is refused as well, and the client stops after that one repeat instead of
// refreshing in a loop.
TEST_F(InboxApiTest, RetriesOnceAfter401WithARefreshedToken) {
    cloud.expireAccessTokens();
    cloud.addFax(fax("f1"));
    EXPECT_EQ(await(api->list(50), 10s).size(), 1u);
    EXPECT_EQ(tokens->refreshes, 1);
    EXPECT_EQ(cloud.count("/v1/inbox"), 2);

    cloud.expireAccessTokens();
    tokens->refreshUseless = true;
    try {
        await(api->unreadCount(), 10s);
        FAIL() << "a second 401 must end the session";
    } catch (const SignInRequired& e) {
        EXPECT_STREQ(e.what(), "Your Telvora sign-in expired. Sign in again.");
    }
    EXPECT_EQ(tokens->refreshes, 2);
    EXPECT_EQ(cloud.count("/v1/inbox/unread"), 2);
}

// A revoked grant is reported straight away, without the refresh that a 401 sets off.
TEST_F(InboxApiTest, ARevokedGrantEndsTheSession) {
    cloud.revokeGrants();
    EXPECT_THROW(await(api->receivingInfo(), 10s), SignInRequired);
    EXPECT_EQ(tokens->refreshes, 0);
}

// Both time limits are lowered, as JSON calls and downloads have one each. The 2 s given to await
// is shorter than the 3 s delay, so the exception must come from the client's own limit.
TEST_F(InboxApiTest, ASlowAnswerFailsWithATimeOutOfItsOwn) {
    api = makeApi(InboxApiConfig{cloud.baseUrl(), 150ms, 150ms});
    sim::Fault slow;
    slow.delay = 3s;
    cloud.injectFault("/v1/inbox/unread", slow);
    EXPECT_THROW(await(api->unreadCount(), 2s), TimeoutError);

    cloud.addFax(fax("slow"));
    // "/download/" has 10 characters, so the substr drops the base address and that prefix, and
    // the fault lands on the path the download will ask for.
    cloud.injectFault(
        "/download/" + cloud.downloadUrlOf("slow").substr(cloud.baseUrl().size() + 10), slow);
    EXPECT_THROW(await(api->fetchPdf(cloud.downloadUrlOf("slow")), 2s), TimeoutError);
}

TEST_F(InboxApiTest, AnAnswerPastItsLimitIsCutOffWhileItArrives) {
    // Past the limit for JSON: the body is refused whether its size is announced or not.
    cloud.injectFault("/v1/inbox",
                      answer(200, R"({"data":[)" + std::string(5 * 1024 * 1024, ' ') + "]}"));
    // Spaces are valid JSON whitespace, so it is the 5 MiB of size that fails this listing and not
    // its syntax.
    EXPECT_THROW(await(api->list(50), 10s), ResponseTooLargeError);
    // The body stops after 10 bytes, so a refusal here has to rest on the announced 64 MiB.
    sim::Fault announced = answer(200, std::string(64 * 1024 * 1024, ' '));
    announced.cutAfter = 10; // only the announcement comes
    cloud.injectFault("/v1/inbox", announced);
    EXPECT_THROW(await(api->list(50), 10s), ResponseTooLargeError);

    // A PDF has a limit of its own.
    api = makeApi(InboxApiConfig{cloud.baseUrl(), 30s, 120s, 4096});
    // 5 bytes of magic and 4091 of filler make 4096, exactly the limit, which is accepted. One
    // byte more is refused.
    const std::string pdf = "%PDF-" + std::string(4091, 'x');
    cloud.injectFault("/files/doc", answer(200, pdf, "application/pdf"));
    EXPECT_EQ(await(api->fetchPdf(cloud.baseUrl() + "/files/doc"), 10s).size(), 4096);
    cloud.injectFault("/files/doc", answer(200, pdf + "x", "application/pdf"));
    try {
        await(api->fetchPdf(cloud.baseUrl() + "/files/doc"), 10s);
        FAIL() << "no failure";
    } catch (const ResponseTooLargeError& e) {
        EXPECT_STREQ(e.what(), "the answer from 127.0.0.1 is larger than 4096 bytes");
    }
}

TEST_F(InboxApiTest, BrokenAnswersFailWithoutCrashingOrHanging) {
    // The fault is cleared after each call, so that one case cannot answer for the next.
    // SCOPED_TRACE names the body in a failure, since the cases share the same EXPECT_THROW.
    auto expectFailure = [&](sim::Fault fault, auto call) {
        SCOPED_TRACE(fault.body.toStdString() + " " + fault.contentType.toStdString());
        cloud.injectFault("/v1/inbox", fault);
        EXPECT_THROW(await(call(), 10s), std::exception);
        cloud.clearFaults();
    };
    auto list = [&] { return api->list(50); };

    // In turn: data that is no list, an id that is a number, a record without an id, and a byte
    // that is not valid UTF-8.
    expectFailure(answer(200, R"({"data":"oops"})"), list);
    expectFailure(answer(200, R"({"data":[{"id":7}]})"), list);
    expectFailure(answer(200, R"({"data":[{"status":"received"}]})"), list);
    expectFailure(answer(200, "{\"data\":[{\"id\":\"\xff\"}]}", "application/json"), list);

    sim::Fault dropped;
    dropped.drop = true;
    expectFailure(dropped, list);

    cloud.addFax(fax("f1"));
    sim::Fault cut;
    cut.cutAfter = 10;
    expectFailure(cut, list);
}

// Oddities that leave a usable answer are tolerated, in contrast to a record without a proper id,
// which fails the listing.
TEST_F(InboxApiTest, ReadsAnswersLeniently) {
    cloud.injectFault(
        "/v1/inbox",
        answer(
            200,
            R"({"data":[3,"x",{"id":"a","status":null,"s3Key":"k"},{"id":"b","pageCount":3.9}]})"));
    // The entries 3 and "x" are no objects and are skipped, which leaves two faxes. A null status
    // reads as empty, and the s3Key alone does not make that fax printable. 3.9 pages are cut to
    // 3, not rounded.
    const auto faxes = await(api->list(50), 10s);
    ASSERT_EQ(faxes.size(), 2u);
    EXPECT_EQ(faxes[0].status, "");
    EXPECT_FALSE(faxes[0].isPrintable());
    EXPECT_EQ(faxes[1].pageCount, 3);

    cloud.injectFault("/v1/inbox", answer(200, "this is no JSON"));
    EXPECT_TRUE(await(api->list(50), 10s).empty());

    // The count has to be a number: the text "3" gives 0, just as a missing count does.
    cloud.injectFault("/v1/inbox/unread", answer(200, R"({"data":{"unread":"3"}})"));
    EXPECT_EQ(await(api->unreadCount(), 10s), 0);
    cloud.injectFault("/v1/inbox/unread", answer(200, R"({})"));
    EXPECT_EQ(await(api->unreadCount(), 10s), 0);

    cloud.injectFault(
        "/v1/inbox/numbers",
        answer(
            200,
            R"({"data":[{"number":"+1"},{"number":""},{"number":5},"+2"],"account":{"email":"   "}})"));
    // Of the four entries just "+1" is kept. The empty number, the numeric 5 and the bare text
    // "+2" are dropped, and an email of blanks counts as none.
    const ReceivingInfo info = await(api->receivingInfo(), 10s);
    EXPECT_EQ(info.numbers, std::vector<std::string>{"+1"});
    EXPECT_FALSE(info.email.has_value());

    // A detail has no sensible empty form, so a list in place of the record is an error here.
    cloud.injectFault("/v1/inbox/x", answer(200, R"({"data":[]})"));
    try {
        await(api->detail("x"), 10s);
        FAIL();
    } catch (const ApiException& e) {
        EXPECT_STREQ(e.what(), "Malformed fax detail");
    }
}

struct PdfCase {
    const char* name;
    int status;
    const char* body;
    const char* failure; // nullptr: the body comes back unchanged
};

class FetchPdfTest : public InboxApiTest, public ::testing::WithParamInterface<PdfCase> {};

// The content type is not application/pdf on purpose: the status and the first bytes decide. The
// check on the last request holds for failed downloads as well, so no case sends the token along.
TEST_P(FetchPdfTest, AcceptsOnlyAPdfAnsweredWith200) {
    const PdfCase& c = GetParam();
    sim::Fault fault = answer(c.status, c.body, "application/octet-stream");
    cloud.injectFault("/files/doc", fault);
    const std::string url = cloud.baseUrl() + "/files/doc";
    if (!c.failure) {
        EXPECT_EQ(await(api->fetchPdf(url), 10s), QByteArray(c.body));
    } else {
        try {
            await(api->fetchPdf(url), 10s);
            FAIL() << "no failure";
        } catch (const ApiException& e) {
            EXPECT_STREQ(e.what(), c.failure);
        }
    }
    EXPECT_FALSE(cloud.requests().back().header("authorization"));
}

// Five bytes of magic are enough and four are not. The status is looked at before the body, so a
// 403 fails even with PDF content, and a 401 is reported as a failed download.
INSTANTIATE_TEST_SUITE_P(
    Table, FetchPdfTest,
    ::testing::Values(PdfCase{"ExactlyTheMagic", 200, "%PDF-", nullptr},
                      PdfCase{"FourBytes", 200, "%PDF", "Downloaded file is not a PDF"},
                      PdfCase{"HtmlPage", 200, "<html><body>Sign in</body></html>",
                              "Downloaded file is not a PDF"},
                      PdfCase{"Forbidden", 403, "%PDF-1.4", "Download failed (403)"},
                      PdfCase{"Unauthorized", 401, "", "Download failed (401)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The list covers other schemes, a path without a host, an address with an empty host and plain
// text. The address in a redirect has to pass too, since it comes from the server and not from the
// caller.
TEST_F(InboxApiTest, FetchPdfFollowsOnlyWebAddresses) {
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x.pdf", "/v1/inbox/x", "http://",
                            "not an address"})
        EXPECT_THROW(await(api->fetchPdf(url), 10s), MalformedUrlError) << url;

    // A redirect to the real file is followed; one to a local file is not.
    cloud.addFax(fax("f1"));
    sim::Fault toPdf = answer(302, "", "");
    toPdf.headers = {{"Location", QByteArray::fromStdString(cloud.downloadUrlOf("f1"))}};
    cloud.injectFault("/files/moved", toPdf);
    EXPECT_TRUE(await(api->fetchPdf(cloud.baseUrl() + "/files/moved"), 10s).startsWith("%PDF-"));

    sim::Fault toFile = answer(302, "", "");
    toFile.headers = {{"Location", "file:///etc/passwd"}};
    cloud.injectFault("/files/moved", toFile);
    EXPECT_THROW(await(api->fetchPdf(cloud.baseUrl() + "/files/moved"), 10s), std::exception);
}

// The request is already waiting when the timer closes the client after 100 ms. It must fail at
// that point, well before its 5 s delay is over, and a call made afterwards fails with the same
// exception.
TEST_F(InboxApiTest, ClosingTheClientEndsRequestsAndRefusesNewOnes) {
    sim::Fault slow;
    slow.delay = 5s;
    cloud.injectFault("/v1/inbox/unread", slow);
    auto pending = api->unreadCount();
    QTimer::singleShot(100ms, [this] { client->close(); });
    EXPECT_THROW(await(std::move(pending), 3s), ClientClosedError);
    EXPECT_THROW(await(api->list(5), 3s), ClientClosedError);
}

TEST(UserAgentClient, ReplacesAUserAgentSetInAnyLetterCase) {
    sim::CloudSimulator cloud;
    ASSERT_TRUE(cloud.start());
    UserAgentClient client(std::make_unique<QtHttpClient>(), kUserAgent);
    HttpRequest request;
    request.url = QUrl(QString::fromStdString(cloud.baseUrl() + "/anything"));
    request.headers = {{"user-AGENT", "curl/8"}, {"X-Other", "kept"}};
    const HttpResponse response = await(client.send(request), 10s);
    // The simulator has nothing at this path, but it records the request all the same, and the
    // headers are what counts here.
    EXPECT_EQ(response.status, 404);
    const auto& seen = cloud.requests().back().headers;
    // Header names are compared without regard to case, so the caller's user-AGENT has to be
    // replaced. Merely adding another would make the count 2.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const auto& h) { return h.first == "user-agent"; }),
              1);
    EXPECT_EQ(cloud.requests().back().header("user-agent"), kUserAgent);
    EXPECT_EQ(cloud.requests().back().header("x-other"), "kept");

    // Every connection of the program speaks with the same identity.
    const auto first = openConnectionClient();
    const auto second = openConnectionClient();
    EXPECT_EQ(first->userAgent(), second->userAgent());
    EXPECT_TRUE(first->userAgent().starts_with("Telvora-Desktop/1.0.1 ("));
}

} // namespace
} // namespace telvora
