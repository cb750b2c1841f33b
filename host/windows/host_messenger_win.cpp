#include "host/windows/host_messenger_win.h"

#include <utility>

// One message from the host that the library has yet to answer.
struct TelvoraResponse {
    telvora::host::HostMessenger::Answer onAnswer;
};

namespace telvora::host {

namespace {

HostMessenger::Bytes copyOf(const std::uint8_t* data, std::size_t size) {
    return data && size ? HostMessenger::Bytes(data, data + size) : HostMessenger::Bytes();
}

constexpr const wchar_t* pumpClassName = L"TelvoraMessengerPump";
constexpr UINT deliverMessage = WM_APP + 1;

void registerPumpClass(WNDPROC procedure) {
    WNDCLASSEXW pumpClass{};
    pumpClass.cbSize = sizeof pumpClass;
    pumpClass.lpfnWndProc = procedure;
    pumpClass.hInstance = ::GetModuleHandleW(nullptr);
    pumpClass.lpszClassName = pumpClassName;
    // A second messenger finds the class registered already; that is fine.
    ::RegisterClassExW(&pumpClass);
}

} // namespace

HostMessenger::HostMessenger() {
    abi_.structSize = sizeof abi_;
    abi_.context = this;
    abi_.send = abiSend;
    abi_.setHandler = abiSetHandler;
    abi_.respond = abiRespond;

    registerPumpClass(pumpProc);
    pump_ = ::CreateWindowExW(0, pumpClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
    if (pump_)
        ::SetWindowLongPtrW(pump_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

HostMessenger::~HostMessenger() {
    close();
    for (TelvoraResponse* response : openResponses_)
        delete response;
    if (pump_)
        ::DestroyWindow(pump_);
}

void HostMessenger::setHandler(const std::string& channel, Handler handler) {
    if (handler)
        handlers_[channel] = std::move(handler);
    else
        handlers_.erase(channel);
}

void HostMessenger::send(const std::string& channel, Bytes message, Answer onAnswer) {
    later([this, channel, message = std::move(message), onAnswer = std::move(onAnswer)] {
        deliverToLibrary(channel, message, onAnswer);
    });
}

void HostMessenger::close() {
    if (closed_)
        return;
    closed_ = true;
    queue_.clear();
    libraryHandlers_.clear();
    // The library may free a callback's data inside the callback, so each is taken out first;
    // what it sends from inside one is answered by this loop too, after its send has returned.
    answeringLeftovers_ = true;
    while (!libraryCallbacks_.empty()) {
        const LibraryCallback callback = libraryCallbacks_.begin()->second;
        libraryCallbacks_.erase(libraryCallbacks_.begin());
        callback.function(callback.userData, nullptr, 0);
    }
    answeringLeftovers_ = false;
}

void HostMessenger::later(std::function<void()> work) {
    if (closed_)
        return;
    const bool idle = queue_.empty();
    queue_.push_back(std::move(work));
    if (idle)
        ::PostMessageW(pump_, deliverMessage, 0, 0);
}

void HostMessenger::drain() {
    while (!queue_.empty() && !closed_) {
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        work();
    }
}

void HostMessenger::deliverToHost(const std::string& channel, const Bytes& message,
                                  std::uint64_t callback) {
    const auto handler = handlers_.find(channel);
    if (handler == handlers_.end()) {
        later([this, callback] { answerLibrary(callback, {}); });
        return;
    }
    bool answered = false;
    // Copied, so a handler that removes itself while it runs stays valid.
    const Handler handle = handler->second;
    handle(message, [this, callback, &answered](const Bytes& answer) {
        if (answered)
            return;
        answered = true;
        later([this, callback, answer] { answerLibrary(callback, answer); });
    });
    if (!answered)
        later([this, callback] { answerLibrary(callback, {}); });
}

void HostMessenger::deliverToLibrary(const std::string& channel, const Bytes& message,
                                     Answer onAnswer) {
    const auto handler = libraryHandlers_.find(channel);
    if (handler == libraryHandlers_.end()) {
        if (onAnswer)
            later([onAnswer] { onAnswer({}); });
        return;
    }
    auto* response = new TelvoraResponse{std::move(onAnswer)};
    openResponses_.insert(response);
    const LibraryHandler library = handler->second;
    library.function(library.userData, message.data(), message.size(), response);
}

void HostMessenger::answerLibrary(std::uint64_t callback, const Bytes& answer) {
    const auto found = libraryCallbacks_.find(callback);
    if (found == libraryCallbacks_.end())
        return; // the library asked for no answer
    const LibraryCallback library = found->second;
    libraryCallbacks_.erase(found);
    library.function(library.userData, answer.data(), answer.size());
}

void HostMessenger::abiSend(void* context, const char* channel, const std::uint8_t* message,
                            std::size_t size, TelvoraReplyCallback callback, void* userData) {
    auto* self = static_cast<HostMessenger*>(context);
    std::uint64_t id = 0;
    if (callback) {
        id = self->nextCallback_++;
        self->libraryCallbacks_[id] = {callback, userData};
    }
    if (self->closed_) {
        // Nothing is delivered any more; the answer still comes, once and empty: from the loop
        // in close when it runs, at once from a library that sends after it was stopped.
        if (!self->answeringLeftovers_)
            self->answerLibrary(id, {});
        return;
    }
    // A message without a channel's name goes to the channel that nobody handles.
    self->later([self, name = std::string(channel ? channel : ""), bytes = copyOf(message, size),
                 id] { self->deliverToHost(name, bytes, id); });
}

void HostMessenger::abiSetHandler(void* context, const char* channel, TelvoraMessageHandler handler,
                                  void* userData) {
    auto* self = static_cast<HostMessenger*>(context);
    if (!channel || self->closed_)
        return;
    if (handler)
        self->libraryHandlers_[channel] = {handler, userData};
    else
        self->libraryHandlers_.erase(channel);
}

void HostMessenger::abiRespond(void* context, TelvoraResponse* response, const std::uint8_t* answer,
                               std::size_t size) {
    auto* self = static_cast<HostMessenger*>(context);
    if (self->openResponses_.erase(response) == 0)
        return; // answered before, or never given out
    if (response->onAnswer)
        self->later([onAnswer = std::move(response->onAnswer), bytes = copyOf(answer, size)] {
            onAnswer(bytes);
        });
    delete response;
}

LRESULT CALLBACK HostMessenger::pumpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == deliverMessage) {
        if (auto* self =
                reinterpret_cast<HostMessenger*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->drain();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace telvora::host
