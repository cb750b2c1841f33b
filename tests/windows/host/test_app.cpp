// A stand-in for the application library, loaded by the real Telvora.exe under wine. It records
// what the host gives it and every call on the system channel in the file named by
// TELVORA_TEST_APP_LOG, and makes its own calls when the test posts to its control window.

#include "engine/method_codec.h"
#include "engine/telvora_engine.h"
#include "tests/windows/host/test_app_protocol.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace codec = telvora::engine::codec;

namespace {

const TelvoraMessenger* messenger = nullptr;
HWND control = nullptr;
HWND content = nullptr;
const char* const systemChannel = "io.telvora.desktop/system";

void record(const std::string& line) {
    const char* path = std::getenv("TELVORA_TEST_APP_LOG");
    if (!path)
        return;
    if (FILE* log = std::fopen(path, "ab")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
}

std::string kindName(const codec::MethodResult& result) {
    switch (result.kind) {
    case codec::MethodResult::Kind::success:
        return "success";
    case codec::MethodResult::Kind::error:
        return "error " + result.errorCode;
    case codec::MethodResult::Kind::notImplemented:
        return "notImplemented";
    }
    return "?";
}

// The host's calls are answered with success, as the real application does.
void onSystemCall(void*, const std::uint8_t* message, std::size_t size, TelvoraResponse* response) {
    const auto call = codec::decodeMethodCall(message, size);
    record("call " + (call ? call->method : std::string("<unreadable>")));
    const codec::Bytes answer = codec::encodeResult(codec::MethodResult::success());
    messenger->respond(messenger->context, response, answer.data(), answer.size());
}

void onAnswer(void* method, const std::uint8_t* answer, std::size_t size) {
    auto* name = static_cast<std::string*>(method);
    record("answer " + *name + " " + kindName(codec::decodeResult(answer, size)));
    delete name;
}

void callHost(const std::string& method, codec::Value argument = {}) {
    const codec::Bytes message = codec::encodeMethodCall({method, std::move(argument)});
    messenger->send(messenger->context, systemChannel, message.data(), message.size(), onAnswer,
                    new std::string(method));
}

LRESULT CALLBACK controlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case testapp::sendShowWindow:
        callHost("showWindow");
        return 0;
    case testapp::sendQuit:
        callHost("quit");
        return 0;
    case testapp::sendNotify:
        callHost("notify", codec::Value::Map{{"title", "t"}, {"body", "b"}});
        return 0;
    case testapp::sendDpiChanged: {
        // The suggestion travels as a pointer, so only a caller inside the process can send it.
        RECT suggested = testapp::dpiChangedRect;
        ::SendMessageW(::GetAncestor(content, GA_ROOT), WM_DPICHANGED, MAKEWPARAM(144, 144),
                       reinterpret_cast<LPARAM>(&suggested));
        record("dpi changed");
        return 0;
    }
    case testapp::settle:
        // Everything the host posted before this started has been handled once this arrives.
        ::PostMessageW(window, testapp::settled, 0, 0);
        return 0;
    case testapp::settled:
        record("settled");
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

extern "C" TELVORA_APP_EXPORT int telvora_app_main(const TelvoraAppStart* start) {
    std::string line = "start";
    for (int i = 0; i < start->argc; ++i)
        line += std::string(" [") + start->argv[i] + "]";
    record(line);
    record(std::string("assets ") + start->assetDirectory);
    if (std::getenv("TELVORA_TEST_APP_FAIL"))
        return 1;

    messenger = start->messenger;
    messenger->setHandler(messenger->context, systemChannel, onSystemCall, nullptr);

    WNDCLASSW controlClass{};
    controlClass.lpfnWndProc = controlProc;
    controlClass.hInstance = ::GetModuleHandleW(nullptr);
    controlClass.lpszClassName = testapp::controlClassName;
    ::RegisterClassW(&controlClass);
    control = ::CreateWindowExW(0, testapp::controlClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, controlClass.hInstance, nullptr);

    // The content: a plain child window inside the host's, as the real library puts its view.
    content = ::CreateWindowExW(0, L"STATIC", L"content", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1,
                                static_cast<HWND>(start->contentSlot), nullptr,
                                controlClass.hInstance, nullptr);
    start->attachContent(start->hostContext, content);
    // Read here, inside the process: wine answers class queries only there.
    record(::GetClassLongPtrW(static_cast<HWND>(start->contentSlot), GCLP_HICON) ? "class icon"
                                                                                 : "no class icon");
    record("up");
    return 0;
}

extern "C" TELVORA_APP_EXPORT void telvora_app_exit() {
    record("exit");
    messenger->setHandler(messenger->context, systemChannel, nullptr, nullptr);
    ::DestroyWindow(control);
}
