// The application library's entry: builds the program's objects on the host's event loop, puts
// the window's content into the host's slot and hands back at once.

#include "api/qt_http_client.h"
#include "app_controller.h"
#include "auth/keyring_connection.h"
#include "auth/token_store.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/telvora_engine.h"
#include "platform/platform_services.h"
#include "platform/start_at_login.h"
#include "platform/support_folder.h"
#include "platform/system_events.h"
#include "printing/page_stamp.h"
#include "printing/printing_package_printer.h"
#include "printing/printing_rasterizer.h"
#include "ui/fax_menu_bar.h"
#include "ui/proxy_sign_in_dialog.h"
#include "ui/qt_tray_service.h"
#include "ui/telvora_print_app.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>
#include <QWindow>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace telvora {
namespace {

// Everything the library builds. At exit only what the user sees goes: the controller and the
// line to the host stay until the process ends, so that an answer from the host still on its
// way finds the coroutine that waits for it alive.
struct Application {
    QString assetDirectory;
    std::unique_ptr<engine::LibraryMessenger> messenger;
    std::unique_ptr<engine::MethodChannel> systemChannel;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<SystemEvents> systemEvents;
    QPointer<TelvoraPrintApp> content;
    // The host's window, as Qt knows it, when the content lives in a native window of the host.
    std::unique_ptr<QWindow> hostWindow;
    std::unique_ptr<QtTrayService> tray;
    std::unique_ptr<FaxMenuBar> menuBar;

    // A fax already handed to the printer is sent to its end and its outcome recorded before the
    // program ends; the loop runs meanwhile, as the print needs it.
    void finishPrinting() {
        if (!controller)
            return;
        QEventLoop loop;
        auto done = std::make_shared<bool>(false);
        [](AppController& controller, std::shared_ptr<bool> done,
           QPointer<QEventLoop> loop) -> QCoro::Task<void> {
            co_await controller.finishPrinting(AppController::finishPrintingLimit);
            *done = true;
            if (loop)
                loop->quit();
        }(*controller, done, &loop);
        if (!*done)
            loop.exec();
    }

    void closeScreens() {
        menuBar.reset();
        tray.reset();
        delete content.data();
        hostWindow.reset();
    }
};

Application* running = nullptr;

std::string supportDirectory() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty())
        throw std::runtime_error("this desktop names no folder for application data");
    prepareSupportFolder(path.toStdString());
    return path.toStdString();
}

AppControllerDeps realCollaborators(engine::MethodChannel& channel) {
    AppControllerDeps d;
    const std::shared_ptr<SecretStore> secrets = platformSecretStore(supportDirectory);
    // A proxy's sign-in is kept beside the tokens and asked for in a dialog of its own.
    d.proxySignIn = std::make_shared<ProxySignIn>(AppEnvironment::prod, secrets,
                                                  std::make_shared<DialogProxyPrompt>());
    d.httpClientFactory = [proxySignIn = d.proxySignIn] {
        return std::make_unique<QtHttpClient>(proxySignIn);
    };
    // Tokens the keyring refused are written again once it opens, not at every request.
    d.tokenStore =
        std::make_shared<TokenStore>(AppEnvironment::prod, secrets,
                                     [](std::function<void()> usable) -> std::unique_ptr<QObject> {
                                         return std::make_unique<KeyringWatch>(std::move(usable));
                                     });
    d.printer = std::make_shared<PrintingPackagePrinter>();
    d.stamper = std::make_shared<PageStamper>(std::make_shared<PrintingRasterizer>());
    d.loginItem = std::make_shared<WindowsLoginItem>(StartAtLogin(
        platformRunValue(),
        // Windows keeps the command with its own separators.
        QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString()));
    d.openUrl = [](std::string url) -> QCoro::Task<bool> {
        co_return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    };
    d.supportDirectory = supportDirectory;
    d.showWindow = [&channel] { return SystemEvents::showWindow(channel); };
    d.notify = [&channel](QString title, QString body) {
        return SystemEvents::notify(channel, title, body);
    };
    return d;
}

// A Qt host hands a widget to fill.
void fillWidget(Application& app, QWidget* slot) {
    auto* content = new TelvoraPrintApp(*app.controller, slot);
    if (!slot->layout()) {
        auto* layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    slot->layout()->addWidget(content);
    app.content = content;
}

// A native host hands its window: the content becomes a native child window of it, which the
// host then sizes and focuses as its own child.
void embedInNativeWindow(Application& app, const TelvoraAppStart& start) {
    app.hostWindow.reset(QWindow::fromWinId(reinterpret_cast<WId>(start.contentSlot)));
    if (!app.hostWindow)
        throw std::runtime_error("the host's window cannot hold the content");
    auto* content = new TelvoraPrintApp(*app.controller, nullptr);
    content->setWindowFlags(Qt::FramelessWindowHint);
    content->winId();
    content->windowHandle()->setParent(app.hostWindow.get());
    content->show();
    app.content = content;
    if (start.attachContent)
        start.attachContent(start.hostContext, reinterpret_cast<void*>(content->winId()));
}

void putUpContent(Application& app, const TelvoraAppStart& start) {
    switch (start.slotKind) {
    case TELVORA_SLOT_QWIDGET:
        fillWidget(app, static_cast<QWidget*>(start.contentSlot));
        return;
    case TELVORA_SLOT_HWND:
        embedInNativeWindow(app, start);
        return;
    default:
        throw std::runtime_error("the host offers a place for the content that this build does not "
                                 "know");
    }
}

// A host without Qt of its own leaves the application object to the library. Its loop, which
// dispatches the thread's window messages, then drives Qt too: Qt's posted events, timers and
// sockets arrive as messages to Qt's own window on this thread.
void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    // The host's arguments are the program's, not Qt's: Qt sees none of them.
    static char programName[] = "Telvora";
    static char* arguments[] = {programName, nullptr};
    static int count = 1;
    new QApplication(count, arguments);
}

// Start-up after the content is up: `init`, then the tray. A failure that `init` lets through
// still leaves a window that says what happened and a tray to quit from.
QCoro::Task<void> runStartUp(Application* app) {
    std::optional<QString> failure;
    try {
        co_await app->controller->init();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("an unknown failure");
    }
    try {
        app->tray = std::make_unique<QtTrayService>();
        app->menuBar = std::make_unique<FaxMenuBar>(*app->controller, *app->tray,
                                                    *app->systemChannel, app->assetDirectory);
        co_await app->menuBar->start();
    } catch (const std::exception& e) {
        // Without a tray the window is the only way in: it is shown, with the reason.
        failure = failure.value_or(QString()) + QStringLiteral(" The tray icon failed: ") +
                  QString::fromUtf8(e.what());
    }
    if (failure) {
        try {
            co_await SystemEvents::showWindow(*app->systemChannel);
        } catch (const std::exception&) {
            // The message box below still tells the user.
        }
        showStartFailure(app->content, *failure);
    }
}

int start(const TelvoraAppStart& start) {
    if (start.abiVersion != TELVORA_ENGINE_ABI_VERSION || !start.messenger)
        throw std::runtime_error("the host speaks another version of the boundary");

    ensureApplication();
    // The support folder's name follows these, on every platform.
    QCoreApplication::setOrganizationName(QStringLiteral("Telvora"));
    QCoreApplication::setApplicationName(QStringLiteral("Telvora"));

    auto app = std::make_unique<Application>();
    app->assetDirectory = QString::fromUtf8(start.assetDirectory);

    // 1. The bindings to the host.
    app->messenger = std::make_unique<engine::LibraryMessenger>(*start.messenger);
    app->systemChannel =
        std::make_unique<engine::MethodChannel>(systemChannelName, *app->messenger);
    // 2. The controller.
    app->controller = std::make_unique<AppController>(realCollaborators(*app->systemChannel));
    // 3. The host's events.
    AppController& controller = *app->controller;
    app->systemEvents = std::make_unique<SystemEvents>(
        *app->systemChannel,
        SystemEvents::Callbacks{
            [&controller] { controller.onSleep(); }, [&controller] { controller.onWake(); },
            [&controller] { controller.onLock(); }, [&controller] { controller.onUnlock(); },
            [&controller] { controller.spawn(controller.refreshLoginItem()); }});
    // 4. The window's content.
    putUpContent(*app, start);

    running = app.release();
    // 5. and 6. run on the loop from here on.
    runStartUp(running);
    return 0;
}

} // namespace
} // namespace telvora

extern "C" TELVORA_APP_EXPORT int telvora_app_main(const TelvoraAppStart* start) {
    if (telvora::running || !start) {
        std::fprintf(stderr, "telvora: the application was started twice\n");
        return 1;
    }
    try {
        return telvora::start(*start);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "telvora: the application could not start: %s\n", e.what());
        return 1;
    }
}

extern "C" TELVORA_APP_EXPORT void telvora_app_exit() {
    if (!telvora::running)
        return;
    telvora::running->finishPrinting();
    telvora::running->closeScreens();
}
