/*
 * Checks OAuthClient against a simulated cloud server through the real HTTP stack, from endpoint
 * discovery and client registration to the authorization address and token requests. A test
 * usually queues a fault, which replaces the simulator's answer for one path, then runs a client
 * call and inspects the result, the exception or the requests the simulator logged. Calls that
 * need an endpoint fetch the discovery document first and reuse it once it has been accepted, so a
 * discovery fault has to be queued before a client's first successful fetch.
 */
#include "api/qt_http_client.h"
#include "api/user_agent_client.h"
#include "auth/oauth_client.h"
#include "cloud_simulator.h"
#include "common/timeout_error.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <limits>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::await;

// Serves both as the path a fault is attached to and as the key for counting requests.
constexpr char kDiscovery[] = "/.well-known/oauth-authorization-server";

// Gives each test its own simulator and an OAuthClient with nothing cached. The HTTP client is
// shared by pointer, so a test can build a second OAuthClient on it with other settings or an
// empty cache.
class OAuthClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cloud.start());
        // Built here rather than as a member initializer because the base address is read from the
        // started simulator.
        oauth = std::make_shared<OAuthClient>(OAuthClientConfig{cloud.baseUrl(), 2s}, client);
    }

    // Builds a fault that is used up by one request; the next request to that path gets the
    // simulator's normal answer again.
    static sim::Fault answer(int status, std::string body,
                             QByteArray contentType = "application/json") {
        sim::Fault fault;
        fault.status = status;
        fault.body = QByteArray::fromStdString(std::move(body));
        fault.contentType = std::move(contentType);
        fault.times = 1;
        return fault;
    }

    // Returns the exception so that a test can check several of its fields, which EXPECT_THROW
    // does not allow. Exceptions of other types pass through and fail the test.
    template <typename T> OAuthException oauthFailure(QCoro::Task<T> task) {
        try {
            await(std::move(task), 5s);
        } catch (const OAuthException& e) {
            return e;
        }
        // gtest's fatal assertions need a function returning void, so this records a failure and
        // hands back a placeholder.
        ADD_FAILURE() << "no OAuthException";
        return OAuthException("none", "none");
    }

    // Declared first and therefore destroyed last, so the simulator outlives both clients that
    // talk to it.
    sim::CloudSimulator cloud;
    std::shared_ptr<UserAgentClient> client = std::make_shared<UserAgentClient>(
        std::make_unique<QtHttpClient>(), "Telvora-Desktop/1.0.1 (Linux 6.1)");
    std::shared_ptr<OAuthClient> oauth;
};

TEST_F(OAuthClientTest, DiscoveryIsRetriedAfterAFailureAndCachedAfterSuccess) {
    cloud.injectFault(kDiscovery, answer(503, "<html>down</html>", "text/html"));
    const OAuthException e = oauthFailure(oauth->metadata());
    EXPECT_EQ(e.code(), "discovery_failed");
    EXPECT_EQ(e.message(), "Could not reach the sign-in server (503)");
    EXPECT_EQ(e.status(), 503);
    EXPECT_FALSE(e.needsSignIn());

    const AuthServerMetadata meta = await(oauth->metadata(), 5s);
    EXPECT_EQ(meta.tokenEndpoint, cloud.baseUrl() + "/oauth/token");
    await(oauth->metadata(), 5s);
    await(oauth->registerClient(), 5s);
    // One request for the 503 and one for the success. The second metadata() call and
    // registerClient() were served from the cache.
    EXPECT_EQ(cloud.count(kDiscovery), 2);
}

// One client serves all the steps, because a rejected document is not cached and each call fetches
// anew. An empty string counts as a missing endpoint, and so does the number 7 for registration. A
// body that is no JSON object is a ResponseFormatError instead.
TEST_F(OAuthClientTest, MetadataNeedsBothEndpointsAndRegistrationNeedsItsOwn) {
    cloud.injectFault(kDiscovery, answer(200, R"({"authorization_endpoint":""})"));
    EXPECT_EQ(oauthFailure(oauth->metadata()).message(),
              "Sign-in server is missing authorization_endpoint");
    cloud.injectFault(kDiscovery, answer(200, R"({"authorization_endpoint":"https://a/x"})"));
    EXPECT_EQ(oauthFailure(oauth->metadata()).message(),
              "Sign-in server is missing token_endpoint");
    cloud.injectFault(kDiscovery, answer(200, "[1,2]"));
    EXPECT_THROW(await(oauth->metadata(), 5s), ResponseFormatError);

    cloud.injectFault(kDiscovery,
                      answer(200, R"({"authorization_endpoint":"https://a/x","token_endpoint":)"
                                  R"("https://a/t","registration_endpoint":7})"));
    const OAuthException e = oauthFailure(oauth->registerClient());
    EXPECT_EQ(e.code(), "invalid_metadata");
    EXPECT_EQ(e.toString(),
              "OAuthException(invalid_metadata): Sign-in server is missing registration_endpoint");
    EXPECT_EQ(cloud.count("register"), 0);
}

// The body is compared as text, so key order matters too. The registered redirect address has no
// port, since the listener's port is known only at run time; RFC 8252 lets the port of a loopback
// redirect vary.
TEST_F(OAuthClientTest, RegistersWithTheExactBodyAndAcceptsA200) {
    const std::string clientId = await(oauth->registerClient(), 5s);
    EXPECT_TRUE(clientId.starts_with("tc_"));
    EXPECT_EQ(cloud.lastRegistrationBody().toStdString(),
              R"({"client_name":"Telvora Connect","redirect_uris":["http://127.0.0.1/callback"],)"
              R"("token_endpoint_auth_method":"none","grant_types":["authorization_code",)"
              R"("refresh_token"],"response_types":["code"],"software_id":"io.telvora.desktop"})");
    const auto& request = cloud.requests().back();
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The client registers with the auth method "none", so it has no credentials to send.
    EXPECT_FALSE(request.header("authorization"));
    EXPECT_EQ(request.header("user-agent"), "Telvora-Desktop/1.0.1 (Linux 6.1)");

    cloud.injectFault("/oauth/register", answer(200, R"({"client_id":"c-200"})"));
    EXPECT_EQ(await(oauth->registerClient(), 5s), "c-200");
    // A success status is not enough: an empty client_id is refused.
    cloud.injectFault("/oauth/register", answer(201, R"({"client_id":""})"));
    EXPECT_EQ(oauthFailure(oauth->registerClient()).code(), "invalid_registration");
    // The server's own error code and description reach the exception unchanged.
    cloud.injectFault("/oauth/register",
                      answer(400, R"({"error":"invalid_redirect_uri","error_description":"No"})"));
    const OAuthException e = oauthFailure(oauth->registerClient());
    EXPECT_EQ(e.code(), "invalid_redirect_uri");
    EXPECT_EQ(e.message(), "No");
}

// The endpoint's query is decoded, merged and encoded again: "tenant=a%20b" comes out as
// "tenant=a+b" and x=1 stays. The first "state" keeps its place but takes the new value "st", and
// the second is dropped, so the server sees exactly one. The remaining parameters are appended,
// and the fragment "#f" moves behind them.
TEST_F(OAuthClientTest, BuildsTheAuthorizationUrlAfterTheEndpointsOwnQuery) {
    cloud.injectFault(kDiscovery,
                      answer(200, R"({"authorization_endpoint":"https://auth.example/authorize?)"
                                  R"(tenant=a%20b&state=old&x=1&state=again#f","token_endpoint":)"
                                  R"("https://auth.example/token"})"));
    const std::string url =
        await(oauth->authorizeUrl("c 1", "chal", "http://127.0.0.1:5000/callback", "st"), 5s);
    EXPECT_EQ(url, "https://auth.example/authorize?tenant=a+b&state=st&x=1&response_type=code&"
                   "client_id=c+1&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&"
                   "scope=openid+email+inbox%3Aread&code_challenge=chal&"
                   "code_challenge_method=S256#f");

    // The address is handed to the browser, so nothing but a web address is built.
    auto other = std::make_shared<OAuthClient>(OAuthClientConfig{cloud.baseUrl(), 2s}, client);
    // A second client is needed because the first has already cached its metadata. The endpoint
    // here is present and not empty, so it is the file scheme that gets it refused.
    cloud.injectFault(kDiscovery, answer(200, R"({"authorization_endpoint":"file:///usr/bin/x",)"
                                              R"("token_endpoint":"https://a/t"})"));
    EXPECT_THROW(await(other->authorizeUrl("c", "x", "http://127.0.0.1:1/callback", "s"), 5s),
                 MalformedUrlError);
}

// One answer of the token endpoint and the exception it must turn into.
struct TokenCase {
    const char* name;
    int status;
    const char* body;
    const char* code; // nullptr: success
    const char* message;
    bool needsSignIn;
};

// Adds the table row to the fixture, so each row runs with a fresh simulator and client.
class TokenAnswerTest : public OAuthClientTest, public ::testing::WithParamInterface<TokenCase> {};

// The refresh call first fetches the simulator's normal discovery document; only the token answer
// is replaced.
TEST_P(TokenAnswerTest, TurnsErrorAnswersIntoOAuthExceptions) {
    const TokenCase& c = GetParam();
    cloud.injectFault("/oauth/token",
                      answer(c.status, c.body, c.status == 500 ? "text/html" : "application/json"));
    const OAuthException e = oauthFailure(oauth->refresh("client", "refresh"));
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
    // The program's own codes carry no status.
    EXPECT_EQ(e.status(), c.status == 200 ? std::nullopt : std::optional<int>(c.status));
    EXPECT_EQ(e.needsSignIn(), c.needsSignIn);
}

// The rows show the fallbacks: without an error in the body the code becomes "http_" plus the
// status, and without a description the message is "Request failed" with the status. The status
// alone does not decide needsSignIn: InvalidGrant and ErrorObject are both 400, but only the first
// asks for a new sign-in. A 401 asks for one even with an empty body. Row names become part of the
// test names, where gtest allows no spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenAnswerTest,
    ::testing::Values(
        TokenCase{"InvalidGrant", 400,
                  R"({"error":"invalid_grant","error_description":"Refresh token expired"})",
                  "invalid_grant", "Refresh token expired", true},
        TokenCase{"InvalidClient", 401, R"({"error":"invalid_client"})", "invalid_client",
                  "Request failed (401)", true},
        TokenCase{"EmptyUnauthorized", 401, "", "http_401", "Request failed (401)", true},
        TokenCase{"HtmlServerError", 500, "<html>oops</html>", "http_500", "Request failed (500)",
                  false},
        TokenCase{"ErrorObject", 400, R"({"error":{"code":"bad_request","message":"Nope"}})",
                  "bad_request", "Nope", false},
        TokenCase{"EmptyAccessToken", 200, R"({"access_token":""})", "invalid_token_response",
                  "No access token returned", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OAuthClientTest, AnErrorAnswersTextsAreShortened) {
    const std::string longText(5000, 'x');
    cloud.injectFault("/oauth/token",
                      answer(400, R"({"error":")" + longText + R"(","error_description":")" +
                                      longText + R"("})"));
    const OAuthException e = oauthFailure(oauth->refresh("client", "refresh"));
    EXPECT_EQ(e.code(), shortenedText(longText));
    EXPECT_EQ(e.message(), shortenedText(longText));
    // A bound that does not depend on shortenedText(), so the test would also fail if that
    // function returned its 5000 characters uncut.
    EXPECT_LT(e.toString().size(), 500u);
}

// Only access_token is required. A missing expires_in counts as 300 seconds, a missing refresh
// token stays empty, and a fraction is cut off, so 59.9 becomes 59. Request bodies are
// form-encoded, which turns "co de" into "co+de".
TEST_F(OAuthClientTest, ReadsTokenResponsesByTheirRules) {
    cloud.injectFault("/oauth/token", answer(200, R"({"access_token":"a"})"));
    TokenResponse r = await(oauth->refresh("c", "r"), 5s);
    EXPECT_EQ(r.accessToken, "a");
    EXPECT_EQ(r.expiresIn, 300);
    EXPECT_FALSE(r.refreshToken);
    EXPECT_EQ(cloud.requests().back().body, "grant_type=refresh_token&refresh_token=r&client_id=c");
    EXPECT_EQ(cloud.requests().back().header("content-type"), "application/x-www-form-urlencoded");

    cloud.injectFault("/oauth/token",
                      answer(200, R"({"access_token":"a","expires_in":59.9,"refresh_token":"n"})"));
    r = await(oauth->exchangeCode("c", "co de", "v", "http://127.0.0.1:9/callback"), 5s);
    EXPECT_EQ(r.expiresIn, 59);
    EXPECT_EQ(r.refreshToken, "n");
    EXPECT_EQ(cloud.requests().back().body,
              "grant_type=authorization_code&code=co+de&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2F"
              "callback&code_verifier=v&client_id=c");

    // Lifetimes beyond int's range are held at its end instead of wrapping into the past.
    for (const char* huge : {"1e20", "9223372036854775807", "18446744073709551615"}) {
        cloud.injectFault(
            "/oauth/token",
            answer(200, std::string(R"({"access_token":"a","expires_in":)") + huge + "}"));
        EXPECT_EQ(await(oauth->refresh("c", "r"), 5s).expiresIn, std::numeric_limits<int>::max())
            << huge;
    }

    // Wrong types are not converted: the string "60" is no lifetime and the number 5 no refresh
    // token, and either one fails the whole answer despite a valid access token.
    cloud.injectFault("/oauth/token", answer(200, R"({"access_token":"a","expires_in":"60"})"));
    EXPECT_THROW(await(oauth->refresh("c", "r"), 5s), ResponseFormatError);
    cloud.injectFault("/oauth/token", answer(200, R"({"access_token":"a","refresh_token":5})"));
    EXPECT_THROW(await(oauth->refresh("c", "r"), 5s), ResponseFormatError);
}

TEST_F(OAuthClientTest, ATokenRequestCutOffBeforeItsAnswerIsNeverSentAgain) {
    // A repeated refresh could spend a rotating refresh token twice: the caller decides.
    await(oauth->metadata(), 5s);
    sim::Fault dropped;
    dropped.drop = true;
    // Only the first request is dropped. A silent retry would get a normal answer, so it would
    // show up both as a missing exception and as a higher count.
    dropped.times = 1;
    cloud.injectFault("/oauth/token", dropped);
    EXPECT_THROW(await(oauth->refresh("c", "r"), 5s), NetworkError);
    EXPECT_EQ(cloud.count("/oauth/token"), 1);

    cloud.injectFault("/oauth/token", dropped);
    EXPECT_THROW(await(oauth->exchangeCode("c", "code", "v", "http://127.0.0.1:9/callback"), 5s),
                 NetworkError);
    // Exactly one more than before, so the code exchange was sent once as well.
    EXPECT_EQ(cloud.count("/oauth/token"), 2);
}

// The client's limit of 150ms is far below the simulator's delay of 3s, so it runs out long before
// an answer could come, and well within the 2s the test itself waits.
TEST_F(OAuthClientTest, ASlowServerFailsWithATimeOut) {
    auto quick = std::make_shared<OAuthClient>(OAuthClientConfig{cloud.baseUrl(), 150ms}, client);
    sim::Fault slow;
    slow.delay = 3s;
    cloud.injectFault(kDiscovery, slow);
    EXPECT_THROW(await(quick->metadata(), 2s), TimeoutError);
}

} // namespace
} // namespace telvora
