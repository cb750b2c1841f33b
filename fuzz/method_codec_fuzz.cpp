// The host boundary's method codec: it reads only its own tagged values, and whatever it reads is
// written back to exactly the same bytes (the form is canonical). An input starting with 0xFF
// becomes lists nested far deeper than the codec allows.
#include "engine/method_codec.h"
#include "fuzz_support.h"

using namespace telvora::engine::codec;
namespace fuzz = telvora::fuzz;

namespace {

Bytes deepLists(const std::uint8_t* data, std::size_t size) {
    const std::size_t depth = (std::size_t(data[1]) | std::size_t(data[2]) << 8) + 1;
    Bytes out;
    for (std::size_t i = 0; i < depth; ++i)
        out.insert(out.end(), {6, 1, 0, 0, 0}); // a list of one item
    out.insert(out.end(), data + 3, data + size);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, data + size);
    if (size >= 3 && data[0] == 0xFF)
        bytes = deepLists(data, size);

    if (const auto value = decodeValue(bytes.data(), bytes.size()))
        fuzz::check(encodeValue(*value) == bytes, "a value is written back to its bytes");
    if (const auto call = decodeMethodCall(bytes.data(), bytes.size()))
        fuzz::check(encodeMethodCall(*call) == bytes, "a call is written back to its bytes");
    const MethodResult result = decodeResult(bytes.data(), bytes.size());
    if (result.kind == MethodResult::Kind::error && result.errorCode == "malformed" &&
        encodeResult(result) != bytes)
        return 0; // refused
    fuzz::check(encodeResult(result) == bytes, "an answer is written back to its bytes");
    return 0;
}
