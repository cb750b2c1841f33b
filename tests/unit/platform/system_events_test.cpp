/*
 * Joins a host messenger and a library messenger in one process, so that a call made on one end of
 * the system channel is handled on the other, and checks both directions. Events sent by the host
 * must run the matching callback and be answered even when it throws; requests sent by the app
 * must arrive with the expected method and argument. A host that lacks the method causes no
 * exception, while an error reply is thrown to the caller.
 */
#include "platform/system_events.h"
#include "support/await.h"

#include <QVariantMap>
#include <gtest/gtest.h>

namespace telvora {
namespace {

using engine::MethodCall;
using engine::MethodChannel;
using engine::MethodResult;
using test::await;

// The host's side of the channel, as the native host plays it.
struct Host {
    engine::HostMessenger hostEnd;
    // Built from hostEnd's ABI, so hostEnd has to stay declared above it.
    engine::LibraryMessenger appEnd{*hostEnd.abi()};
    MethodChannel channel{systemChannelName, hostEnd};
    MethodChannel appSide{systemChannelName, appEnd};
    QList<MethodCall> received;

    void answerWith(MethodResult result) {
        // The handler keeps a pointer to this Host, which must therefore stay in place while calls
        // can arrive.
        channel.setMethodCallHandler([this, result](MethodCall call) -> QCoro::Task<MethodResult> {
            received << call;
            co_return result;
        });
    }
};

TEST(SystemEvents, HostEventsReachTheirCallbacksAndAreAlwaysAccepted) {
    Host line;
    MethodChannel& app = line.appSide;
    MethodChannel& host = line.channel;
    QStringList calls;
    SystemEvents events(app, {[&] { calls << "sleep"; }, [&] { calls << "wake"; },
                              [&] { calls << "lock"; }, [&] { calls << "unlock"; },
                              [&] {
                                  calls << "activated";
                                  // The loop below expects an empty reply here as well: the
                                  // exception must stay on the app's side.
                                  throw std::runtime_error("callback failed");
                              }});

    for (const char* method : {"wake", "sleep", "locked", "unlocked", "activated"})
        EXPECT_FALSE(await(host.invokeMethod(method)).isValid()) << method;
    EXPECT_EQ(calls, (QStringList{"wake", "sleep", "lock", "unlock", "activated"}));

    calls.clear();
    // Names are matched exactly, so another case, an unknown name or an empty one runs no
    // callback.
    for (const char* method : {"Sleep", "WAKE", "resume", ""})
        EXPECT_NO_THROW(await(host.invokeMethod(method, QVariantMap{{"x", 1}}))) << method;
    EXPECT_TRUE(calls.isEmpty());
}

TEST(SystemEvents, RequestsToTheHost) {
    Host host;
    host.answerWith(MethodResult::success());
    await(SystemEvents::showWindow(host.appSide));
    await(SystemEvents::quit(host.appSide));
    await(SystemEvents::notify(
        host.appSide, "Telvora Connect stopped printing",
        QString::fromUtf8("Your sign-in expired — sign in again to keep printing.")));
    ASSERT_EQ(host.received.size(), 3);
    EXPECT_EQ(host.received[0].method, "showWindow");
    EXPECT_FALSE(host.received[0].argument.isValid());
    EXPECT_EQ(host.received[1].method, "quit");
    EXPECT_EQ(host.received[2].method, "notify");
    EXPECT_EQ(host.received[2].argument.toMap().value("title"), "Telvora Connect stopped printing");
    EXPECT_EQ(host.received[2].argument.toMap().value("body").toString().toStdString(),
              "Your sign-in expired \xE2\x80\x94 sign in again to keep printing.");
}

TEST(SystemEvents, AHostWithoutTheMethodIsQuietAndAnErrorIsPassedOn) {
    Host host;
    host.answerWith(MethodResult::notImplemented());
    EXPECT_NO_THROW(await(SystemEvents::notify(host.appSide, "t", "b")));

    engine::HostMessenger empty;
    // No app end is attached to this messenger, unlike the host above, which does answer, but with
    // notImplemented.
    MethodChannel nobody(systemChannelName, empty);
    EXPECT_NO_THROW(await(SystemEvents::showWindow(nobody)));

    host.answerWith(MethodResult::error("busy", "cannot show"));
    EXPECT_THROW(await(SystemEvents::showWindow(host.appSide)), engine::PlatformException);
}

} // namespace
} // namespace telvora
