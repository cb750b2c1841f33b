#include "api/proxy_sign_in.h"

#include "common/json.h"

#include <QTimer>

namespace telvora {

ProxyAnswer proxyAnswerFor(bool systemSignsIn, const ProxyLogin& tried,
                           const std::optional<ProxyLogin>& held) {
    // The user's own single sign-on goes first, so that it is never pre-empted by a prompt.
    if (systemSignsIn)
        return ProxyAnswer::leaveToSystem;
    // Qt asks again for a proxy whose answer it already sent only when the proxy refused it.
    if (held && !(tried == *held))
        return ProxyAnswer::giveHeld;
    return ProxyAnswer::refused;
}

ProxySignIn::ProxySignIn(AppEnvironment env, std::shared_ptr<SecretStore> secrets,
                         std::shared_ptr<ProxyPrompt> prompt,
                         std::chrono::milliseconds askAgainAfterDecline)
    : env_(env), secrets_(std::move(secrets)), prompt_(std::move(prompt)),
      askAgainAfterDecline_(askAgainAfterDecline) {}

std::string ProxySignIn::key() const {
    return "telvora_desktop." + environmentName(env_) + ".proxy_sign_in";
}

QCoro::Task<void> ProxySignIn::load() {
    auto self = shared_from_this();
    if (!loading_) {
        loading_ = SharedCompletion<>();
        // Started once; everyone who comes meanwhile waits for the same read.
        [](std::shared_ptr<ProxySignIn> self) -> QCoro::Task<void> {
            co_await self->_read();
            self->loading_->succeed();
        }(self);
    }
    co_await *loading_;
}

QCoro::Task<void> ProxySignIn::_read() {
    std::optional<std::string> stored;
    try {
        stored = co_await secrets_->read(key());
    } catch (const std::exception&) {
        // Without the storage the user is asked when the proxy wants a sign-in.
    }
    if (!stored || held_)
        co_return;
    Json value;
    try {
        value = parseJson(*stored);
    } catch (const std::exception&) {
        co_return;
    }
    if (!value.is_object() || !value.contains("proxy") || !value["proxy"].is_string() ||
        !value.contains("user") || !value["user"].is_string() || !value.contains("password") ||
        !value["password"].is_string())
        co_return;
    held_ =
        Held{value["proxy"].get<std::string>(),
             ProxyLogin{value["user"].get<std::string>(), value["password"].get<std::string>()}};
}

std::optional<ProxyLogin> ProxySignIn::loginFor(const std::string& proxy) const {
    if (held_ && held_->proxy == proxy)
        return held_->login;
    return std::nullopt;
}

void ProxySignIn::refused(const std::string& proxy, const std::optional<ProxyLogin>& tried) {
    const bool refusedAnswer = tried && loginFor(proxy) == tried;
    if (refusedAnswer)
        held_.reset();
    if (asking_ || !prompt_)
        return;
    // A user who closed the question is not asked at every poll.
    if (declinedAt_ && !refusedAnswer &&
        std::chrono::steady_clock::now() - *declinedAt_ < askAgainAfterDecline_)
        return;
    // Asked from the event loop: Qt calls here while it waits for the answer to a challenge.
    asking_ = true;
    QTimer::singleShot(0, this, [this, proxy, refusedAnswer] { _ask(proxy, refusedAnswer); });
}

QCoro::Task<void> ProxySignIn::_ask(std::string proxy, bool refusedBefore) {
    auto self = shared_from_this();
    std::optional<ProxyLogin> answer;
    try {
        answer = co_await prompt_->ask(proxy, refusedBefore);
    } catch (const std::exception&) {
        // A question that could not be put counts as declined.
    }
    asking_ = false;
    if (!answer) {
        declinedAt_ = std::chrono::steady_clock::now();
        co_return;
    }
    declinedAt_.reset();
    held_ = Held{proxy, *answer};
    Json value = Json::object();
    value["proxy"] = proxy;
    value["user"] = answer->user;
    value["password"] = answer->password;
    try {
        co_await secrets_->write(key(), value.dump());
    } catch (const std::exception&) {
        // Held for this run all the same; the next start asks again.
    }
    emit answered();
}

} // namespace telvora
