// The tray as the program puts it up, for the test that reads it over D-Bus: a signed-in
// controller with a chosen printer and two printed faxes, the Qt tray, and a host that prints
// every request it gets, announces a change of state on "showWindow" and ends the program on
// "quit".

#include "ui/fax_menu_bar.h"
#include "ui/qt_tray_service.h"
#include "ui_world.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    telvora::test::UiWorld world;
    world.hostChannel.setMethodCallHandler(
        [&world](telvora::engine::MethodCall call) -> QCoro::Task<telvora::engine::MethodResult> {
            // The state changes under the tray's reader, as a check of the inbox does: the rows
            // it read before must still reach their commands.
            if (call.method == QLatin1String("showWindow"))
                emit world.controller->changed();
            std::printf("host: %s\n", call.method.toUtf8().constData());
            std::fflush(stdout);
            if (call.method == QLatin1String("quit"))
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            co_return telvora::engine::MethodResult::success();
        });
    world.savePrinter("office", "Office Laser");
    world.startSignedIn();
    if (!world.receive(2))
        return 2;

    telvora::QtTrayService tray;
    telvora::FaxMenuBar bar(*world.controller, tray, world.appChannel,
                            QStringLiteral(TELVORA_ASSETS));
    bar.setTrayWait(std::chrono::milliseconds(200), std::chrono::seconds(10));
    telvora::test::await(bar.start());
    std::printf("tray: %s\n", tray.isAvailable() ? "available" : "missing");
    std::fflush(stdout);
    const int code = app.exec();
    return code;
}
