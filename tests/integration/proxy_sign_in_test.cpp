/*
 * Drives ProxySignIn through one story over an in-memory secret store: a first question, a
 * restart, a refused login and a declined question. ListPrompt gives its prepared answers in order
 * and records what it was asked, so the comparison at the end catches a surplus question from
 * whichever step caused it. The steps build on each other's stored state and cannot be reordered.
 */
#include "api/proxy_sign_in.h"
#include "support/await.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

class ListPrompt final : public ProxyPrompt {
public:
    std::deque<std::optional<ProxyLogin>> answers;
    std::vector<std::pair<std::string, bool>> asked;
    QCoro::Task<std::optional<ProxyLogin>> ask(std::string proxy, bool refused) override {
        asked.emplace_back(proxy, refused);
        std::optional<ProxyLogin> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
};

// The quotes in the password must survive storing and loading, which the comparison after the
// restart checks.
const ProxyLogin alice{"alice", "s3cret \"quoted\""};

TEST(ProxySignIn, AsksOnceKeepsTheAnswerAndAsksAgainOnlyWhenTheProxyRefusesIt) {
    auto secrets = std::make_shared<MemorySecretStore>();
    auto prompt = std::make_shared<ListPrompt>();
    // The empty second entry is the user declining. A third question would be declined too, so
    // only the asked list could reveal it.
    prompt->answers = {alice, std::nullopt};
    auto signIn = std::make_shared<ProxySignIn>(AppEnvironment::prod, secrets, prompt);
    int answered = 0;
    QObject::connect(signIn.get(), &ProxySignIn::answered, [&] { ++answered; });

    // Two requests stopped at once put one question.
    signIn->refused("office:3128", std::nullopt);
    signIn->refused("office:3128", std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return answered == 1; }, 5s));
    EXPECT_EQ(signIn->loginFor("office:3128"), alice);
    EXPECT_EQ(signIn->loginFor("elsewhere:3128"), std::nullopt) << "never sent to another proxy";
    EXPECT_TRUE(secrets->values().count("telvora_desktop.prod.proxy_sign_in"));

    // A new start reads the kept answer without asking.
    auto restarted = std::make_shared<ProxySignIn>(AppEnvironment::prod, secrets, prompt);
    await(restarted->load());
    EXPECT_EQ(restarted->loginFor("office:3128"), alice);

    // Refused: forgotten, and asked again saying so; the user declines.
    signIn->refused("office:3128", alice);
    EXPECT_EQ(signIn->loginFor("office:3128"), std::nullopt);
    // Waits on asking() because a decline leaves the answered count at 1.
    ASSERT_TRUE(waitUntil([&] { return !signIn->asking(); }, 5s));
    // Declined: the next stop within the quiet time asks nothing.
    signIn->refused("office:3128", std::nullopt);
    // Lets the event loop run for the full 100 ms, so that a wrongly put question has time to be
    // recorded.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(prompt->asked, (std::vector<std::pair<std::string, bool>>{{"office:3128", false},
                                                                        {"office:3128", true}}));
    EXPECT_EQ(answered, 1);
}

} // namespace
} // namespace telvora
