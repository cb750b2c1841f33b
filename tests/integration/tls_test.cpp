// The HTTP client over TLS against servers with the certificates of tests/fixtures/tls, made for
// this run; SSL_CERT_FILE names their root, as a company hands out its own.

#include "api/qt_http_client.h"
#include "api/tls_policy.h"
#include "cloud_simulator.h"
#include "local_cause.h"
#include "support/await.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace telvora {
namespace {

using namespace std::chrono_literals;

QString certs(const QString& name) {
    return QStringLiteral(TELVORA_TLS_CERTS "/") + name;
}

QUrl metadataUrl(const std::string& base) {
    return QUrl(QString::fromStdString(base + "/.well-known/oauth-authorization-server"));
}

// The failure of one GET, or none when it was answered.
std::exception_ptr failureOf(const QUrl& url) {
    QtHttpClient http;
    try {
        test::await(http.get(url, {}, 5s), 10s);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// A server that speaks nothing newer than TLS 1.1, with the good leaf.
class OldTlsServer {
public:
    OldTlsServer() {
        process_.start(QStringLiteral(TELVORA_OLD_TLS_SERVER),
                       {certs("good.pem"), certs("leaf.key")});
        if (process_.waitForReadyRead(10000))
            port_ = process_.readLine().trimmed().toInt();
    }
    ~OldTlsServer() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // What the server printed: a handshake it finished and any bytes it received after one.
    QByteArray log() {
        process_.waitForReadyRead(300);
        return process_.readAll();
    }

private:
    QProcess process_;
    int port_ = 0;
};

struct Refusal {
    const char* leaf; // served by the simulator; none for the server of old TLS versions
    const char* words;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << (refusal.leaf ? refusal.leaf : "a server of TLS 1.1");
}

class TlsRefusalTest : public ::testing::TestWithParam<Refusal> {};

// Each refusal names its reason, reaches the user as the local cause, and not one byte of the
// request (with its token) goes to the server.
TEST_P(TlsRefusalTest, NamesTheReasonAndSendsNothing) {
    const Refusal refusal = GetParam();
    std::exception_ptr failure;
    if (refusal.leaf) {
        sim::CloudSimulator cloud;
        const auto tls = sim::serverTlsConfiguration(certs(refusal.leaf), certs("leaf.key"));
        ASSERT_TRUE(tls);
        cloud.useTls(*tls);
        ASSERT_TRUE(cloud.start());
        failure = failureOf(metadataUrl(cloud.baseUrl()));
        EXPECT_TRUE(cloud.requests().empty()) << cloud.requests().size() << " requests arrived";
    } else {
        OldTlsServer server;
        ASSERT_GT(server.port(), 0);
        failure = failureOf(metadataUrl(server.baseUrl()));
        const QByteArray log = server.log();
        EXPECT_FALSE(log.contains("handshake:")) << log.toStdString();
        EXPECT_FALSE(log.contains("received:")) << log.toStdString();
    }
    ASSERT_TRUE(failure) << "the request was answered";
    try {
        std::rethrow_exception(failure);
    } catch (const TlsRefusedError& e) {
        EXPECT_EQ(std::string(e.what()), refusal.words);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a refused secure connection: " << e.what();
    }
    EXPECT_EQ(localCauseOf(failure).value_or("none"), refusal.words);
}

INSTANTIATE_TEST_SUITE_P(
    EveryReason, TlsRefusalTest,
    ::testing::Values(
        Refusal{"expired.pem",
                "The secure connection to 127.0.0.1 was refused: its certificate has expired."},
        Refusal{"not-yet-valid.pem",
                "The secure connection to 127.0.0.1 was refused: its certificate is not valid "
                "yet."},
        Refusal{"wrong-host.pem", "The secure connection to 127.0.0.1 was refused: its "
                                  "certificate was issued for a different name."},
        Refusal{"self-signed.pem",
                "The secure connection to 127.0.0.1 was refused: its certificate is self-signed."},
        Refusal{"unknown-root.pem",
                "The secure connection to 127.0.0.1 was refused: its certificate comes from an "
                "authority this computer does not trust."},
        Refusal{nullptr, "The secure connection to 127.0.0.1 was refused: it offers only TLS "
                         "versions older than 1.2."}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
        std::string name = info.param.leaf ? info.param.leaf : "tls_below_1_2";
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            c = c == '-' ? '_' : c;
        return name;
    });

// The program trusts the root that SSL_CERT_FILE names, and only because it names it.
TEST(TlsTrust, TheRootThatSslCertFileNamesIsTrustedOnTopOfTheSystemStore) {
    sim::CloudSimulator cloud;
    const auto tls = sim::serverTlsConfiguration(certs("good.pem"), certs("leaf.key"));
    ASSERT_TRUE(tls);
    cloud.useTls(*tls);
    ASSERT_TRUE(cloud.start());
    ASSERT_EQ(qEnvironmentVariable("SSL_CERT_FILE"), certs("root.pem"));

    QtHttpClient http;
    const HttpResponse metadata = test::await(http.get(metadataUrl(cloud.baseUrl()), {}, 5s), 10s);
    EXPECT_EQ(metadata.status, 200);
    EXPECT_EQ(cloud.requests().size(), 1u);

    const QByteArray saved = qgetenv("SSL_CERT_FILE");
    qunsetenv("SSL_CERT_FILE");
    const std::exception_ptr failure = failureOf(metadataUrl(cloud.baseUrl()));
    qputenv("SSL_CERT_FILE", saved);
    EXPECT_EQ(localCauseOf(failure).value_or("answered"),
              "The secure connection to 127.0.0.1 was refused: its certificate comes from an "
              "authority this computer does not trust.");
    EXPECT_EQ(cloud.requests().size(), 1u);
}

// The simulator as a program, started with a certificate and its key, serves HTTPS and names
// https addresses in its metadata.
TEST(TlsTrust, TheCloudProgramServesHttpsWithTheCertificateItIsGiven) {
    QProcess program;
    program.start(TELVORA_CLOUD_PROGRAM, {"--cert", certs("good.pem"), "--key", certs("leaf.key")});
    ASSERT_TRUE(program.waitForReadyRead(5000));
    const int port = program.readLine().trimmed().toInt();
    ASSERT_GT(port, 0);

    QtHttpClient http;
    const HttpResponse metadata = test::await(
        http.get(metadataUrl("https://127.0.0.1:" + std::to_string(port)), {}, 5s), 10s);
    EXPECT_EQ(metadata.status, 200);
    EXPECT_TRUE(metadata.body.contains(
        QByteArray("\"token_endpoint\":\"https://127.0.0.1:" + QByteArray::number(port))))
        << metadata.body.toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(5000));
}

} // namespace
} // namespace telvora
