/*
 * Checks that TokenStore answers from memory and stays in step with the keyring through saves,
 * deletes, failures and overlapping reads. The scripted keyring counts reads and can refuse one
 * key, hold a read open or act as locked, and the tests use those counts to tell a remembered
 * answer from a fresh one.
 */
#include "auth/token_store.h"
#include "common/shared_completion.h"
#include "support/await.h"
#include "support/scripted_secret_store.h"
#include "support/wait_until.h"

#include <QPointer>
#include <gtest/gtest.h>

namespace telvora {
namespace {

using namespace std::chrono;
using test::await;
using test::kAccessTokenKey;
using test::kExpiresAtKey;
using test::kRefreshTokenKey;

// One hour before the expiry that the fixture stores.
const Timestamp T0 = fromUtc(2026, 12, 15, 9);

// The three entries are written to the store beneath the scripted layer, so the setup does not run
// into any scripted behaviour.
struct Fixture {
    std::shared_ptr<test::ScriptedSecretStore> secrets =
        std::make_shared<test::ScriptedSecretStore>();
    std::shared_ptr<TokenStore> store = std::make_shared<TokenStore>(AppEnvironment::prod, secrets);

    Fixture() {
        await(secrets->memory.write(kAccessTokenKey, "access-1"));
        await(secrets->memory.write(kExpiresAtKey, "2026-12-15T10:00:00.000Z"));
        await(secrets->memory.write(kRefreshTokenKey, "refresh-1"));
    }
    std::optional<StoredTokens> tokens() { return await(store->tokens()); }
};

TEST(TokenStore, ReadsTheKeyringOnceAndFollowsItsOwnSavesAndDeletes) {
    Fixture f;
    ASSERT_TRUE(f.tokens());
    // One read for each of the three keys; the count staying at 3 afterwards shows that later
    // answers came from memory.
    EXPECT_EQ(f.secrets->reads, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.tokens()->accessToken, "access-1");
    EXPECT_EQ(f.secrets->reads, 3) << "a poll does not ask the keyring again";

    await(f.store->saveTokens(StoredTokens{"access-2", std::nullopt, T0 + hours(2)}));
    auto tokens = f.tokens();
    EXPECT_EQ(tokens->accessToken, "access-2");
    EXPECT_EQ(tokens->refreshToken, "refresh-1") << "a save without one keeps the stored one";
    EXPECT_EQ(tokens->expiresAt, T0 + hours(2));
    await(f.store->saveTokens(StoredTokens{"access-3", "refresh-3", T0 + hours(3)}));
    EXPECT_EQ(f.tokens()->refreshToken, "refresh-3");
    EXPECT_EQ(f.secrets->reads, 3);

    // The deletion itself is remembered, so the next call reports no tokens without a fourth read.
    await(f.store->deleteTokens());
    EXPECT_FALSE(f.tokens());
    EXPECT_EQ(f.secrets->reads, 3);
    EXPECT_TRUE(f.secrets->memory.values().empty());
}

TEST(TokenStore, NoTokensAreRememberedToo) {
    Fixture f;
    await(f.secrets->memory.remove(kAccessTokenKey));
    EXPECT_FALSE(f.tokens());
    EXPECT_FALSE(f.tokens());
    // A missing access token ends the lookup after one key, and the second call is answered from
    // memory.
    EXPECT_EQ(f.secrets->reads, 1);
}

TEST(TokenStore, ASaveThatFailsPartWayIsReadBackFromTheKeyring) {
    Fixture f;
    f.tokens();
    f.secrets->refusedWriteKey = kExpiresAtKey;
    EXPECT_THROW(await(f.store->saveTokens(StoredTokens{"access-2", "refresh-2", T0})),
                 SecretStoreError);
    const auto tokens = f.tokens();
    // The failed save makes the store forget what it remembered, so three more reads follow the
    // first three. The access token was written before the refused expiry and the refresh token
    // was not reached, hence the mix of new and old below.
    EXPECT_EQ(f.secrets->reads, 6);
    EXPECT_EQ(tokens->accessToken, "access-2") << "what the keyring holds now";
    EXPECT_EQ(tokens->refreshToken, "refresh-1");
}

TEST(TokenStore, AReadOverlappedByASaveDoesNotPutBackOlderTokens) {
    Fixture f;
    // Keeps the read below unfinished until the test completes it, so that the save can overtake
    // it.
    f.secrets->held = SharedCompletion<>();
    auto reading = f.store->tokens(); // holds the old access token
    await(f.store->saveTokens(StoredTokens{"access-2", "refresh-2", T0 + hours(2)}));
    f.secrets->held->succeed();
    f.secrets->held.reset();
    // The overtaken caller still gets the tokens it read, but they must not replace the newer ones
    // in memory, as the next line checks.
    EXPECT_EQ(await(std::move(reading))->accessToken, "access-1");
    EXPECT_EQ(f.tokens()->accessToken, "access-2");
}

// The keyring refused the tokens a refresh brought (it is locked): they live in memory, and every
// write to a locked keyring may ask the user to unlock it. So a read gives them without writing
// again; the write comes when the keyring opens, and once it holds them the watch ends.
TEST(TokenStore, RefusedTokensAreWrittenAgainWhenTheKeyringOpensNotAtEveryRead) {
    auto secrets = std::make_shared<test::ScriptedSecretStore>();
    std::function<void()> opened;
    // A QPointer turns null when its object is destroyed, which lets the test see the store drop
    // the watch it was handed.
    QPointer<QObject> watch;
    auto store = std::make_shared<TokenStore>(
        AppEnvironment::prod, secrets,
        [&](std::function<void()> usable) {
            opened = std::move(usable);
            auto object = std::make_unique<QObject>();
            watch = object.get();
            return object;
        },
        hours(1));
    int writes = 0;
    secrets->onWrite = [&](const std::string&) { ++writes; };
    secrets->shut = SecretStoreError::Reason::locked;

    const StoredTokens rotated{"access-2", "refresh-2", T0 + hours(1)};
    await(store->keepTokens(rotated));
    ASSERT_TRUE(opened) << "nothing watches for the keyring to open";
    // Taken after keepTokens, so the attempts it made are part of the baseline and just the reads
    // that follow are measured.
    const int refused = writes;
    for (int read = 0; read < 5; ++read)
        EXPECT_EQ(await(store->tokens()), rotated);
    EXPECT_EQ(writes, refused) << "the refused tokens were written again at a read";

    // The keyring must be usable before the callback runs, because the callback is what sets off
    // the new write.
    secrets->shut.reset();
    opened();
    ASSERT_TRUE(test::waitUntil([&] { return secrets->has(kRefreshTokenKey); }));
    EXPECT_EQ(secrets->memory.values().at(kRefreshTokenKey), "refresh-2");
    EXPECT_EQ(secrets->memory.values().at(kAccessTokenKey), "access-2");
    EXPECT_TRUE(test::waitUntil([&] { return watch.isNull(); })) << "the watch outlived its use";
}

} // namespace
} // namespace telvora
