#include "engine/method_channel.h"
#include "support/await.h"

#include <QVariantMap>
#include <gtest/gtest.h>

namespace telvora::engine {
namespace {

using test::await;

TEST(MethodCodec, CallsAndResultsSurviveTheirEncoding) {
    QVariantMap map{{"title", "Hi"}, {"body", QString::fromUtf8("sign in again — now")}};
    const auto call = decodeMethodCall(encodeMethodCall({"notify", map}));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, "notify");
    EXPECT_EQ(call->argument.toMap(), map);

    EXPECT_EQ(decodeResult(encodeResult(MethodResult::success(42))).value, 42);
    const MethodResult error = decodeResult(encodeResult(MethodResult::error("E", "bad", 7)));
    EXPECT_EQ(error.kind, MethodResult::Kind::error);
    EXPECT_EQ(error.errorCode, "E");
    EXPECT_EQ(error.errorMessage, "bad");
    EXPECT_EQ(error.errorDetails, 7);
    EXPECT_EQ(encodeResult(MethodResult::notImplemented()), QByteArray());
    EXPECT_EQ(decodeResult(QByteArray()).kind, MethodResult::Kind::notImplemented);

    EXPECT_FALSE(decodeMethodCall(QByteArray("\x00\x00\x00\x09junk", 8)));
    EXPECT_EQ(decodeResult(QByteArray("\x07", 1)).errorCode, "malformed");
}

// The two ends of one line, as the host and the application library hold them.
struct Line {
    BinaryMessenger hostEnd;
    BinaryMessenger appEnd;
    Line() { BinaryMessenger::connectPeers(hostEnd, appEnd); }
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
    EXPECT_THROW(await(app.invokeMethod("throw")), PlatformException);
    EXPECT_THROW(await(app.invokeMethod("other")), MissingImplementation);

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
    EXPECT_EQ(await(app.invokeMethod("who")), "host");
    EXPECT_EQ(await(host.invokeMethod("who")), "app");

    BinaryMessenger alone;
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
    await(app.invokeMethod("sync"));
    EXPECT_EQ(seen, (QStringList{"sleep", "wake", "sync"}));
}

TEST(MethodChannel, AMessengerThatGoesAwayAnswersNobodyInsteadOfHanging) {
    auto messenger = std::make_unique<BinaryMessenger>();
    MethodChannel host("c", *messenger);
    host.setMethodCallHandler(
        [](MethodCall) -> QCoro::Task<MethodResult> { co_return MethodResult::success(1); });
    MethodChannel app("c", *messenger);
    auto call = app.invokeMethod("x");
    messenger.reset();
    EXPECT_THROW(await(std::move(call), std::chrono::seconds(5)), MissingImplementation);
}

} // namespace
} // namespace telvora::engine
