// Puts a session into the keyring as the program would after a sign-in, so that a test can start
// the real program signed in: store_session <access token> <refresh token> <client id>.

#include "auth/keychain_secret_store.h"
#include "auth/token_store.h"

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: store_session <access token> <refresh token> <client id>\n");
        return 2;
    }
    using namespace telvora;
    auto tokens =
        std::make_shared<TokenStore>(AppEnvironment::prod, std::make_shared<KeychainSecretStore>());
    try {
        QCoro::waitFor(tokens->saveClientId(argv[3]));
        QCoro::waitFor(tokens->saveTokens(
            StoredTokens{argv[1], std::string(argv[2]), systemNow() + std::chrono::hours(1)}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "store_session: %s\n", e.what());
        return 1;
    }
    return 0;
}
