/*
 * Runs method channels over a real pair of messengers in one process: a call is encoded on one
 * end, delivered through the event loop to the handler of the other, and its result comes back as
 * a value or as an exception. A handler's error arrives as PlatformException, and a call that
 * nobody answers as MissingImplementation. Several cases take a handler, a reply or a whole
 * messenger away while a call is open, since the caller must get an end to its call even then.
 */
#include "engine/method_channel.h"
#include "support/await.h"
#include "support/wait_until.h"

#include <QVariantMap>
#include <gtest/gtest.h>

namespace telvora::engine {
namespace {

using test::await;

TEST(MethodChannel, QtValuesCrossAsTheCodecCarriesThem) {
    const QVariantMap map{{"title", "Hi"},
                          {"body", QString::fromUtf8("sign in again \u2014 now")},
                          {"n", 3},
                          {"list", QStringList{"a"}},
                          {"none", QVariant()}};
    const QVariant back = fromCodecValue(toCodecValue(map));
    EXPECT_EQ(back.toMap().value("body"), map.value("body"));
    // The codec's integers are 64 bits wide, so the int 3 comes back as a LongLong and its first
    // type is lost.
    EXPECT_EQ(back.toMap().value("n").typeId(), QMetaType::LongLong);
    EXPECT_EQ(back.toMap().value("list").toStringList(), QStringList{"a"});
    EXPECT_FALSE(back.toMap().value("none").isValid());
    EXPECT_EQ(fromCodecValue(toCodecValue(2.5)), 2.5);
    // A value the codec cannot carry is refused and not altered: raw bytes here, and below the
    // largest unsigned 64-bit number, which does not fit a signed one.
    EXPECT_THROW(toCodecValue(QVariant(QByteArray("raw"))), std::invalid_argument);
    EXPECT_THROW(toCodecValue(QVariant(~qulonglong(0))), std::invalid_argument);
}

// The two ends of one line, as the host and the application library hold them: the library's
// end speaks to the host's only through the boundary's C messenger.
struct Line {
    // Must stay declared before appEnd, which takes this messenger's C interface when it is made.
    // Members are destroyed in reverse, so the library's end goes first.
    HostMessenger hostEnd;
    LibraryMessenger appEnd{*hostEnd.abi()};
};

TEST(MethodChannel, AnswersTravelBackByKind) {
    Line line;
    MethodChannel host("io.test/system", line.hostEnd);
    MethodChannel app("io.test/system", line.appEnd);
    QStringList seen;
    host.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<MethodResult> {
        seen << call.method;
        if (call.method == "echo")
            co_return MethodResult::success(call.argument);
        if (call.method == "fail")
            co_return MethodResult::error("nope", "refused", "why");
        if (call.method == "throw")
            throw std::runtime_error("broken handler");
        co_return MethodResult::notImplemented();
    });

    auto echo = app.invokeMethod("echo", QStringList{"a", "b"});
    EXPECT_TRUE(seen.isEmpty()) << "delivery goes through the event loop";
    EXPECT_EQ(await(std::move(echo)).toStringList(), (QStringList{"a", "b"}));
    try {
        await(app.invokeMethod("fail"));
        ADD_FAILURE() << "expected an error";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code, "nope");
        EXPECT_EQ(e.message, "refused");
        EXPECT_EQ(e.details, "why");
    }
    // An exception that leaves the handler still answers the call, as an error. A method the
    // handler does not know is told apart from that by MissingImplementation.
    EXPECT_THROW(await(app.invokeMethod("throw")), PlatformException);
    EXPECT_THROW(await(app.invokeMethod("other")), MissingImplementation);

    // An empty handler removes the one before it, so even echo, answered a moment ago, has no
    // implementation now.
    host.setMethodCallHandler({});
    EXPECT_THROW(await(app.invokeMethod("echo")), MissingImplementation);
}

TEST(MethodChannel, BothEndsHandleTheSameNameEachForTheirPeer) {
    Line line;
    MethodChannel host("c", line.hostEnd);
    MethodChannel app("c", line.appEnd);
    host.setMethodCallHandler(
        [](MethodCall) -> QCoro::Task<MethodResult> { co_return MethodResult::success("host"); });
    app.setMethodCallHandler(
        [](MethodCall) -> QCoro::Task<MethodResult> { co_return MethodResult::success("app"); });
    // Each call must reach the peer's handler. If an end looked up its own handler for the name,
    // the two answers would be swapped.
    EXPECT_EQ(await(app.invokeMethod("who")), "host");
    EXPECT_EQ(await(host.invokeMethod("who")), "app");

    // No library is attached to this messenger, and the call has to fail instead of waiting for
    // one.
    HostMessenger alone;
    EXPECT_THROW(await(MethodChannel("c", alone).invokeMethod("who")), MissingImplementation);
}

TEST(MethodChannel, ACallWithoutReplyStillArrivesInOrder) {
    Line line;
    MethodChannel host("c", line.hostEnd);
    QStringList seen;
    host.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<MethodResult> {
        seen << call.method;
        co_return MethodResult::success();
    });
    MethodChannel app("c", line.appEnd);
    app.invokeMethodWithoutReply("sleep");
    app.invokeMethodWithoutReply("wake");
    // The two calls before give nothing to wait for. This one is sent last, so once its answer is
    // here, order kept, both have been delivered.
    await(app.invokeMethod("sync"));
    EXPECT_EQ(seen, (QStringList{"sleep", "wake", "sync"}));
}

TEST(MethodChannel, AHostThatGoesAwayAnswersNobodyInsteadOfHanging) {
    // Held by pointer so that the host can be destroyed in the middle of the test, while the call
    // is still open.
    auto hostEnd = std::make_unique<HostMessenger>();
    MethodChannel host("c", *hostEnd);
    host.setMethodCallHandler(
        [](MethodCall) -> QCoro::Task<MethodResult> { co_return MethodResult::success(1); });
    LibraryMessenger appEnd(*hostEnd->abi());
    MethodChannel app("c", appEnd);
    auto call = app.invokeMethod("x");
    // The library lets go of the host first, as the exit function makes it do.
    appEnd.setMessageHandler("c", {});
    hostEnd.reset();
    // The time limit turns a call that is never answered into a failed test and not a stuck one.
    EXPECT_THROW(await(std::move(call), std::chrono::seconds(5)), MissingImplementation);
}

TEST(MethodChannel, ALibraryHandlerThatNeverAnswersAnswersEmpty) {
    Line line;
    // A copy of the reply kept here outlives the handler's return and holds the call open.
    std::optional<Reply> kept;
    line.appEnd.setMessageHandler("c",
                                  [&](const QByteArray&, const Reply& reply) { kept = reply; });
    MethodChannel host("c", line.hostEnd);
    auto call = host.invokeMethod("x");
    EXPECT_TRUE(test::waitUntil([&] { return kept.has_value(); }));
    // Letting go of the kept reply unused has to send an empty answer, which the channel reads as
    // not implemented.
    kept.reset();
    EXPECT_THROW(await(std::move(call), std::chrono::seconds(5)), MissingImplementation);
}

} // namespace
} // namespace telvora::engine
