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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace telvora;

namespace {

// How long a second start tries to reach the running instance, which may be starting or ending.
constexpr std::chrono::milliseconds handOverLimit{15'000};
// The end of the program waits this long for work on the thread pool; with the steps before it,
// the program ends within 5 seconds of a quit request, unless a fax is on its way to the printer:
// the application lets that one finish first, for a bounded time.
constexpr std::chrono::milliseconds shutdownLimit{4'000};

void complain(const QString& line) {
    std::fprintf(stderr, "telvora: %s\n", line.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv) {
    // Every argument after the program's path goes to the application; only one is the host's.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const bool startHidden = host::startsHidden(arguments);

    // Before anything else: whether this start is the program, or only asks the running one to
    // show its window. Without a private folder for the lock the program still runs; the
    // application's own lock on its data folder still keeps a second copy from printing.
    std::unique_ptr<host::SingleInstance> instance;
    try {
        instance = std::make_unique<host::SingleInstance>(host::instanceFolder());
        if (instance->start("show", handOverLimit) == host::SingleInstance::Start::handedOver)
            return 0;
        instance->listen();
    } catch (const host::InstanceUnreachable& e) {
        complain(QString::fromStdString(e.what()));
        return 1;
    } catch (const host::InstanceError& e) {
        complain(QString::fromStdString(e.what()) +
                 QStringLiteral("; this copy runs without making sure that it is the only one"));
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("telvora"));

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
    if (instance) {
        QObject::connect(instance.get(), &host::SingleInstance::showRequested, &window,
                         &host::HostWindow::showWindow);
        QObject::connect(instance.get(), &host::SingleInstance::quitRequested, &window,
                         &host::HostWindow::quit);
        instance->serve();
    }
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

    // The socket and the instance lock go first, so that a start from now on becomes the next
    // instance instead of handing over to this one. That one cannot print while this process
    // lives: the application holds the lock of its data folder until the process has ended, and
    // only the kernel lets it go.
    if (instance)
        instance->release();
    // Answers still on their way are delivered while everything is there; then the application
    // closes its screens.
    QCoreApplication::processEvents();
    if (library.exit)
        library.exit();
    // File writes and printing calls on the thread pool get a bounded time to finish; one that
    // the printing service never answers does not hold the end. Nothing is lost by leaving it:
    // the ledger is replaced whole by a rename, and a claim already written stays a claim that
    // the next start's recovery settles.
    if (!QThreadPool::globalInstance()->waitForDone(int(shutdownLimit.count()))) {
        complain(QStringLiteral("a call into the printing service or the disk did not end in "
                                "time; the program ends without waiting for it"));
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
