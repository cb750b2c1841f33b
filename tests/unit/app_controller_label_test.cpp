/*
 * Checks which label an account gets for its e-mail address, including addresses that merely
 * resemble a relay address.
 */
#include "app_controller.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

// The domain is matched without regard to case and must be everything after the "@", so a longer
// domain on either side keeps its own text. An empty e-mail gives no label, just like a missing
// one.
TEST(AccountLabel, HidesAppleRelayAddressesOnly) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> table[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"front.desk@example.com", "front.desk@example.com"},
        {"x7k2@privaterelay.appleid.com", "Apple ID (email hidden)"},
        {"X7K2@PrivateRelay.AppleID.COM", "Apple ID (email hidden)"},
        {"@privaterelay.appleid.com", "Apple ID (email hidden)"},
        {"privaterelay.appleid.com", "privaterelay.appleid.com"},
        {"me@privaterelay.appleid.com.example.org", "me@privaterelay.appleid.com.example.org"},
        {"me@notprivaterelay.appleid.com", "me@notprivaterelay.appleid.com"},
    };
    for (const auto& [email, label] : table)
        EXPECT_EQ(AppController::accountLabelFor(email), label) << email.value_or("<none>");
}

} // namespace
} // namespace telvora
