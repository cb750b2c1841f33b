// The method codec and the boundary's C header as the Windows host's compiler sees them: the
// same wire bytes as on Linux, checked under wine.

#include "engine/method_codec.h"
#include "engine/telvora_engine.h"
#include "unit/engine/codec_golden.h"

#include <cstdio>

using namespace telvora::engine::codec;

namespace {
int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        ++failures;
        std::printf("FAILED: %s\n", what);
    }
}
} // namespace

int main() {
    for (const auto& c : golden::calls()) {
        check(encodeMethodCall(c.call) == c.bytes, c.name);
        check(decodeMethodCall(c.bytes.data(), c.bytes.size()) == c.call, c.name);
    }
    const Bytes error = golden::errorAnswerBytes();
    check(encodeResult(MethodResult::error("E", "bad", 7)) == error, "error answer");
    check(decodeResult(error.data(), error.size()) == MethodResult::error("E", "bad", 7),
          "error answer read back");
    check(decodeResult(nullptr, 0).kind == MethodResult::Kind::notImplemented, "empty answer");
    check(sizeof(TelvoraAppStart) == 72 && sizeof(TelvoraMessenger) == 40, "struct sizes");
    std::printf("%s\n", failures ? "codec checks failed" : "codec checks passed");
    return failures ? 1 : 0;
}
