/*
 * Checks, as one table, which answer proxyAnswerFor chooses when a proxy asks for a login.
 */
#include "api/proxy_sign_in.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

struct AnswerCase {
    const char* what;
    bool systemSignsIn;
    ProxyLogin tried;
    std::optional<ProxyLogin> held;
    ProxyAnswer answer;
};

// The system's sign-in wins even when a login is held. Without it, a held login is given as long
// as it differs from the one just tried; if they are equal the answer is refused, which keeps a
// rejected login from being sent again.
TEST(ProxyAnswer, LeavesTheSystemsSignInFirstThenGivesTheHeldAnswerOnceThenAsks) {
    const ProxyLogin anna{"anna", "s3cret"};
    const AnswerCase cases[] = {
        {"the system signs in: nothing held", true, {}, std::nullopt, ProxyAnswer::leaveToSystem},
        {"the system signs in: before the held answer", true, {}, anna, ProxyAnswer::leaveToSystem},
        {"no system sign-in, an answer held", false, {}, anna, ProxyAnswer::giveHeld},
        {"no system sign-in, another answer was tried",
         false,
         {"bob", "x"},
         anna,
         ProxyAnswer::giveHeld},
        {"the held answer was refused", false, anna, anna, ProxyAnswer::refused},
        {"nothing held", false, {}, std::nullopt, ProxyAnswer::refused},
    };
    for (const AnswerCase& c : cases)
        EXPECT_EQ(proxyAnswerFor(c.systemSignsIn, c.tried, c.held), c.answer) << c.what;
}

} // namespace
} // namespace telvora
