/*
 * Wraps another HTTP client so that each request loses any User-Agent header it carries and gains
 * the program's own before it is passed on.
 */
#include "api/user_agent_client.h"

#include "api/qt_http_client.h"
#include "config/user_agent.h"

#include <algorithm>

namespace telvora {

UserAgentClient::UserAgentClient(std::unique_ptr<HttpClient> inner, std::string userAgent)
    : inner_(std::move(inner)), userAgent_(std::move(userAgent)) {}

QCoro::Task<HttpResponse> UserAgentClient::send(HttpRequest request) {
    // Erased first, since appending alone would leave the caller's value beside ours.
    std::erase_if(request.headers, [](const auto& header) {
        return header.first.compare("User-Agent", Qt::CaseInsensitive) == 0;
    });
    request.headers.emplace_back("User-Agent", QByteArray::fromStdString(userAgent_));
    return inner_->send(std::move(request));
}

void UserAgentClient::close() {
    inner_->close();
}

std::shared_ptr<UserAgentClient> openConnectionClient() {
    return std::make_shared<UserAgentClient>(std::make_unique<QtHttpClient>(), desktopUserAgent());
}

} // namespace telvora
