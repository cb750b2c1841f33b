/*
 * Writes tokens and a client id to the key store through one TokenStore and reads them back
 * through a second that shares only the service name with the first, so the values must come from
 * the key store. The deletions then show that tokens and client id are removed independently.
 */
#include "auth/keychain_secret_store.h"
#include "auth/token_store.h"
#include "support/await.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::await;

// Runs against the real Secret Service (a private keyring started by with_keyring.sh).
TEST(KeychainSecretStore, KeepsTokensWhereANewStoreObjectFindsThem) {
    const std::string service = "Telvora Connect (test)";
    const StoredTokens written{"access-1", "refresh-1", fromUtc(2026, 12, 15, 10, 30, 0, 120000)};
    {
        // Both store objects end with this block, so nothing they hold in memory can serve the
        // reads below.
        auto store = std::make_shared<TokenStore>(AppEnvironment::prod,
                                                  std::make_shared<KeychainSecretStore>(service));
        await(store->saveTokens(written), 20s);
        await(store->saveClientId("client-1"), 20s);
    }

    auto secrets = std::make_shared<KeychainSecretStore>(service);
    auto store = std::make_shared<TokenStore>(AppEnvironment::prod, secrets);
    const auto read = await(store->tokens(), 20s);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->accessToken, "access-1");
    EXPECT_EQ(read->refreshToken, "refresh-1");
    EXPECT_EQ(read->expiresAt, written.expiresAt);
    // The stored text keeps milliseconds: the 120000 microseconds given above become ".120".
    EXPECT_EQ(await(secrets->read("telvora_desktop.prod.expires_at"), 20s),
              "2026-12-15T10:30:00.120Z");
    EXPECT_EQ(await(store->clientId(), 20s), "client-1");

    await(store->deleteTokens(), 20s);
    EXPECT_FALSE(await(store->tokens(), 20s).has_value());
    // Reads the entry directly, past TokenStore, to show that it is really gone.
    EXPECT_FALSE(await(secrets->read("telvora_desktop.prod.refresh_token"), 20s).has_value());
    await(store->deleteTokens(), 20s); // deleting what is gone is no error
    EXPECT_EQ(await(store->clientId(), 20s), "client-1");
    await(store->deleteClientId(), 20s);
    EXPECT_FALSE(await(store->clientId(), 20s).has_value());
}

} // namespace
} // namespace telvora
