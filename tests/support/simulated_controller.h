#pragma once

// The controller's collaborators as the system and widget tests give them: the cloud simulator's
// sign-in and inbox over the real HTTP client, the requests to the host over the application's
// end of the system channel, a private support folder, and the schedule's paces shrunk (30
// seconds become 150 ms, 120 seconds 600 ms). Each test adds its printer, stamper, keyring,
// login item and browser.

#include "api/qt_http_client.h"
#include "app_controller.h"
#include "cloud_simulator.h"
#include "platform/system_events.h"
#include "support/await.h"
#include "support/temp_dir.h"

#include <chrono>

namespace telvora::test {

inline AppControllerDeps simulatorDeps(const sim::CloudSimulator& cloud,
                                       engine::MethodChannel& appChannel, const TempDir& support) {
    using namespace std::chrono_literals;
    AppControllerDeps d;
    d.oauthConfig = OAuthClientConfig{cloud.baseUrl(), 5s};
    d.inboxConfig = InboxApiConfig{cloud.baseUrl(), 5s, 20s};
    d.httpClientFactory = [] { return std::make_unique<QtHttpClient>(); };
    d.showWindow = [&appChannel] { return SystemEvents::showWindow(appChannel); };
    d.notify = [&appChannel](QString title, QString body) {
        return SystemEvents::notify(appChannel, title, body);
    };
    d.supportDirectory = [&support] { return support.path(); };
    d.pollDelay = [](std::chrono::seconds s) { return std::chrono::milliseconds(s.count() * 5); };
    return d;
}

// A session with the simulator as a finished sign-in leaves it in the token store: a registered
// client and tokens whose access part is good for an hour.
inline sim::CloudSimulator::Grant storeSession(sim::CloudSimulator& cloud, TokenStore& tokens) {
    const auto grant = cloud.grantTokens();
    await(tokens.saveClientId(grant.clientId));
    await(tokens.saveTokens(
        StoredTokens{grant.accessToken, grant.refreshToken, systemNow() + std::chrono::hours(1)}));
    return grant;
}

} // namespace telvora::test
