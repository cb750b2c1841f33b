// The controller as the program runs it (see controller_fixture.h), over HTTPS: the simulator
// serves a certificate made for this run, whose root SSL_CERT_FILE names.

#include "controller_fixture.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

class HttpsControllerTest : public AppControllerSystemTest {
protected:
    // The simulator starts in SetUp, after this has chosen what it serves.
    explicit HttpsControllerTest(const char* leaf = "good.pem") {
        const QString certs = QStringLiteral(TELVORA_TLS_CERTS "/");
        const auto tls = sim::serverTlsConfiguration(certs + leaf, certs + "leaf.key");
        if (tls)
            cloud.useTls(*tls);
    }
};

TEST_F(HttpsControllerTest, SignsInThroughTheBrowserPollsAndPrintsAFax) {
    ASSERT_EQ(cloud.baseUrl().substr(0, 8), "https://");
    chooseOffice();
    start();
    ASSERT_TRUE(waitUntil([&] { return controller->signedIn() && controller->printing(); }))
        << diagnose();
    ASSERT_TRUE(waitUntil([&] { return polled(); })) << diagnose();
    cloud.addFax(incoming("secure-1", 2));
    ASSERT_TRUE(waitUntil([&] { return printed(); }, 30s)) << diagnose();
    ASSERT_TRUE(waitUntil([&] { return hasEvent(PrintEventKind::printed); })) << diagnose();
    EXPECT_EQ(printers.jobFiles("office").size(), 1u);
    EXPECT_FALSE(controller->localCause());
}

class ExpiredCertificateControllerTest : public HttpsControllerTest {
protected:
    ExpiredCertificateControllerTest() : HttpsControllerTest("expired.pem") {}
};

// A refused certificate is named as the cause on this computer, and the stored token never
// leaves it.
TEST_F(ExpiredCertificateControllerTest, NamesTheRefusalAsTheLocalCauseAndSendsNothing) {
    storeSession();
    chooseOffice();
    start();
    ASSERT_TRUE(waitUntil([&] { return controller->localCause().has_value(); })) << diagnose();
    EXPECT_EQ(*controller->localCause(),
              "The secure connection to 127.0.0.1 was refused: its certificate has expired.");
    EXPECT_EQ(controller->lastError(), "Could not reach Telvora. Retrying.");
    EXPECT_TRUE(controller->signedIn()) << "a refused connection is no refused session";
    EXPECT_TRUE(cloud.requests().empty());
}

} // namespace
} // namespace telvora
