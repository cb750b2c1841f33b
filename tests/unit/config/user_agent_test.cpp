/*
 * Checks how a version number is taken from a system's own version text, how it is put into the
 * user agent, and which form the base addresses have. The desktop case expects Linux, so it passes
 * only on that system.
 */
#include "config/environment.h"
#include "config/user_agent.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

TEST(UserAgent, FindsTheFirstVersionNumber) {
    // The first run of digits wins and grows only by a dot with digits after it, so "10." and
    // "10..2" both end at 10. In the quoted text the 10 of the product name comes before 10.0 and
    // is taken.
    const std::pair<const char*, const char*> table[] = {
        {"10.0.19045", "10.0.19045"},
        {"6.1", "6.1"},
        {"Build 22631", "22631"},
        {"no digits here", "unknown"},
        {"", "unknown"},
        {"10.", "10"},
        {"10..2", "10"},
        {"\"Windows 10 Pro\" 10.0 (Build 19045)", "10"},
        {"6.1.0-18-amd64", "6.1.0"},
        {"v2.6.32.x", "2.6.32"},
    };
    for (const auto& [text, version] : table)
        EXPECT_EQ(parseOsVersion(text), version) << text;
}

TEST(UserAgent, NamesProgramVersionAndSystem) {
    EXPECT_EQ(userAgentFor({"Windows", "10.0.22631"}),
              "Telvora-Desktop/1.0.1 (Windows 10.0.22631)");
    EXPECT_EQ(userAgentFor({"Linux", "6.1.0-18-amd64"}), "Telvora-Desktop/1.0.1 (Linux 6.1.0)");
    const std::string value = desktopUserAgent();
    EXPECT_EQ(value.rfind("Telvora-Desktop/1.0.1 (Linux ", 0), 0u) << value;
    EXPECT_EQ(value.back(), ')');
    EXPECT_EQ(desktopUserAgent(), value);
}

TEST(Environment, ProdNamesItsStoredFilesAndAddresses) {
    EXPECT_EQ(environmentName(AppEnvironment::prod), "prod");
    for (const std::string& base :
         {authBaseUrl(AppEnvironment::prod), apiBaseUrl(AppEnvironment::prod)}) {
        EXPECT_TRUE(base.rfind("https://", 0) == 0 || base.rfind("http://127.0.0.1", 0) == 0)
            << base;
        EXPECT_NE(base.back(), '/');
    }
}

} // namespace
} // namespace telvora
