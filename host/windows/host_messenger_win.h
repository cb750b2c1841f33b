#pragma once

#include "engine/telvora_engine.h"

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace telvora::host {

// The host's end of the byte messenger that the application library is given. Everything the
// library sends and every answer is copied and delivered later from the thread's message loop,
// through a message-only window of its own, so neither side ever runs inside the other's call.
class HostMessenger {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Answer = std::function<void(const Bytes& answer)>;
    // Must call the answer exactly once, before it returns.
    using Handler = std::function<void(const Bytes& message, const Answer& answer)>;

    HostMessenger();
    ~HostMessenger();
    HostMessenger(const HostMessenger&) = delete;
    HostMessenger& operator=(const HostMessenger&) = delete;

    // What the library is given; valid until this object is destroyed.
    const TelvoraMessenger* abi() const { return &abi_; }

    // The host's handler of the library's messages on a channel; an empty one removes it, after
    // which such messages are answered empty (nobody handles them).
    void setHandler(const std::string& channel, Handler handler);
    // Sends a message to the library's handler of the channel; onAnswer may be empty.
    void send(const std::string& channel, Bytes message, Answer onAnswer = {});

    // Answers every message of the library still waiting with the empty answer and delivers
    // nothing more; called once the library has been told to stop.
    void close();

private:
    struct LibraryHandler {
        TelvoraMessageHandler function = nullptr;
        void* userData = nullptr;
    };
    struct LibraryCallback {
        TelvoraReplyCallback function = nullptr;
        void* userData = nullptr;
    };

    static void abiSend(void* context, const char* channel, const std::uint8_t* message,
                        std::size_t size, TelvoraReplyCallback callback, void* userData);
    static void abiSetHandler(void* context, const char* channel, TelvoraMessageHandler handler,
                              void* userData);
    static void abiRespond(void* context, TelvoraResponse* response, const std::uint8_t* answer,
                           std::size_t size);
    static LRESULT CALLBACK pumpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void later(std::function<void()> work);
    void drain();
    void deliverToHost(const std::string& channel, const Bytes& message, std::uint64_t callback);
    void deliverToLibrary(const std::string& channel, const Bytes& message, Answer onAnswer);
    void answerLibrary(std::uint64_t callback, const Bytes& answer);

    TelvoraMessenger abi_{};
    HWND pump_ = nullptr;
    bool closed_ = false;
    bool answeringLeftovers_ = false;
    std::deque<std::function<void()>> queue_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, LibraryHandler> libraryHandlers_;
    std::map<std::uint64_t, LibraryCallback> libraryCallbacks_;
    std::uint64_t nextCallback_ = 1;
    std::set<TelvoraResponse*> openResponses_;
};

} // namespace telvora::host
