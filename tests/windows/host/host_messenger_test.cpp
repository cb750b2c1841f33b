// Runs under wine without a display: the host's end of the byte messenger, driven from the
// library's side through the C functions the library is given.

#include "host/windows/host_messenger_win.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using telvora::host::HostMessenger;
using Bytes = HostMessenger::Bytes;

// Drives a HostMessenger from both of its ends on a single thread: the host's through its C++
// methods, the library's through the C functions from abi(). Deliveries are expected to wait until
// pump dispatches the thread's window messages, so the scenarios check what has arrived both
// before and after it. Library records what reaches it and whether that happened during one of its
// own calls. The last scenario closes the messenger while messages wait in both directions, and
// main returns 1 if a check failed.
int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
std::string text(const std::uint8_t* data, std::size_t size) {
    // A null pointer and a size of zero both become an empty string, so an empty answer is
    // recorded alike in either form.
    return data ? std::string(data, data + size) : std::string();
}
std::string text(const Bytes& data) {
    return std::string(data.begin(), data.end());
}

// Handles everything the thread's loop has for it.
void pump() {
    MSG message;
    // PeekMessageW returns at once when the queue is empty, so the loop ends instead of blocking.
    // Messages posted during a dispatch are still taken in the same run.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        ::DispatchMessageW(&message);
}

// The library's side: what reached it, and whether it was inside one of its own calls then.
struct Library {
    Library() = default;
    explicit Library(const TelvoraMessenger* abi) : messenger(abi) {}

    const TelvoraMessenger* messenger = nullptr;
    bool insideCall = false;
    // Set once and not cleared again, so a single check at the end covers the deliveries of a
    // whole scenario.
    bool reachedInsideCall = false;
    std::vector<std::string> answers;      // to the library's own messages, in order
    std::vector<std::string> messages;     // from the host
    std::vector<TelvoraResponse*> pending; // messages from the host not yet answered
    std::string sendFromAnswer;            // a message to send from inside the next answer

    void send(const char* channel, const std::string& message, bool wantAnswer = true) {
        // The flag is up exactly while the messenger's function runs, so a callback made from
        // within it finds the flag set.
        insideCall = true;
        // The object's own address travels as the callback's context, so a Library has to stay in
        // place and alive while answers may still come. Without wantAnswer the callback is null.
        messenger->send(messenger->context, channel,
                        reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                        wantAnswer ? onAnswer : nullptr, this);
        insideCall = false;
    }
    void respond(TelvoraResponse* response, const std::string& answer) {
        insideCall = true;
        messenger->respond(messenger->context, response,
                           reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
        insideCall = false;
    }
    void handle(const char* channel) {
        messenger->setHandler(messenger->context, channel, onMessage, this);
    }

    static void onAnswer(void* self, const std::uint8_t* answer, std::size_t size) {
        auto* library = static_cast<Library*>(self);
        library->reachedInsideCall |= library->insideCall;
        library->answers.push_back(text(answer, size));
        if (!library->sendFromAnswer.empty()) {
            // The text is taken and cleared before sending, since the answer to that message comes
            // through here too and would otherwise send it again, without end.
            const std::string message = library->sendFromAnswer;
            library->sendFromAnswer.clear();
            library->send("ch", message);
        }
    }
    static void onMessage(void* self, const std::uint8_t* message, std::size_t size,
                          TelvoraResponse* response) {
        auto* library = static_cast<Library*>(self);
        library->reachedInsideCall |= library->insideCall;
        library->messages.push_back(text(message, size));
        library->pending.push_back(response);
    }
};

void libraryCallsReachTheHostLaterAndAreAnsweredOnce() {
    HostMessenger messenger;
    Library library{messenger.abi()};
    std::vector<std::string> received;
    messenger.setHandler("ch", [&](const Bytes& message, const HostMessenger::Answer& answer) {
        received.push_back(text(message));
        answer(bytes("re:" + text(message)));
        answer(bytes("a second answer is dropped"));
    });
    // This handler returns without using its Answer, and the sender is still expected to get one,
    // an empty one.
    messenger.setHandler("silent", [](const Bytes&, const HostMessenger::Answer&) {});

    library.send("ch", "one");
    library.send("ch", "two");
    library.send("nobody", "three");
    library.send("silent", "four");
    // Sent without a callback, so six sends lead to five answers, while the handler still receives
    // the message.
    library.send("ch", "five", false);
    library.send(nullptr, "six");
    check(received.empty() && library.answers.empty(), "nothing is delivered inside a send");
    pump();
    check(received == std::vector<std::string>{"one", "two", "five"},
          "the host's handler gets the library's messages in order");
    check(library.answers == std::vector<std::string>{"re:one", "re:two", "", "", ""},
          "each answer comes once; a channel nobody handles, a handler that does not answer and "
          "a missing channel's name answer empty");
    check(!library.reachedInsideCall, "no answer came inside a call of the library");
}

void hostCallsReachTheLibraryLater() {
    HostMessenger messenger;
    Library library{messenger.abi()};
    library.handle("ch");
    std::vector<std::string> answers;
    messenger.send("ch", bytes("sleep"),
                   [&](const Bytes& answer) { answers.push_back(text(answer)); });
    messenger.send("ch", bytes("wake"));
    messenger.send("nobody", bytes("locked"),
                   [&](const Bytes& answer) { answers.push_back("none:" + text(answer)); });
    check(library.messages.empty(), "the host's send returns before delivery");
    pump();
    check(library.messages == std::vector<std::string>{"sleep", "wake"},
          "the library's handler gets the host's messages in order");
    // "sleep" waits for the library's respond and "wake" was sent without a callback, so "nobody"
    // is the one channel answered so far.
    check(answers == std::vector<std::string>{"none:"},
          "a channel the library lacks answers empty");

    library.respond(library.pending[0], "fine");
    // pending[1] belongs to "wake", whose sender gave no callback, so responding to it must add
    // nothing to answers.
    library.respond(library.pending[1], "ignored");
    check(answers.size() == 1, "the library's answer is not delivered inside its respond");
    pump();
    check(answers == std::vector<std::string>{"none:", "fine"}, "the library's answer arrives");

    // Setting a null handler takes the channel's registration away, and "ch" then behaves like a
    // channel the library lacks.
    library.messenger->setHandler(library.messenger->context, "ch", nullptr, nullptr);
    messenger.send("ch", bytes("unlocked"),
                   [&](const Bytes& answer) { answers.push_back("gone:" + text(answer)); });
    pump();
    check(library.messages.size() == 2 && answers.back() == "gone:",
          "a removed handler gets nothing; the sender hears that nobody handles it");
}

void closingAnswersEverythingStillWaiting() {
    // Declared outside the block so that it outlives the messenger, which holds its address and
    // might still call it while being destroyed.
    Library library;
    {
        HostMessenger messenger;
        library.messenger = messenger.abi();
        messenger.setHandler("ch", [&](const Bytes&, const HostMessenger::Answer& answer) {
            answer(bytes("never seen"));
        });
        library.handle("ch");
        int hostAnswers = 0;
        // The host's own waiting message is treated differently from the library's: closing drops
        // it, and its callback is expected to stay uncalled.
        messenger.send("ch", bytes("sleep"), [&](const Bytes&) { ++hostAnswers; });
        library.send("ch", "a");
        library.send("ch", "b");
        // The first answer given by close sends this third message, so "a", "b" and this one make
        // three empty answers.
        library.sendFromAnswer = "from inside an answer";
        messenger.close();
        check(library.answers == std::vector<std::string>{"", "", ""},
              "closing answers every waiting message empty, also one sent from an answer");
        check(!library.reachedInsideCall, "and never inside the library's send");
        pump();
        check(library.messages.empty() && hostAnswers == 0, "after closing nothing is delivered");
        library.send("ch", "late");
        // There is no pump in between, so this answer has to come during the send itself. That
        // would set reachedInsideCall, which is why that flag is checked before this point.
        check(library.answers.size() == 4, "a send after closing is still answered");
    }
    pump();
    check(library.answers.size() == 4, "destroying the messenger answers nothing twice");
}

} // namespace

int main() {
    libraryCallsReachTheHostLaterAndAreAnsweredOnce();
    hostCallsReachTheLibraryLater();
    closingAnswersEverythingStillWaiting();
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
