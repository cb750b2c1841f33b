/*
 * Runs the sign-in, refresh and sign-out of AuthSession over real local HTTP, with the cloud
 * simulator as the server and scripted doubles for the browser and the protected storage. The
 * fixture wires these together, and its clock is a plain member that tests move forward instead of
 * waiting for tokens to expire. A test bends one part, through an authorize mode, a fault or a
 * refused write, then calls the session and compares the message, the stored keys and the
 * simulator's counts of requests.
 */
#include "api/inbox_api.h"
#include "api/qt_http_client.h"
#include "api/user_agent_client.h"
#include "auth/auth_session.h"
#include "auth/loopback_server.h"
#include "auth/pkce.h"
#include "cloud_simulator.h"
#include "common/iso8601.h"
#include "common/timeout_error.h"
#include "support/await.h"
#include "support/scripted_browser.h"
#include "support/scripted_secret_store.h"
#include "support/wait_until.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;
using test::kAccessTokenKey;
using test::kClientIdKey;
using test::kExpiresAtKey;
using test::kRefreshTokenKey;

using test::ScriptedBrowser;

class AuthSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cloud.start());
        session = makeSession(600s);
    }

    // Builds a session over the current store and client, so a second call within a test keeps the
    // saved tokens and client id. The 2 s limits the OAuth requests, signInTimeout the wait for
    // the browser. The clock lambda reads now at each call, so moving it ages an existing
    // session's tokens.
    std::shared_ptr<AuthSession> makeSession(std::chrono::milliseconds signInTimeout) {
        auto oauth = std::make_shared<OAuthClient>(OAuthClientConfig{cloud.baseUrl(), 2s}, client);
        return std::make_shared<AuthSession>(
            AppEnvironment::prod, oauth, store, [this] { return now; }, signInTimeout);
    }

    // The program started again over what the protected storage holds now.
    void restart() {
        // The token store is replaced along with the session because it can hold tokens in memory
        // that the storage refused, and a newly started program would not have them.
        tokenStore = std::make_shared<TokenStore>(AppEnvironment::prod, secrets);
        session = makeSession(600s);
    }

    QCoro::Task<void> signIn() {
        return session->signIn(browser.opener(), cancel,
                               [this](const std::string& url) { shownUrls.push_back(url); });
    }

    // A sign-in that succeeds gives the fixed text "no SignInRequired", which matches no expected
    // message. Another exception type passes through and fails the test.
    std::string signInFailure() {
        try {
            await(signIn(), 5s);
        } catch (const SignInRequired& e) {
            return e.what();
        }
        return "no SignInRequired";
    }

    // Tokens as a sign-in would have left them, with a real grant of the simulator.
    sim::CloudSimulator::Grant storeGrant(Timestamp expiresAt) {
        // The client id is saved too, since a refresh without one is refused before a request is
        // sent. The caller picks the expiry: with now, the next accessToken() refreshes.
        const auto grant = cloud.grantTokens();
        await(tokenStore->saveClientId(grant.clientId), 5s);
        await(
            tokenStore->saveTokens(StoredTokens{grant.accessToken, grant.refreshToken, expiresAt}),
            5s);
        return grant;
    }

    sim::CloudSimulator cloud;
    std::shared_ptr<UserAgentClient> client = std::make_shared<UserAgentClient>(
        std::make_unique<QtHttpClient>(), "Telvora-Desktop/1.0.1 (Linux 6.1)");
    std::shared_ptr<test::ScriptedSecretStore> secrets =
        std::make_shared<test::ScriptedSecretStore>();
    std::shared_ptr<TokenStore> tokenStore =
        std::make_shared<TokenStore>(AppEnvironment::prod, secrets);
    // A second name for tokenStore, not a copy of the pointer, so makeSession() sees the new store
    // once restart() has replaced it.
    std::shared_ptr<TokenStore>& store = tokenStore;
    Timestamp now = fromUtc(2026, 12, 15, 9);
    std::shared_ptr<AuthSession> session;
    ScriptedBrowser browser;
    SharedCompletion<> cancel;
    std::vector<std::string> shownUrls;
};

TEST_F(AuthSessionTest, SignsInThroughTheBrowserAndStoresTheTokens) {
    await(signIn(), 5s);
    EXPECT_EQ(cloud.count("register"), 1);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(shownUrls, browser.opened);
    // The sign-in ends once the code has arrived; the browser reads the page a moment later.
    ASSERT_TRUE(waitUntil([&] { return browser.loopbackStatus != 0; }, 5s));
    EXPECT_EQ(browser.loopbackStatus, 200);
    EXPECT_EQ(browser.lastPage.toStdString(), loopbackPage(true));

    EXPECT_TRUE(secrets->has(kAccessTokenKey));
    EXPECT_TRUE(secrets->has(kRefreshTokenKey));
    EXPECT_TRUE(secrets->has(kClientIdKey));
    // The simulator's tokens last 3600 s and the clock stands still at 09:00 UTC, so the stored
    // expiry is 10:00 UTC.
    EXPECT_EQ(secrets->memory.values().at(kExpiresAtKey), formatIso(now + 3600s));
    EXPECT_EQ(await(session->userId(), 5s), cloud.userId());
    EXPECT_TRUE(await(session->hasSession(), 5s));
    EXPECT_EQ(await(session->accessToken(), 5s), secrets->memory.values().at(kAccessTokenKey));

    // The redirect server is gone once the sign-in ended.
    const std::string redirect = browser.opened[0].substr(browser.opened[0].find("redirect_uri="));
    EXPECT_NE(redirect.find("127.0.0.1%3A"), std::string::npos);

    await(session->signOut(), 5s);
    EXPECT_FALSE(await(session->hasSession(), 5s));
    EXPECT_FALSE(await(session->userId(), 5s));
    EXPECT_TRUE(secrets->has(kClientIdKey));
    EXPECT_FALSE(secrets->has(kRefreshTokenKey) || secrets->has(kExpiresAtKey));

    // The next sign-in reuses the client id, with a new loopback port.
    await(signIn(), 5s);
    EXPECT_EQ(cloud.count("register"), 1);
    EXPECT_NE(browser.opened[0], browser.opened[1]);
}

// One way the browser can come back without a code. The name becomes the test's suffix; error and
// description travel in the redirect.
struct RedirectCase {
    const char* name;
    sim::AuthorizeMode mode;
    const char* error;
    const char* description;
    const char* message;
    bool clientIdKept;
};

class SignInRedirectTest : public AuthSessionTest,
                           public ::testing::WithParamInterface<RedirectCase> {};

// The sign-in must stop before the token endpoint, hence no code grant. The client id is stored
// before the browser opens, so its absence here means that the session deleted it.
TEST_P(SignInRedirectTest, FailsWithTheRedirectsReasonAndStoresNoTokens) {
    const RedirectCase& c = GetParam();
    cloud.setAuthorizeMode(c.mode, c.error, c.description);
    EXPECT_EQ(signInFailure(), c.message);
    EXPECT_FALSE(secrets->has(kAccessTokenKey));
    EXPECT_EQ(secrets->has(kClientIdKey), c.clientIdKept);
    EXPECT_EQ(cloud.count("code_grant"), 0);
}

// An error that blames the client drops the client id, so the next sign-in registers anew, and the
// message names the code even if a description came along, as "whatever" shows. Other errors keep
// the id and show the description, or the bare code when there is none, as with server_error.
INSTANTIATE_TEST_SUITE_P(
    Table, SignInRedirectTest,
    ::testing::Values(RedirectCase{"Declined", sim::AuthorizeMode::deny, "", "",
                                   "Sign-in was declined in the browser.", true},
                      RedirectCase{"InvalidClient", sim::AuthorizeMode::error, "invalid_client", "",
                                   "Sign-in failed (invalid_client). Try again.", false},
                      RedirectCase{"UnauthorizedClient", sim::AuthorizeMode::error,
                                   "unauthorized_client", "whatever",
                                   "Sign-in failed (unauthorized_client). Try again.", false},
                      RedirectCase{"OtherWithDescription", sim::AuthorizeMode::error,
                                   "temporarily_unavailable", "Try again in a minute",
                                   "Try again in a minute", true},
                      RedirectCase{"OtherWithoutDescription", sim::AuthorizeMode::error,
                                   "server_error", "", "server_error", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The state ties a redirect to the request this session sent. A redirect that does not match is
// refused without ending the wait, so the failure seen here comes from the 500 ms limit.
TEST_F(AuthSessionTest, ARedirectWithAnotherStateIsRefusedAndTheSignInKeepsWaiting) {
    session = makeSession(500ms);
    cloud.setAuthorizeMode(sim::AuthorizeMode::wrongState);
    EXPECT_EQ(signInFailure(), "Sign-in timed out. Try again.");
    EXPECT_FALSE(secrets->has(kAccessTokenKey));
    EXPECT_EQ(cloud.count("code_grant"), 0);
}

// The ignore mode sends no redirect, so the 200 ms limit ends the first sign-in. With its client
// id gone, the second has to register again, which makes two.
TEST_F(AuthSessionTest, NoRedirectWithinTheLimitTimesOutAndForgetsTheClientId) {
    session = makeSession(200ms);
    cloud.setAuthorizeMode(sim::AuthorizeMode::ignore);
    EXPECT_EQ(signInFailure(), "Sign-in timed out. Try again.");
    EXPECT_FALSE(secrets->has(kClientIdKey));

    cloud.setAuthorizeMode(sim::AuthorizeMode::approve);
    await(signIn(), 5s);
    EXPECT_EQ(cloud.count("register"), 2);
}

TEST_F(AuthSessionTest, ABrowserThatCannotOpenEndsTheSignIn) {
    browser.launches = false;
    EXPECT_EQ(signInFailure(), "Could not open the browser to sign in");
    EXPECT_FALSE(secrets->has(kAccessTokenKey));
}

// The error code decides about the client id: invalid_grant concerns the code just sent and leaves
// the registration alone, while invalid_client removes it.
TEST_F(AuthSessionTest, ARejectedCodeExchangeBecomesASignInFailure) {
    sim::Fault rejected;
    rejected.status = 400;
    rejected.contentType = "application/json";
    rejected.body = R"({"error":"invalid_grant","error_description":"Code expired"})";
    rejected.times = 1;
    cloud.injectFault("/oauth/token", rejected);
    EXPECT_EQ(signInFailure(), "Sign-in failed: Code expired");
    EXPECT_TRUE(secrets->has(kClientIdKey));

    rejected.body = R"({"error":"invalid_client"})";
    rejected.status = 401;
    cloud.injectFault("/oauth/token", rejected);
    EXPECT_EQ(signInFailure(), "Sign-in failed: Request failed (401)");
    EXPECT_FALSE(secrets->has(kClientIdKey));
    EXPECT_FALSE(secrets->has(kAccessTokenKey));
}

// The redirect arrives normally here; what runs out is the OAuth client's 150 ms limit against a
// delay of 2 s. It gives the same message as an unanswered browser and also drops the client id.
TEST_F(AuthSessionTest, ASlowCodeExchangeTimesOutAndForgetsTheClientId) {
    session = std::make_shared<AuthSession>(
        AppEnvironment::prod,
        std::make_shared<OAuthClient>(OAuthClientConfig{cloud.baseUrl(), 150ms}, client), store,
        [this] { return now; });
    sim::Fault slow;
    slow.delay = 2s;
    cloud.injectFault("/oauth/token", slow);
    EXPECT_EQ(signInFailure(), "Sign-in timed out. Try again.");
    EXPECT_FALSE(secrets->has(kClientIdKey));
    EXPECT_FALSE(secrets->has(kAccessTokenKey));
}

// Three paths drop the client id: an error in the redirect, a 401 from the exchange and a timeout.
// On each, the reason for the failed sign-in comes first and the storage's own error follows it.
TEST_F(AuthSessionTest, AClientIdThatCannotBeDeletedFollowsTheSignInsOwnMessage) {
    secrets->refusesDeletes = true; // as a locked keyring does
    const std::string notDeleted = " The keyring is locked";

    cloud.setAuthorizeMode(sim::AuthorizeMode::error, "invalid_client");
    EXPECT_EQ(signInFailure(), "Sign-in failed (invalid_client). Try again." + notDeleted);

    cloud.setAuthorizeMode(sim::AuthorizeMode::approve);
    sim::Fault rejected;
    rejected.status = 401;
    rejected.contentType = "application/json";
    rejected.body = R"({"error":"invalid_client"})";
    rejected.times = 1;
    cloud.injectFault("/oauth/token", rejected);
    EXPECT_EQ(signInFailure(), "Sign-in failed: Request failed (401)" + notDeleted);

    session = makeSession(200ms);
    cloud.setAuthorizeMode(sim::AuthorizeMode::ignore);
    EXPECT_EQ(signInFailure(), "Sign-in timed out. Try again." + notDeleted);
    EXPECT_TRUE(secrets->has(kClientIdKey));
}

TEST_F(AuthSessionTest, CancellingWhileTheBrowserIsOpenEndsAtOnce) {
    cloud.setAuthorizeMode(sim::AuthorizeMode::ignore);
    browser.afterSignInPage = [this] { cancel.succeed(); };
    EXPECT_THROW(await(signIn(), 3s), SignInCancelled); // far below the 600 s wait
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_FALSE(secrets->has(kAccessTokenKey));
    // The redirect server is closed: the address in the request no longer answers.
    const auto at = browser.opened[0].find("127.0.0.1%3A") + 12;
    // The text searched for is 12 characters long, 9 for the address and 3 for the encoded colon,
    // so at points to the port's first digit. stoi stops at the first character that is no digit.
    const int port = std::stoi(browser.opened[0].substr(at));
    QtHttpClient probe;
    EXPECT_THROW(
        await(probe.get(QUrl(QString("http://127.0.0.1:%1/callback?code=x").arg(port)), {}, 2s),
              2s),
        NetworkError);
}

// The observer cancels when the exchange request reaches the simulator, and the 500 ms delay holds
// the answer back, so the cancellation falls between the two.
TEST_F(AuthSessionTest, CancellingWhileTheCodeExchangeWaitsStoresNothing) {
    sim::Fault slow;
    slow.delay = 500ms;
    cloud.injectFault("/oauth/token", slow);
    cloud.setRequestObserver([this](const HttpServerRequest& request) {
        if (request.path == "/oauth/token")
            cancel.succeed();
    });
    EXPECT_THROW(await(signIn(), 3s), SignInCancelled);
    EXPECT_EQ(cloud.count("code_grant"), 1);
    // Even when the exchange's answer arrives later, nothing is kept.
    SharedCompletion<> later;
    // 800 ms is longer than the delay of 500 ms, and awaiting it keeps the event loop running, so
    // a late answer would be processed.
    QTimer::singleShot(800ms, [later]() mutable { later.succeed(); });
    await([](SharedCompletion<> l) -> QCoro::Task<void> { co_await l; }(later), 3s);
    EXPECT_FALSE(secrets->has(kAccessTokenKey));
}

// Cancelling from within the write of the access token hits the point where saving has begun. The
// session must take back what it wrote, but the client id belongs to no single sign-in and stays.
TEST_F(AuthSessionTest, CancellingWhileTheTokensAreSavedDeletesThemAgain) {
    secrets->onWrite = [this](const std::string& key) {
        if (key == kAccessTokenKey)
            cancel.succeed();
    };
    EXPECT_THROW(await(signIn(), 3s), SignInCancelled);
    EXPECT_FALSE(secrets->has(kAccessTokenKey) || secrets->has(kRefreshTokenKey) ||
                 secrets->has(kExpiresAtKey));
    EXPECT_TRUE(secrets->has(kClientIdKey));
}

// A refresh replaces the refresh token, so a second one running beside it could send a token that
// the server has already replaced. Callers arriving during a refresh therefore wait for its
// result.
TEST_F(AuthSessionTest, ConcurrentCallersOnAnExpiredTokenShareOneRefresh) {
    const auto grant = storeGrant(now + 60s); // exactly one minute left counts as expired
    auto three = [](std::shared_ptr<AuthSession> s) -> QCoro::Task<std::vector<std::string>> {
        // QCoro tasks start running when called, so the three calls overlap before the first
        // co_await. Awaited one by one, the later calls would just find a fresh token.
        auto a = s->accessToken();
        auto b = s->accessToken();
        auto c = s->accessToken();
        std::vector<std::string> tokens;
        tokens.push_back(co_await std::move(a));
        tokens.push_back(co_await std::move(b));
        tokens.push_back(co_await std::move(c));
        co_return tokens;
    };
    const auto tokens = await(three(session), 5s);
    EXPECT_EQ(cloud.count("refresh_grant"), 1);
    EXPECT_NE(tokens[0], grant.accessToken);
    EXPECT_EQ(tokens[0], tokens[1]);
    EXPECT_EQ(tokens[1], tokens[2]);
    EXPECT_NE(secrets->memory.values().at(kRefreshTokenKey), grant.refreshToken); // rotated

    // A minute and a second left: no request at all.
    now += 3600s - 61s;
    // The refresh set the expiry 3600 s ahead and the clock has moved 3539 s since, which leaves
    // 61 s, one more than the 60 s that counted as expired above.
    EXPECT_EQ(await(session->accessToken(), 5s), tokens[0]);
    EXPECT_EQ(cloud.count("refresh_grant"), 1);
    // A later refresh starts anew.
    await(session->forceRefresh(), 5s);
    EXPECT_EQ(cloud.count("refresh_grant"), 2);
}

// If a refresh that has its result were still taken for a running one, the second call would get
// the first token back and the count would stay at 1.
TEST_F(AuthSessionTest, ARefreshAskedForAsTheLastOneFinishesIsANewRefresh) {
    storeGrant(now);
    // Resumed by the end of the first refresh, it asks again in that same turn of the loop.
    auto twice = [](std::shared_ptr<AuthSession> s) -> QCoro::Task<std::vector<std::string>> {
        std::vector<std::string> tokens;
        tokens.push_back(co_await s->forceRefresh());
        tokens.push_back(co_await s->forceRefresh());
        co_return tokens;
    };
    const auto tokens = await(twice(session), 5s);
    EXPECT_EQ(cloud.count("refresh_grant"), 2);
    EXPECT_NE(tokens[0], tokens[1]);
    EXPECT_EQ(tokens[1], secrets->memory.values().at(kAccessTokenKey));
}

TEST_F(AuthSessionTest, ARefreshWithoutANewRefreshTokenKeepsTheOldOne) {
    cloud.setRotateRefreshTokens(false);
    const auto grant = storeGrant(now);
    await(session->accessToken(), 5s);
    EXPECT_EQ(secrets->memory.values().at(kRefreshTokenKey), grant.refreshToken);
}

// The tokens are stored with an hour to go, so the missing or unreadable expiry is the sole reason
// to refresh. restart() makes a new store read the changed value. An unknown expiry counts as
// expired, yet the session still exists.
TEST_F(AuthSessionTest, TokensWithoutAReadableExpiryRefreshAtFirstUse) {
    storeGrant(now + 3600s);
    await(secrets->remove(kExpiresAtKey), 5s);
    restart();
    EXPECT_TRUE(await(session->hasSession(), 5s));
    await(session->accessToken(), 5s);
    EXPECT_EQ(cloud.count("refresh_grant"), 1);

    await(secrets->write(kExpiresAtKey, "soon"), 5s);
    restart();
    await(session->accessToken(), 5s);
    EXPECT_EQ(cloud.count("refresh_grant"), 2);
}

// Both rejections delete the tokens, but a revoked grant leaves the client id usable, while an
// unknown client makes it worthless, so it is deleted as well.
TEST_F(AuthSessionTest, ARejectedRefreshEndsTheSession) {
    storeGrant(now);
    cloud.revokeGrants(); // the refresh is answered 400 invalid_grant
    try {
        await(session->accessToken(), 5s);
        FAIL();
    } catch (const SignInRequired& e) {
        EXPECT_STREQ(e.what(), "Your Telvora sign-in expired. Sign in again.");
    }
    EXPECT_FALSE(secrets->has(kAccessTokenKey) || secrets->has(kRefreshTokenKey));
    EXPECT_TRUE(secrets->has(kClientIdKey));

    storeGrant(now);
    cloud.deleteClients(); // answered 401 invalid_client
    EXPECT_THROW(await(session->accessToken(), 5s), SignInRequired);
    EXPECT_FALSE(secrets->has(kAccessTokenKey) || secrets->has(kClientIdKey));
}

TEST_F(AuthSessionTest, ARejectedRefreshEndsTheSessionAlsoWhenTheTokensCannotBeDeleted) {
    storeGrant(now);
    cloud.deleteClients();
    secrets->refusesDeletes = true;
    // The second round starts with the tokens still stored, as their deletion was refused. It must
    // give the same message again, not the keyring's error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            await(session->accessToken(), 5s);
            FAIL();
        } catch (const SignInRequired& e) {
            EXPECT_STREQ(e.what(), "Your Telvora sign-in expired. Sign in again.");
        }
    }
}

// A 500 and a timeout say nothing about the refresh token, so they reach the caller as their own
// exception types and not as SignInRequired.
TEST_F(AuthSessionTest, APassingRefreshFailureKeepsTheTokensForTheNextTry) {
    // The simulator still handles the request that timed out; without rotation that leaves the
    // stored refresh token valid, as with a server that never received it.
    cloud.setRotateRefreshTokens(false);
    const auto grant = storeGrant(now);
    sim::Fault down;
    down.status = 500;
    down.times = 1;
    cloud.injectFault("/oauth/token", down);
    EXPECT_THROW(await(session->accessToken(), 5s), OAuthException);
    EXPECT_EQ(secrets->memory.values().at(kAccessTokenKey), grant.accessToken);

    auto quick = std::make_shared<AuthSession>(
        AppEnvironment::prod,
        std::make_shared<OAuthClient>(OAuthClientConfig{cloud.baseUrl(), 100ms}, client), store,
        [this] { return now; });
    sim::Fault slow;
    slow.delay = 2s;
    slow.times = 1;
    cloud.injectFault("/oauth/token", slow);
    EXPECT_THROW(await(quick->accessToken(), 3s), TimeoutError);
    EXPECT_EQ(secrets->memory.values().at(kAccessTokenKey), grant.accessToken);

    EXPECT_NE(await(session->accessToken(), 5s), grant.accessToken);
}

// The server replaces the refresh token at each refresh; a keyring that will not store the new one
// must not cost the sign-in: the new tokens are used from memory and stored once it takes them.
TEST_F(AuthSessionTest, TokensTheKeyringWillNotTakeAfterARefreshAreKeptAndStoredLater) {
    const auto grant = storeGrant(now);
    secrets->refusedWriteKey = kRefreshTokenKey;
    const std::string first = await(session->accessToken(), 5s);
    EXPECT_NE(first, grant.accessToken);
    EXPECT_EQ(secrets->memory.values().at(kRefreshTokenKey), grant.refreshToken)
        << "the keyring still holds the refresh token the server has replaced";

    now += 2h; // expired again: the next refresh needs the new refresh token
    // The server has replaced the stored refresh token, so this call depends on the newer one held
    // in memory.
    const std::string second = await(session->accessToken(), 5s);
    EXPECT_NE(second, first);
    EXPECT_EQ(cloud.count("refresh_grant"), 2);
    EXPECT_TRUE(await(session->hasSession(), 5s));

    secrets->refusedWriteKey.clear();
    // The token is still fresh, so this call sends no refresh and just makes up for the refused
    // write. That is why the count ends at 3, not 4.
    EXPECT_EQ(await(session->accessToken(), 5s), second) << "stored at the next read";
    EXPECT_NE(secrets->memory.values().at(kRefreshTokenKey), grant.refreshToken);
    EXPECT_EQ(secrets->memory.values().at(kAccessTokenKey), second);
    restart();
    now += 2h;
    EXPECT_NE(await(session->accessToken(), 5s), second) << "a restart refreshes with it";
    EXPECT_EQ(cloud.count("refresh_grant"), 3);
}

// Having nothing to refresh with differs from a rejected refresh: the message does not speak of an
// expired sign-in. Tokens without a client id fall under this too, and no request is sent.
TEST_F(AuthSessionTest, WithoutTokensOrClientIdTheUserMustSignIn) {
    try {
        await(session->accessToken(), 5s);
        FAIL();
    } catch (const SignInRequired& e) {
        EXPECT_STREQ(e.what(), "Sign in to Telvora");
    }
    storeGrant(now);
    await(secrets->remove(kClientIdKey), 5s);
    try {
        await(session->forceRefresh(), 5s);
        FAIL();
    } catch (const SignInRequired& e) {
        EXPECT_STREQ(e.what(), "Sign in to Telvora");
    }
    EXPECT_EQ(cloud.count("refresh_grant"), 0);

    // A stored text that is no token gives no user id, and no exception either.
    await(secrets->write(kAccessTokenKey, "not-a-jwt"), 5s);
    restart();
    EXPECT_FALSE(await(session->userId(), 5s));
}

// By its clock the session hands out the stored token, the service refuses it, and the inbox
// client then asks the session for a forced refresh and repeats the request.
TEST_F(AuthSessionTest, TheInboxClientRefreshesThroughTheSessionAfterA401) {
    await(signIn(), 5s);
    auto api = std::make_shared<HttpInboxApi>(InboxApiConfig{cloud.baseUrl()}, client, session);
    cloud.addFax(sim::FaxSpec{});
    cloud.expireAccessTokens(); // the stored expiry still says fresh
    EXPECT_EQ(await(api->list(50), 5s).size(), 1u);
    EXPECT_EQ(cloud.count("refresh_grant"), 1);
}

} // namespace
} // namespace telvora
