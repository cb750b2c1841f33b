#include "api/qt_http_client.h"
#include "cloud_simulator.h"
#include "common/timeout_error.h"
#include "support/await.h"

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

namespace telvora {
namespace {

using namespace std::chrono_literals;

// The demo starts the simulator as a program and learns its port from the first line.
TEST(CloudProgram, PrintsItsPortFirstAndServesTheSignInServer) {
    QProcess cloud;
    cloud.start(TELVORA_CLOUD_PROGRAM, {});
    ASSERT_TRUE(cloud.waitForStarted(5000));
    ASSERT_TRUE(cloud.waitForReadyRead(5000));
    const QByteArray line = cloud.readLine().trimmed();
    bool ok = false;
    const int port = line.toInt(&ok);
    ASSERT_TRUE(ok && port > 0) << line.toStdString();

    QtHttpClient http;
    const HttpResponse metadata = test::await(
        http.get(
            QUrl(QString("http://127.0.0.1:%1/.well-known/oauth-authorization-server").arg(port)),
            {}, 5s),
        10s);
    EXPECT_EQ(metadata.status, 200);
    EXPECT_TRUE(metadata.body.contains("\"token_endpoint\""));

    // The demo adds faxes through the control interface.
    const HttpResponse added =
        test::await(http.post(QUrl(QString("http://127.0.0.1:%1/_control/faxes").arg(port)), {},
                              R"({"id":"demo-1","pageCount":2,"fromNumber":"+15550100"})", 5s),
                    10s);
    EXPECT_EQ(added.status, 201);
    EXPECT_EQ(added.body, R"({"id":"demo-1"})");

    cloud.terminate();
    EXPECT_TRUE(cloud.waitForFinished(5000));
}

// The demo sends its own sample documents; the inbox then serves exactly those bytes, and anything
// that is not a PDF in base64 is refused rather than served as a broken fax.
TEST(CloudProgram, ServesTheDocumentThatAControlRequestBrings) {
    sim::CloudSimulator cloud;
    ASSERT_TRUE(cloud.start());
    const QUrl control(QString::fromStdString(cloud.baseUrl() + "/_control/faxes"));
    const QByteArray document = "%PDF-1.4\n% a sample fax\n%%EOF\n";
    QtHttpClient http;

    const HttpResponse added = test::await(
        http.post(control, {},
                  R"({"id":"sample","pageCount":1,"pdf":")" + document.toBase64() + R"("})", 5s),
        10s);
    ASSERT_EQ(added.status, 201) << added.body.toStdString();
    const HttpResponse served = test::await(
        http.get(QUrl(QString::fromStdString(cloud.downloadUrlOf("sample"))), {}, 5s), 10s);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, document);

    const struct {
        const char* name;
        QByteArray body;
    } refused[] = {
        {"not base64", R"({"pdf":"%%%"})"},
        {"not a PDF", R"({"pdf":")" + QByteArray("<html>").toBase64() + R"("})"},
        {"not a text", R"({"pdf":12})"},
    };
    for (const auto& c : refused) {
        const HttpResponse answer = test::await(http.post(control, {}, c.body, 5s), 10s);
        EXPECT_EQ(answer.status, 400) << c.name;
    }
}

// The soak asks for faxes whose download fails a given number of times before it works.
TEST(CloudProgram, AFaxCanFailItsFirstDownloads) {
    sim::CloudSimulator cloud;
    ASSERT_TRUE(cloud.start());
    QtHttpClient http;
    const HttpResponse added =
        test::await(http.post(QUrl(QString::fromStdString(cloud.baseUrl() + "/_control/faxes")), {},
                              R"({"id":"slow","failDownloads":2})", 5s),
                    10s);
    ASSERT_EQ(added.status, 201) << added.body.toStdString();
    const QUrl download(QString::fromStdString(cloud.downloadUrlOf("slow")));
    for (const int expected : {503, 503, 200, 200}) {
        const HttpResponse answer = test::await(http.get(download, {}, 5s), 10s);
        EXPECT_EQ(answer.status, expected);
    }
}

// A trickled answer never leaves the connection idle for long, so only a limit on the whole
// exchange stops it; given time, it arrives whole.
TEST(CloudProgram, ATrickledAnswerArrivesWholeOnlyForAPatientClient) {
    sim::CloudSimulator cloud;
    ASSERT_TRUE(cloud.start());
    const QUrl metadata(
        QString::fromStdString(cloud.baseUrl() + "/.well-known/oauth-authorization-server"));
    QtHttpClient http;
    const HttpResponse plain = test::await(http.get(metadata, {}, 5s), 10s);
    ASSERT_EQ(plain.status, 200);

    const HttpResponse set = test::await(
        http.post(QUrl(QString::fromStdString(cloud.baseUrl() + "/_control/faults")), {},
                  R"({"path":"/.well-known/oauth-authorization-server","trickleBytes":64,)"
                  R"("trickleEveryMs":60,"times":2})",
                  5s),
        10s);
    ASSERT_EQ(set.status, 200);
    QElapsedTimer clock;
    clock.start();
    const HttpResponse slow = test::await(http.get(metadata, {}, 10s), 20s);
    const auto chunks = (plain.body.size() + 63) / 64; // the head adds a few more
    EXPECT_GE(clock.elapsed(), chunks * 60);
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, plain.body);

    EXPECT_THROW(test::await(http.get(metadata, {}, 200ms), 10s), TimeoutError);
}

} // namespace
} // namespace telvora
