// The controller's main job through a real proxy (squid, tests/fixtures/test_proxy). The service
// is addressed as telvora-office.test, a name only the proxy resolves, so every request that
// succeeds went through it.

#include "controller_fixture.h"
#include "proxy/test_proxy.h"

#include <QObject>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// The same name goes into the proxy's options, becomes the cloud's host name and is searched for
// in the access log, so all three have to agree.
constexpr const char* officeHost = "telvora-office.test";
const ProxyLogin alice{"alice", "front desk 7"};

// The user at the proxy's sign-in dialog: answers from a list, and declines once it is empty.
// Each answer waits until the controller shows the proxy's words, as a user reads them first.
class ScriptedProxyPrompt final : public ProxyPrompt {
public:
    // Compared by value, so a test can check the whole list of questions, their order and their
    // refused flags in one step.
    struct Question {
        std::string proxy;
        bool refused;
        bool operator==(const Question&) const = default;
    };
    // An empty optional in the list declines that one question, while a drained list declines
    // every later one.
    std::deque<std::optional<ProxyLogin>> answers;
    std::vector<Question> asked;
    std::function<bool()> answerWhen = [] { return true; };

    QCoro::Task<std::optional<ProxyLogin>> ask(std::string proxy, bool refused) override {
        // Recorded before the wait, so a question counts as asked even while its answer is held
        // back.
        asked.push_back({proxy, refused});
        // The condition is looked at again every 20 ms, and a decline waits for it just as an
        // answer does.
        while (!answerWhen())
            co_await QCoro::sleepFor(20ms);
        if (answers.empty())
            co_return std::nullopt;
        // Copied out first, because pop_front destroys the element that front refers to.
        const std::optional<ProxyLogin> answer = answers.front();
        answers.pop_front();
        co_return answer;
    }
};

class ProxyControllerTest : public AppControllerSystemTest {
protected:
    // Call this before startThroughProxy and browserSignsInToProxy: the first takes its URLs from
    // the cloud, whose host name is set here, and the second dereferences proxy. Without logins
    // the proxy asks for no sign-in.
    void startProxy(std::vector<std::pair<std::string, std::string>> logins = {}) {
        proxy.emplace(test::TestProxy::Options{{officeHost}, std::move(logins)});
        proxy->useAsSystemProxy();
        cloud.setHostName(officeHost);
    }

    // The program's proxy sign-in lives as long as the program, across controllers.
    AppControllerDeps proxyDeps() {
        AppControllerDeps d = deps();
        // Both configs are built anew at each start, once startProxy has given the cloud its host
        // name.
        d.oauthConfig = OAuthClientConfig{cloud.baseUrl(), 5s};
        d.inboxConfig = InboxApiConfig{cloud.baseUrl(), 5s, 20s};
        d.proxySignIn = proxySignIn;
        // The sign-in is captured by value, so the clients of one controller share one object, and
        // replacing the member later does not touch a controller that already runs.
        d.httpClientFactory = [sign = proxySignIn] { return std::make_unique<QtHttpClient>(sign); };
        return d;
    }

    // The listener is connected between construction and init, so texts that appear during init
    // are recorded too.
    void startThroughProxy() {
        controller = std::make_unique<AppController>(proxyDeps());
        // Every text the user saw, in order, so that a passing one is not missed.
        QObject::connect(controller.get(), &AppController::changed, [this] {
            // Only a direct repeat is dropped. If errors A and B both stand during two signals,
            // the list becomes A, B, A, B, which is enough for showed, as it asks only whether a
            // text occurs.
            for (const auto& text : {controller->lastError(), controller->signInError()})
                if (text && (shown.empty() || shown.back() != *text))
                    shown.push_back(*text);
        });
        await(controller->init(), 30s);
    }

    // The browser signs in to the proxy itself, with its own answer.
    void browserSignsInToProxy(const ProxyLogin& login) {
        auto prompt = std::make_shared<ScriptedProxyPrompt>();
        prompt->answers.push_back(login);
        // It has its own prompt and its own memory store, so the browser's question does not count
        // in the test's prompt and its login does not reach the secrets the controller reads.
        auto browserSignIn = std::make_shared<ProxySignIn>(
            AppEnvironment::prod, std::make_shared<MemorySecretStore>(), prompt);
        // Asked before the first page, so the browser's first request carries it.
        browserSignIn->refused(proxy->address(), std::nullopt);
        waitUntil([&] { return browserSignIn->loginFor(proxy->address()).has_value(); }, 5s);
        browser.setClient(std::make_unique<QtHttpClient>(browserSignIn));
    }

    // Compares whole texts, so a message with "Sign-in failed: " in front does not match the bare
    // sentence.
    bool showed(const std::string& text) const {
        return std::find(shown.begin(), shown.end(), text) != shown.end();
    }

    std::string askedSignIn() const {
        return "The proxy server " + proxy->address() + " asks for a sign-in.";
    }

    std::optional<test::TestProxy> proxy;
    std::shared_ptr<ScriptedProxyPrompt> prompt = std::make_shared<ScriptedProxyPrompt>();
    // Uses prompt in its initialiser, so it must stay declared below it.
    std::shared_ptr<ProxySignIn> proxySignIn =
        std::make_shared<ProxySignIn>(AppEnvironment::prod, secrets, prompt);
    std::vector<std::string> shown;
};

TEST_F(ProxyControllerTest, SignsInAndPrintsThroughAProxyThatAsksNothing) {
    startProxy();
    chooseOffice();
    startThroughProxy();
    ASSERT_TRUE(waitUntil([&] { return controller->signedIn() && polled(); }, 30s)) << diagnose();
    cloud.addFax(incoming("through-proxy"));
    ASSERT_TRUE(waitUntil([&] { return printed(); }, 30s)) << diagnose();

    const std::string log = proxy->accessLog();
    // With port 8080, for example, the log must contain "telvora-office.test:8080/v1/inbox". The
    // paths run from discovery and registration through the token to the inbox and the download.
    for (const char* path : {"/.well-known/oauth-authorization-server", "/oauth/register",
                             "/oauth/token", "/v1/inbox", "/download/"})
        EXPECT_NE(log.find(std::string(officeHost) + ":" + std::to_string(cloud.port()) + path),
                  std::string::npos)
            << path << " did not pass the proxy:\n"
            << log;
    EXPECT_TRUE(prompt->asked.empty()) << "a proxy that asks nothing gets no question";
}

TEST_F(ProxyControllerTest, AsksOnceForTheProxySignInKeepsItAndReusesItSilently) {
    startProxy({{alice.user, alice.password}});
    browserSignsInToProxy(alice);
    prompt->answers.push_back(alice);
    chooseOffice();
    startThroughProxy();
    ASSERT_TRUE(waitUntil([&] { return controller->signedIn() && polled(); }, 30s)) << diagnose();
    cloud.addFax(incoming("first"));
    ASSERT_TRUE(waitUntil([&] { return printed(); }, 30s)) << diagnose();
    // Sign-in, polling and the first fax together lead to a single question, and its flag is false
    // because no login had been turned down before it.
    EXPECT_EQ(prompt->asked,
              (std::vector<ScriptedProxyPrompt::Question>{{proxy->address(), false}}));
    const auto stored = await(secrets->read("telvora_desktop.prod.proxy_sign_in"));
    ASSERT_TRUE(stored) << "the answer is kept beside the tokens";
    EXPECT_NE(stored->find(proxy->address()), std::string::npos);

    // A new start of the program reads the kept answer and never asks.
    await(controller->waitForPoll());
    controller.reset();
    // A fresh object holds nothing in memory, so the login has to come from secrets. The prompt's
    // only answer is used up, so a second question would be declined.
    proxySignIn = std::make_shared<ProxySignIn>(AppEnvironment::prod, secrets, prompt);
    cloud.addFax(incoming("second"));
    startThroughProxy();
    // The first job file is still there, so the second fax brings the count to two.
    ASSERT_TRUE(waitUntil([&] { return printers.jobFiles("office").size() == 2; }, 30s))
        << diagnose();
    EXPECT_EQ(prompt->asked.size(), 1u);
    // The list of shown texts is not cleared between the two controllers, so this covers both
    // starts.
    EXPECT_FALSE(showed(askedSignIn())) << "a kept answer is given silently";
}

TEST_F(ProxyControllerTest, AWrongPasswordShowsTheProxysWordsAndAsksAgain) {
    startProxy({{alice.user, alice.password}});
    browserSignsInToProxy(alice);
    // The first question gets the wrong password and the second the right one. Since shown only
    // grows, the condition below holds back the first answer and lets the second through without a
    // wait.
    prompt->answers = {ProxyLogin{alice.user, "wrong"}, alice};
    // The user answers once the window has said what the proxy wants.
    prompt->answerWhen = [&] { return showed("Sign-in failed: " + askedSignIn()); };
    chooseOffice();
    startThroughProxy();
    ASSERT_TRUE(waitUntil([&] { return controller->signedIn() && polled(); }, 30s)) << diagnose();
    cloud.addFax(incoming("after-retry"));
    ASSERT_TRUE(waitUntil([&] { return printed(); }, 30s)) << diagnose();
    // The second question carries true, which tells the user that the login just given was turned
    // down.
    EXPECT_EQ(prompt->asked, (std::vector<ScriptedProxyPrompt::Question>{
                                 {proxy->address(), false}, {proxy->address(), true}}));
    for (const std::string& text : shown)
        EXPECT_EQ(text.find("wrong"), std::string::npos) << "the password is never shown";
}

// No answer is queued, so the prompt declines the first question.
TEST_F(ProxyControllerTest, ADeclinedProxySignInStopsTheSignInWithTheProxysWordsAtOnce) {
    startProxy({{alice.user, alice.password}});
    startThroughProxy();
    const auto started = std::chrono::steady_clock::now();
    // The wait allows 10 s, longer than the 5 s limit checked below, so a late failure is reported
    // as late and not as missing.
    ASSERT_TRUE(waitUntil([&] { return controller->signInPhase() == SignInPhase::failed; }, 10s))
        << diagnose();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(controller->signInError(), "Sign-in failed: " + askedSignIn());
    EXPECT_EQ(prompt->asked.size(), 1u);
    EXPECT_TRUE(browser.opened.empty());
}

TEST_F(ProxyControllerTest, AProxyThatGoesAwayIsNamedAndPrintingResumesWhenItIsBack) {
    startProxy();
    // A stored session lets the controller poll without a browser sign-in.
    storeSession();
    chooseOffice();
    startThroughProxy();
    ASSERT_TRUE(waitUntil([&] { return polled(); }, 30s)) << diagnose();
    cloud.addFax(incoming("before"));
    ASSERT_TRUE(waitUntil([&] { return printed(); }, 30s)) << diagnose();

    proxy->halt();
    const std::string refused = "The proxy server " + proxy->address() + " refused the connection.";
    ASSERT_TRUE(waitUntil([&] { return controller->lastError() == refused; }, 10s)) << diagnose();
    // The general connection text must not have appeared even briefly, since the proxy is the
    // known cause.
    EXPECT_FALSE(showed(AppController::connectFailed));
    cloud.addFax(incoming("while-away"));
    // The condition is never true, so this waits out the full second, giving the controller time
    // to print the fax if it wrongly could.
    waitUntil([] { return false; }, 1s);
    EXPECT_EQ(printers.jobFiles("office").size(), 1u);

    proxy->resume();
    // Two files are the fax from before the halt and the one added during it, so the latter was
    // delayed and not lost.
    ASSERT_TRUE(waitUntil([&] { return printers.jobFiles("office").size() == 2; }, 30s))
        << diagnose();
    ASSERT_TRUE(waitUntil([&] { return !controller->lastError(); }, 10s)) << diagnose();
}

} // namespace
} // namespace telvora
