#pragma once

// A controller with all of its real logic, for the window and tray tests: the real sign-in and
// inbox client against the in-process cloud simulator, the real ledger and settings files; only
// the printers, the stamper, the protected storage, the login item and the host are stand-ins.

#include "app_controller.h"
#include "auth/secret_store.h"
#include "cloud_simulator.h"
#include "common/iso8601.h"
#include "printing/printing_error.h"
#include "support/await.h"
#include "support/scripted_browser.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include <ostream>

// Texts in failure messages as texts, not as arrays of code units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace telvora::test {

// The system's printers as a list the test changes; every job is accepted at once. The service
// can stop answering, and documents can be unreadable.
class ListedPrinters : public FaxPrinter {
public:
    std::vector<PrinterInfo> printers;
    int jobs = 0;
    bool stopped = false;
    bool unreadable = false;

    // A copy: GCC 12 moves from a member named in co_return.
    QCoro::Task<std::vector<PrinterInfo>> listPrinters() override {
        if (stopped)
            throw PrintingServiceUnreachable("The printers could not be listed");
        co_return std::vector<PrinterInfo>(printers);
    }
    QCoro::Task<bool> isAvailable(std::string id) override {
        if (stopped)
            throw PrintingServiceUnreachable("The printers could not be listed");
        co_return listed(id);
    }
    bool listed(const std::string& id) const {
        return std::any_of(printers.begin(), printers.end(),
                           [&](const PrinterInfo& p) { return p.id == id; });
    }
    QCoro::Task<void> checkDocument(QByteArray) override {
        if (unreadable)
            throw PrintNotStarted("The document is protected by a password");
        co_return;
    }
    QCoro::Task<JobStart> createJob(std::string id, std::string) override {
        if (!listed(id))
            co_return PrintOutcome::printerMissing;
        co_return CreatedJob{jobs + 1};
    }
    QCoro::Task<PrintOutcome> sendDocument(std::string id, int, QByteArray, std::string) override {
        if (!listed(id))
            co_return PrintOutcome::printerMissing;
        ++jobs;
        co_return PrintOutcome::printed;
    }
    QCoro::Task<bool> cancelJob(std::string, int) override { co_return true; }
};

// Hands the document back unchanged: these tests are about what the window shows.
class PlainStamper : public FaxStamper {
public:
    QCoro::Task<QByteArray> stamp(QByteArray pdf, std::optional<int>, std::optional<std::string>,
                                  std::optional<Timestamp>) const override {
        co_return pdf;
    }
};

class SettableLoginItem : public LoginItem {
public:
    LoginItemStatus current = LoginItemStatus::notRegistered;
    QCoro::Task<LoginItemStatus> status() override { co_return current; }
    QCoro::Task<LoginItemStatus> setEnabled(bool enabled) override {
        current = enabled ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        co_return current;
    }
};

inline const PrinterInfo officePrinter{"office", "Office Laser", false};
inline const PrinterInfo frontDeskPrinter{"front", "Front Desk", true};

class UiWorld {
public:
    UiWorld() {
        hostChannel.setMethodCallHandler(
            [this](engine::MethodCall call) -> QCoro::Task<engine::MethodResult> {
                hostCalls << call.method;
                co_return engine::MethodResult::success();
            });
        cloud.start();
        printers->printers = {officePrinter, frontDeskPrinter};
        // A browser that opens the sign-in page and leaves the user there, until a test says.
        browser.follows = false;
        controller = std::make_unique<AppController>(deps());
    }

    ~UiWorld() {
        // The controller lives as long as the program; here it goes first, so nothing of it may
        // still be running.
        controller->cancelSignIn();
        waitUntil([&] { return !controller->signingIn(); });
        // A request for the receiving numbers in flight would resume into a gone controller.
        if (controller->signedIn())
            waitUntil([&] { return controller->numbersLoaded(); }, std::chrono::seconds(10));
        if (controller->ready()) {
            // Settings are written one after another: one more write waits for any still queued
            // by a control the test used.
            await(controller->setStampPages(controller->settings().stampPages));
            await(controller->waitForPoll(), std::chrono::seconds(30));
        }
    }

    AppControllerDeps deps() {
        using namespace std::chrono_literals;
        AppControllerDeps d = simulatorDeps(cloud, appChannel, support);
        d.printer = printers;
        d.stamper = std::make_shared<PlainStamper>();
        d.tokenStore = tokens;
        d.loginItem = loginItem;
        d.openUrl = browser.opener();
        d.signInTimeout = 20s;
        return d;
    }

    void storeSession() { test::storeSession(cloud, *tokens); }

    void savePrinter(const std::string& id, const std::string& name, bool paused = false) {
        TempDir::write(support.file("settings.json"),
                       R"({"printerId":")" + id + R"(","printerName":")" + name + R"(","paused":)" +
                           (paused ? "true" : "false") +
                           R"(,"stampPages":true,"loginItemDefaulted":false})");
    }

    void start() { await(controller->init(), std::chrono::seconds(30)); }

    // Signed in with one fax already waiting in the inbox; where a poll can run, the first one
    // has gone through and marked that fax as seen.
    void startSignedIn() {
        sim::FaxSpec old;
        old.receivedAt = formatIso(systemNow() - std::chrono::hours(3));
        cloud.addFax(old);
        storeSession();
        start();
        waitUntil([&] { return !needsPoll() || !controller->events().empty(); });
    }

    bool needsPoll() const {
        const auto& s = controller->settings();
        return s.printerId && !s.paused &&
               std::any_of(printers->printers.begin(), printers->printers.end(),
                           [&](const PrinterInfo& p) { return p.id == *s.printerId; });
    }

    // Faxes that arrive now and get printed; waits until the history shows them all.
    bool receive(int count) {
        const std::size_t before = controller->events().size();
        for (int i = 0; i < count; ++i) {
            sim::FaxSpec spec;
            spec.pageCount = 1 + i % 3;
            spec.fromNumber = "+1555010" + std::to_string(1000 + i);
            spec.receivedAt = formatIso(systemNow());
            cloud.addFax(spec);
        }
        const std::size_t want =
            std::min<std::size_t>(before + count, AppController::historyLength);
        return waitUntil([&] { return controller->events().size() >= want; },
                         std::chrono::seconds(30));
    }

    sim::CloudSimulator cloud;
    TempDir support;
    ScriptedBrowser browser;
    std::shared_ptr<ListedPrinters> printers = std::make_shared<ListedPrinters>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<TokenStore> tokens =
        std::make_shared<TokenStore>(AppEnvironment::prod, secrets);
    std::shared_ptr<SettableLoginItem> loginItem = std::make_shared<SettableLoginItem>();
    QStringList hostCalls;
    engine::HostMessenger hostEnd;
    engine::LibraryMessenger appEnd{*hostEnd.abi()};
    engine::MethodChannel hostChannel{systemChannelName, hostEnd};
    engine::MethodChannel appChannel{systemChannelName, appEnd};
    std::unique_ptr<AppController> controller;
};

// Texts far longer than a line, without a space to break at.
inline const std::string longNumber = "+" + std::string(120, '7');
inline const std::string longEmail =
    std::string(90, 'a') + "@" + std::string(60, 'b') + ".example.com";
inline const std::string longPrinter = "Printer-" + std::string(150, 'P');
inline const std::string longMessage =
    "The service answered: " + std::string(140, 'x') + " and nothing more could be said.";

// Signed in with every outside text as long as it gets: the number on the account and of a
// printed fax, the e-mail, the printer's name and a service message.
inline void arrangeLongTexts(UiWorld& world) {
    world.printers->printers = {{"long", longPrinter, true}};
    world.savePrinter("long", longPrinter);
    world.cloud.setAccount("user-1", longEmail, {longNumber});
    world.startSignedIn();
    sim::FaxSpec fax;
    fax.fromNumber = longNumber;
    fax.receivedAt = formatIso(systemNow());
    world.cloud.addFax(fax);
    waitUntil([&] { return world.controller->events().size() >= 2; }, std::chrono::seconds(30));
    waitUntil([&] { return world.controller->numbersLoaded(); });
    sim::Fault down;
    down.status = 503;
    down.contentType = "application/json";
    down.body = QByteArray::fromStdString(R"({"error":")" + longMessage + R"("})");
    world.cloud.injectFault("/v1/inbox/unread", down);
    waitUntil([&] { return world.controller->lastError().has_value(); });
}

} // namespace telvora::test
