/*
 * Drives the proxy through an outside script: each operation is one run of it that either gives
 * back its output or throws with its error text. The constructor's "start" run returns the
 * instance, a directory path that names the proxy in the later runs and holds its access log. A
 * second run asks for the port. Making it the system's proxy changes the environment of the whole
 * process, and the destructor undoes that before it stops the proxy.
 */
#include "test_proxy.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace telvora::test {

namespace {

QByteArray runScript(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(TELVORA_TEST_PROXY_SCRIPT), arguments);
    // waitForFinished is false after a minute without an end and also when the script could not be
    // started, so both cases throw.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("test-proxy " + arguments.join(' ').toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    // Trimmed because callers use the output as a path or a number.
    return process.readAllStandardOutput().trimmed();
}

const char* const proxyVariables[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                      "no_proxy",   "NO_PROXY",    "all_proxy",  "ALL_PROXY"};

} // namespace

TestProxy::TestProxy(const Options& options) {
    QStringList arguments{"start"};
    for (const std::string& host : options.hosts)
        arguments << "--host" << QString::fromStdString(host);
    for (const auto& [user, password] : options.logins)
        arguments << "--login" << QString::fromStdString(user + ":" + password);
    arguments << QStringLiteral(TELVORA_TEST_PROXY_REGISTRY);
    instance_ = runScript(arguments).toStdString();
    port_ = runScript({"port", QString::fromStdString(instance_)}).toUShort();
}

TestProxy::~TestProxy() {
    if (proxying_)
        for (const char* name : proxyVariables)
            qunsetenv(name);
    try {
        run({"stop", instance_});
    } catch (const std::exception&) {
        // The registry's clean-up stops it at the end of the suite.
    }
}

void TestProxy::useAsSystemProxy() {
    // All eight are cleared first: an inherited no_proxy could otherwise exempt hosts, and an
    // upper-case variable could name another proxy.
    for (const char* name : proxyVariables)
        qunsetenv(name);
    const QByteArray url = QByteArray("http://") + QByteArray::fromStdString(address());
    qputenv("http_proxy", url);
    qputenv("https_proxy", url);
    proxying_ = true;
}

void TestProxy::halt() {
    run({"halt", instance_});
}

void TestProxy::resume() {
    run({"resume", instance_});
}

std::string TestProxy::accessLog() const {
    std::ifstream in(instance_ + "/access.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void TestProxy::run(const std::vector<std::string>& arguments) const {
    QStringList list;
    for (const std::string& a : arguments)
        list << QString::fromStdString(a);
    runScript(list);
}

} // namespace telvora::test
