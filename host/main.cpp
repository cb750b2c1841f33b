// The Linux host: one program per user, the application library loaded from "data" beside this
// executable, the one window, and the desktop's power, session and notification services.

#include "engine/app_loader.h"
#include "engine/binary_messenger.h"
#include "host/desktop_notifications.h"
#include "host/host_rules.h"
#include "host/host_window.h"
#include "host/session_events.h"
#include "host/single_instance.h"
#include "host/termination_signals.h"

#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <string>
#include <vector>

using namespace telvora;

namespace {

void complain(const QString& line) {
    std::fprintf(stderr, "telvora: %s\n", line.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv) {
    // Every argument after the program's path goes to the application; only one is the host's.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const bool startHidden = host::startsHidden(arguments);

    const QString instancePath = host::SingleInstance::socketPath();
    if (host::SingleInstance::sendToRunning(instancePath, "show"))
        return 0;

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("telvora"));

    // Listening before the library loads keeps short the moment in which a second start finds
    // nobody and starts too.
    host::SingleInstance instance(instancePath);
    if (!instance.listen())
        complain(QStringLiteral("another start will not find this one: ") + instance.errorString());

    const QString dataDirectory = QCoreApplication::applicationDirPath() + QStringLiteral("/data");
    const auto loaded = engine::loadApp(engine::appLibraryPath(dataDirectory));
    if (const auto* failure = std::get_if<engine::LoadFailure>(&loaded)) {
        complain(failure->message);
        return 1;
    }
    const engine::LoadedApp& library = std::get<engine::LoadedApp>(loaded);

    engine::HostMessenger messenger;
    host::DesktopNotifications notifications;
    host::HostWindow window(messenger, [&notifications](QVariant argument) {
        return notifications.notify(std::move(argument));
    });
    QObject::connect(&instance, &host::SingleInstance::showRequested, &window,
                     &host::HostWindow::showWindow);
    QObject::connect(&instance, &host::SingleInstance::quitRequested, &window,
                     &host::HostWindow::quit);
    // The end of the desktop session, SIGTERM and SIGINT end the program as "quit" does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, &host::HostWindow::quit);
    host::TerminationSignals terminations;
    QObject::connect(&terminations, &host::TerminationSignals::received, &window,
                     &host::HostWindow::quit);

    std::vector<const char*> argumentPointers;
    for (const std::string& argument : arguments)
        argumentPointers.push_back(argument.c_str());
    const QByteArray assets = dataDirectory.toUtf8();
    TelvoraAppStart start{};
    start.structSize = sizeof start;
    start.abiVersion = TELVORA_ENGINE_ABI_VERSION;
    start.argc = int(argumentPointers.size());
    start.argv = argumentPointers.data();
    start.assetDirectory = assets.constData();
    start.slotKind = TELVORA_SLOT_QWIDGET;
    start.contentSlot = window.contentSlot();
    start.messenger = messenger.abi();
    if (library.entry(&start) != 0) {
        complain(library.path + QStringLiteral(": the application did not start"));
        return 1;
    }

    // Without logind the program runs on, and says so once.
    host::SessionEvents sessionEvents;
    if (!window.followSessionEvents(sessionEvents))
        complain(sessionEvents.problem() +
                 QStringLiteral("; sleep, wake, lock and unlock will go unnoticed"));

    if (!startHidden)
        window.show();
    const int status = QApplication::exec();

    // Answers still on their way are delivered while everything is there; then the application
    // closes its screens, and file writes on the thread pool finish before the process ends.
    QCoreApplication::processEvents();
    if (library.exit)
        library.exit();
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
