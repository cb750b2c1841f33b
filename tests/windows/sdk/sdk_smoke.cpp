// Uses each library of the Windows SDK once and prints one line per check; exits non-zero when
// a check fails. Run under wine with a display: it opens a window and a tray icon, saves a
// picture of the window, and quits by itself.
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QHostAddress>
#include <QPixmap>
#include <QPushButton>
#include <QSslSocket>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroiodevice.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotcpserver.h>
#include <qcoro/qcorotimer.h>

#include <mupdf/fitz.h>
#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Raised by report alone. Both the checks in main and the later coroutine add to it, and
// runAsyncChecks reads it last to choose the exit code.
int failures = 0;

// An empty detail also drops the ": " separator, so a bare check prints as "ok   tray available".
void report(const char *what, bool ok, const std::string &detail = {})
{
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what, detail.empty() ? "" : ": ",
                detail.c_str());
    // Flushed per line so that results already reported still reach a redirected log if a later
    // check crashes or hangs.
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

// The sign-in redirect's pattern: a server on the loopback address receives one request.
QCoro::Task<QByteArray> loopbackRequest()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port, which serverPort() then gives to the client. Any
    // early return here is an empty array, which fails the caller's prefix check.
    if (!server.listen(QHostAddress::LocalHost, 0))
        co_return QByteArray();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    // The accepted socket belongs to the server, so it is not deleted here and must not be used
    // once this coroutine ends.
    QTcpSocket *accepted = co_await qCoro(server).waitForNewConnection(std::chrono::seconds(10));
    if (!accepted)
        co_return QByteArray();
    client.write("GET /callback?code=abc HTTP/1.1\r\n\r\n");
    const QByteArray request = co_await qCoro(accepted).readAll();
    co_return request;
}

QCoro::Task<int> concurrentAnswer()
{
    // The lambda runs on a pool thread; the coroutine suspends meanwhile and needs the running
    // event loop to resume.
    const int answer = co_await QtConcurrent::run([] { return 6 * 7; });
    co_return answer;
}

// Renders the first page of a PDF to grey pixels at 50 dpi; returns the pixmap's dark share
// and fills the JPEG it encodes with TurboJPEG.
std::string renderAndEncode(const QByteArray &pdf, unsigned long &jpegSize)
{
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        return "no context";
    std::string result;
    fz_buffer *buffer = nullptr;
    fz_stream *stream = nullptr;
    fz_document *doc = nullptr;
    fz_pixmap *pix = nullptr;
    // fz_try is built on setjmp, so without fz_var these pointers, assigned inside the block,
    // could have indeterminate values when fz_always drops them after an error.
    fz_var(buffer);
    fz_var(stream);
    fz_var(doc);
    fz_var(pix);
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
        buffer = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char *>(pdf.constData()), pdf.size());
        stream = fz_open_buffer(ctx, buffer);
        doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
        // PDF units are 1/72 inch, so a 612x792 page comes out as 425x550 pixels.
        const float scale = 50.0f / 72.0f;
        pix = fz_new_pixmap_from_page_number(ctx, doc, 0, fz_scale(scale, scale),
                                             fz_device_gray(ctx), 0);
        const int w = fz_pixmap_width(ctx, pix);
        const int h = fz_pixmap_height(ctx, pix);
        const unsigned char *samples = fz_pixmap_samples(ctx, pix);
        long dark = 0;
        // Grey without alpha is one byte per pixel, so a flat index over w * h covers the picture.
        // Values 0 to 127 count as dark.
        for (int i = 0; i < w * h; ++i)
            dark += samples[i] < 128;
        result = std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(dark) +
                 " dark pixels";

        tjhandle tj = tjInitCompress();
        unsigned char *jpeg = nullptr;
        jpegSize = 0;
        // With jpeg null on entry, TurboJPEG allocates the output itself, hence tjFree below. A
        // failed encode reports size 0, which the caller's size check rejects.
        if (tjCompress2(tj, samples, w, fz_pixmap_stride(ctx, pix), h, TJPF_GRAY, &jpeg,
                        &jpegSize, TJSAMP_GRAY, 85, TJFLAG_ACCURATEDCT) != 0)
            jpegSize = 0;
        tjFree(jpeg);
        tjDestroy(tj);
    }
    fz_always(ctx)
    {
        // The drop functions accept null, so this also cleans up when an early step threw before
        // the later objects existed.
        fz_drop_pixmap(ctx, pix);
        fz_drop_document(ctx, doc);
        fz_drop_stream(ctx, stream);
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx)
    {
        result = std::string("error: ") + fz_caught_message(ctx);
    }
    fz_drop_context(ctx);
    return result;
}

QCoro::Task<> runAsyncChecks(QApplication *app, QWidget *window, QString screenshotPath)
{
    const int answer = co_await concurrentAnswer();
    report("QtConcurrent::run through QCoro", answer == 42, std::to_string(answer));
    const QByteArray request = co_await loopbackRequest();
    report("QTcpServer on 127.0.0.1 through QCoro", request.startsWith("GET /callback?code=abc"),
           request.left(30).toStdString());
    // Give the window time to paint before its picture is taken.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1500));
    // Reached only after the sleep has suspended this coroutine, so the event loop is already
    // running when app->exit is called below; an exit before exec() would have no effect.
    if (!screenshotPath.isEmpty())
        report("window picture", window->grab().save(screenshotPath), screenshotPath.toStdString());
    app->exit(failures == 0 ? 0 : 1);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString pdfPath = args.value(1);
    const QString screenshotPath = args.value(2);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Telvora SDK check"));
    auto *layout = new QVBoxLayout(&window);
    auto *button = new QPushButton(QStringLiteral("Sign in with your browser"), &window);
    layout->addWidget(button);
    window.resize(360, 120);
    window.show();

    QPixmap iconPixmap(16, 16);
    iconPixmap.fill(Qt::darkBlue);
    QSystemTrayIcon tray{QIcon(iconPixmap)};
    tray.show();

    const QFontInfo fontInfo(button->font());
    // Passes whatever the font is; the line just shows which family was requested and which one
    // was resolved.
    report("window font", true,
           (button->font().family() + QStringLiteral(" -> ") + fontInfo.family()).toStdString());
    report("platform", QGuiApplication::platformName() == QStringLiteral("windows"),
           QGuiApplication::platformName().toStdString());
    report("tray available", QSystemTrayIcon::isSystemTrayAvailable());
    report("TLS via Schannel",
           QSslSocket::availableBackends().contains(QStringLiteral("schannel")) &&
               QSslSocket::supportsSsl(),
           QSslSocket::activeBackend().toStdString());

    const auto parsed = nlohmann::json::parse(R"({"faxes":[{"id":"f1"}]})");
    report("nlohmann-json", parsed["faxes"][0]["id"] == "f1");

    QFile pdfFile(pdfPath);
    if (pdfFile.open(QIODevice::ReadOnly)) {
        unsigned long jpegSize = 0;
        const std::string rendered = renderAndEncode(pdfFile.readAll(), jpegSize);
        // Error texts lack "dark pixels", and a blank page gives "425x550, 0 dark pixels"; both
        // fail. The leading comma and space keep a count such as 10 from matching.
        report("MuPDF render", rendered.find("dark pixels") != std::string::npos &&
                                   rendered.find(", 0 dark") == std::string::npos,
               rendered);
        report("TurboJPEG encode", jpegSize > 100, std::to_string(jpegSize) + " bytes");
    } else {
        report("MuPDF render", false, "cannot open " + pdfPath.toStdString());
    }

    // Kept until the event loop ends: the checks run as the loop delivers their events.
    const QCoro::Task<> asyncChecks = runAsyncChecks(&app, &window, screenshotPath);
    // Exit code 2 marks a timeout, apart from 1 for failed checks. The timer fires only inside the
    // event loop, so it bounds the asynchronous checks and not the ones above.
    QTimer::singleShot(60000, &app, [&] {
        report("finished in time", false);
        app.exit(2);
    });
    return app.exec();
}
