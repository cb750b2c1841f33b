#pragma once

#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

namespace telvora::test {

// A private squid proxy on 127.0.0.1 for one test, started by tests/fixtures/test_proxy/test-proxy.
// The host names it is given resolve to 127.0.0.1 inside the proxy only; with logins it asks for
// Basic sign-in. While it is the system's proxy, this process's requests go through it.
class TestProxy {
public:
    struct Options {
        std::vector<std::string> hosts;
        std::vector<std::pair<std::string, std::string>> logins; // user, password
    };

    explicit TestProxy(const Options& options);
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    quint16 port() const { return port_; }
    // "127.0.0.1:<port>", as the program names the proxy to the user.
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Makes it the system's proxy of this process (http_proxy and https_proxy) until destroyed.
    void useAsSystemProxy();
    // Ends the proxy, keeping its port for `resume`.
    void halt();
    void resume();
    // The proxy's access log so far: one line per request it handled.
    std::string accessLog() const;

private:
    void run(const std::vector<std::string>& arguments) const;
    std::string instance_;
    quint16 port_ = 0;
    bool proxying_ = false;
};

} // namespace telvora::test
