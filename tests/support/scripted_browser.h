#pragma once

#include "api/qt_http_client.h"
#include "auth/auth_session.h"

#include <QUrl>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace telvora::test {

// The user's browser as a test plays it: it requests the authorization address and follows the
// sign-in server's redirect to the program's loopback server, unless told to stay on the page.
class ScriptedBrowser {
public:
    bool launches = true; // whether opening the browser works at all
    bool follows = true;  // whether the sign-in page redirects back to the program
    std::vector<std::string> opened;
    QByteArray lastPage;
    int loopbackStatus = 0;
    std::function<void()> afterSignInPage; // the user is looking at the sign-in page

    // The browser's own way to the network, as when it signs in to an office's proxy itself.
    void setClient(std::unique_ptr<HttpClient> client) { http_ = std::move(client); }

    OpenUrl opener() {
        return [this](std::string url) -> QCoro::Task<bool> {
            opened.push_back(url);
            if (!launches)
                co_return false;
            browse(url); // a browser runs on its own once launched
            co_return true;
        };
    }

private:
    QCoro::Task<void> browse(std::string url) {
        using namespace std::chrono_literals;
        try {
            const HttpResponse page =
                co_await http_->get(QUrl(QString::fromStdString(url)), {}, 5s);
            if (afterSignInPage)
                afterSignInPage();
            const auto location = page.header("location");
            if (page.status != 302 || !location || !follows)
                co_return;
            const HttpResponse back =
                co_await http_->get(QUrl(QString::fromUtf8(*location)), {}, 5s);
            loopbackStatus = back.status;
            lastPage = back.body;
        } catch (const std::exception&) {
        }
    }

    std::unique_ptr<HttpClient> http_ = std::make_unique<QtHttpClient>();
};

} // namespace telvora::test
