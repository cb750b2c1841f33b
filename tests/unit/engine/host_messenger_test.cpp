// The host's end of the line against a library that does not keep the boundary's rules: it
// answers a message twice, or answers with a response the host never handed out.

#include "engine/binary_messenger.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace telvora::engine {
namespace {

// A library that speaks the C messenger directly and keeps every response it is given.
struct CarelessLibrary {
    const TelvoraMessenger* host = nullptr;
    std::vector<TelvoraResponse*> responses;

    explicit CarelessLibrary(const TelvoraMessenger* messenger) : host(messenger) {
        host->setHandler(host->context, "c", &CarelessLibrary::onMessage, this);
    }
    static void onMessage(void* self, const uint8_t*, size_t, TelvoraResponse* response) {
        static_cast<CarelessLibrary*>(self)->responses.push_back(response);
    }
    void respond(TelvoraResponse* response, const char* answer) const {
        host->respond(host->context, response, reinterpret_cast<const uint8_t*>(answer),
                      std::strlen(answer));
    }
};

TEST(HostMessenger, TakesOneAnswerPerMessageAndIgnoresTheRest) {
    struct Case {
        const char* name;
        int messages;
        // Answers the library gives, by the index of the message's response; -1 is a response
        // that was never handed out.
        std::vector<int> answers;
        std::vector<QByteArray> heard;
    };
    const Case cases[] = {
        {"answered twice", 1, {0, 0}, {"first"}},
        {"answered again after a later message", 2, {0, 1, 0}, {"first", "second"}},
        {"a response never handed out", 1, {-1, 0}, {"second"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostMessenger hostEnd;
        CarelessLibrary library(hostEnd.abi());
        std::vector<QByteArray> heard;
        for (int i = 0; i < c.messages; ++i)
            hostEnd.send("c", "ping", Reply([&heard](const QByteArray& a) { heard.push_back(a); }));
        ASSERT_TRUE(test::waitUntil([&] { return int(library.responses.size()) == c.messages; }));

        int stranger = 0; // stands for a pointer the host never gave out
        const char* const words[] = {"first", "second", "third"};
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            TelvoraResponse* response = c.answers[i] < 0
                                            ? reinterpret_cast<TelvoraResponse*>(&stranger)
                                            : library.responses[std::size_t(c.answers[i])];
            library.respond(response, words[std::min<std::size_t>(i, 2)]);
        }
        test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(heard, c.heard);
    }
}

TEST(HostMessenger, AResponseStillOpenWhenTheHostGoesAnswersItsSenderEmpty) {
    auto hostEnd = std::make_unique<HostMessenger>();
    CarelessLibrary library(hostEnd->abi());
    std::vector<QByteArray> heard;
    hostEnd->send("c", "ping", Reply([&heard](const QByteArray& a) { heard.push_back(a); }));
    ASSERT_TRUE(test::waitUntil([&] { return library.responses.size() == 1; }));
    hostEnd.reset();
    EXPECT_EQ(heard, std::vector<QByteArray>{QByteArray()});
}

} // namespace
} // namespace telvora::engine
