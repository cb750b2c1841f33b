#pragma once

// The controller as the program runs it: the real sign-in, inbox client, ledger, stamper and
// printer access, against the cloud simulator and a private CUPS scheduler. Only the host's
// channel, the login item and the protected storage are stand-ins; a test may put the real
// protected storage in place of the scripted one before it starts the controller.

#include "common/iso8601.h"
#include "platform/system_events.h"
#include "printing/page_stamp.h"
#include "printing/printing_package_printer.h"
#include "printing/printing_rasterizer.h"
#include "printing/test_printer.h"
#include "support/await.h"
#include "support/scripted_browser.h"
#include "support/scripted_secret_store.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/event_text.h"

#include <QVariantMap>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace telvora {

class StubLoginItem : public LoginItem {
public:
    LoginItemStatus current = LoginItemStatus::notRegistered;
    bool refusesToEnable = false; // as when the system will not take the entry
    QCoro::Task<LoginItemStatus> status() override { co_return current; }
    QCoro::Task<LoginItemStatus> setEnabled(bool enabled) override {
        current =
            enabled && !refusesToEnable ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        co_return current;
    }
};

// A fax as the service receives it now (or, with `old`, as one already waiting in the inbox).
inline sim::FaxSpec incoming(std::string id, int pages = 1, std::string from = "+15551230000",
                             bool old = false) {
    sim::FaxSpec spec;
    spec.id = std::move(id);
    spec.pageCount = pages;
    spec.fromNumber = std::move(from);
    spec.receivedAt = formatIso(old ? systemNow() - std::chrono::hours(2) : systemNow());
    return spec;
}

class AppControllerSystemTest : public ::testing::Test {
protected:
    explicit AppControllerSystemTest(
        test::TestPrinter::Front front = test::TestPrinter::Front::direct)
        : printers(test::TestPrinter::History::kept, front) {}

    void SetUp() override {
        hostChannel.setMethodCallHandler(
            [this](engine::MethodCall call) -> QCoro::Task<engine::MethodResult> {
                if (call.method == "notify") {
                    const QVariantMap args = call.argument.toMap();
                    hostCalls << "notify: " + args.value("title").toString() + " / " +
                                     args.value("body").toString();
                    // The Windows host has no notifications; the application must not mind.
                    co_return engine::MethodResult::notImplemented();
                }
                hostCalls << call.method;
                co_return engine::MethodResult::success();
            });
        ASSERT_TRUE(cloud.start());
        printers.addQueue("office", "Office Laser");
    }

    void TearDown() override {
        if (controller) {
            // Let a poll in flight end before the objects it uses go.
            test::await(controller->waitForPoll(), std::chrono::seconds(30));
        }
        controller.reset();
    }

    AppControllerDeps deps() {
        // The requests to the host travel over the system channel to a host that records them.
        AppControllerDeps d = test::simulatorDeps(cloud, appChannel, support);
        d.printer = std::make_shared<PrintingPackagePrinter>(printerLimit);
        d.stamper = std::make_shared<PageStamper>(std::make_shared<PrintingRasterizer>(), 200, 100);
        d.tokenStore = tokens;
        d.loginItem = loginItem;
        d.openUrl = browser.opener();
        d.signInTimeout = std::chrono::seconds(10);
        return d;
    }

    sim::CloudSimulator::Grant storeSession() { return test::storeSession(cloud, *tokens); }

    void chooseOffice() {
        test::TempDir::write(support.file("settings.json"),
                             R"({"printerId":"office","printerName":"Office Laser","paused":false,)"
                             R"("stampPages":true,"loginItemDefaulted":false})");
    }

    void start() {
        controller = std::make_unique<AppController>(deps());
        test::await(controller->init(), std::chrono::seconds(30));
    }

    // What the controller shows, for a failure message.
    std::string diagnose() const {
        std::string text = "status: " + controller->status() +
                           "; error: " + controller->lastError().value_or("-") + "; history:";
        for (const auto& line : history())
            text += " |" + line;
        return text;
    }

    bool printed() const { return !printers.jobFiles("office").empty(); }

    // The first poll has run through: the inbox was listed and the ledger written.
    bool polled() const { return controller->lastCheckedAt().has_value(); }

    bool hasEvent(PrintEventKind kind) const {
        const auto& events = controller->events();
        return std::any_of(events.begin(), events.end(),
                           [&](const PrintEvent& e) { return e.kind == kind; });
    }

    std::vector<std::string> history() const {
        std::vector<std::string> lines;
        for (const PrintEvent& e : controller->events())
            lines.push_back(describeEvent(e).substr(describeEvent(e).find("  ")));
        return lines;
    }

    sim::CloudSimulator cloud;
    // The limit of each call to the printing service.
    std::chrono::milliseconds printerLimit = std::chrono::seconds(15);
    test::TestPrinter printers;
    test::TempDir support;
    test::ScriptedBrowser browser;
    std::shared_ptr<test::ScriptedSecretStore> secrets =
        std::make_shared<test::ScriptedSecretStore>();
    std::shared_ptr<TokenStore> tokens =
        std::make_shared<TokenStore>(AppEnvironment::prod, secrets);
    std::shared_ptr<StubLoginItem> loginItem = std::make_shared<StubLoginItem>();
    QStringList hostCalls;
    engine::HostMessenger hostEnd;
    engine::LibraryMessenger appEnd{*hostEnd.abi()};
    engine::MethodChannel hostChannel{systemChannelName, hostEnd};
    engine::MethodChannel appChannel{systemChannelName, appEnd};
    std::unique_ptr<AppController> controller;
};

} // namespace telvora
