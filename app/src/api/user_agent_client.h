#pragma once

#include "api/http_client.h"

#include <memory>
#include <string>

namespace telvora {

// The connection's HTTP client: every request leaves with the program's User-Agent, whatever the
// caller set under that name in any letter case. Closing it closes the client it wraps.
class UserAgentClient final : public HttpClient {
public:
    UserAgentClient(std::unique_ptr<HttpClient> inner, std::string userAgent);

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    void close() override;

    const std::string& userAgent() const { return userAgent_; }

private:
    std::unique_ptr<HttpClient> inner_;
    std::string userAgent_;
};

// The client of one connection: Qt's network access with the program's User-Agent.
std::shared_ptr<UserAgentClient> openConnectionClient();

} // namespace telvora
