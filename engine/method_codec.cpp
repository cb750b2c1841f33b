/*
 * Turns method calls, their answers and the values inside them into bytes and back. Writer appends
 * to a growing buffer and calls itself for nested lists and maps; Reader walks the input with a
 * position and one failure flag that stays set once raised and makes later reads yield zeros or
 * empties. The decode functions can therefore read all the fields first and check once at the end
 * that nothing failed and no byte is left over. Fields are read in the order they were written, so
 * both sides must change together.
 */
#include "engine/method_codec.h"

#include <bit>
#include <cstring>

namespace telvora::engine::codec {

namespace {

// These numbers are the wire format shared by Writer::value and Reader::value; renumbering one
// makes bytes from a peer built with the old numbers read as another type or fail.
enum Tag : std::uint8_t {
    nullTag = 0,
    falseTag = 1,
    trueTag = 2,
    intTag = 3,
    doubleTag = 4,
    textTag = 5,
    listTag = 6,
    mapTag = 7,
};

// Leads an answer and is separate from the value tags: success with null is the two bytes 0 0,
// while no bytes at all mean not implemented.
constexpr std::uint8_t successAnswer = 0;
constexpr std::uint8_t errorAnswer = 1;

// Value::operator[] returns a reference, so a miss needs an object that outlives the call. Looking
// up a key in this null gives it again, so chained lookups fall through to null.
const Value nullValue;

class Writer {
public:
    Bytes bytes;

    void byte(std::uint8_t b) { bytes.push_back(b); }
    // Least significant byte first, whatever the machine's own order.
    template <typename T> void little(T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            byte(std::uint8_t(v >> (8 * i)));
    }
    void u32(std::uint32_t v) { little(v); }
    void u64(std::uint64_t v) { little(v); }
    void text(const std::string& t) {
        u32(std::uint32_t(t.size()));
        bytes.insert(bytes.end(), t.begin(), t.end());
    }
    // Each branch asks which type is held, not whether the value is truthy, so false and 0 keep
    // their own tags. A list holding only true becomes the bytes 6, 1 0 0 0, 2.
    void value(const Value& v) {
        if (v.isNull()) {
            byte(nullTag);
        } else if (auto b = v.toBool()) {
            byte(*b ? trueTag : falseTag);
        } else if (auto i = v.toInt()) {
            byte(intTag);
            u64(std::uint64_t(*i));
        } else if (auto d = v.toDouble()) {
            byte(doubleTag);
            u64(std::bit_cast<std::uint64_t>(*d));
        } else if (const std::string* t = v.text()) {
            byte(textTag);
            text(*t);
        } else if (const Value::List* list = v.list()) {
            byte(listTag);
            u32(std::uint32_t(list->size()));
            for (const Value& item : *list)
                value(item);
        } else if (const Value::Map* map = v.map()) {
            byte(mapTag);
            u32(std::uint32_t(map->size()));
            // std::map iterates in ascending key order, which Reader::value insists on; an
            // unordered container here would write maps the reader refuses.
            for (const auto& [key, item] : *map) {
                text(key);
                value(item);
            }
        }
    }
};

bool isUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The remaining size counts the lead byte too, so more than extra bytes must be left; this
        // keeps s[i + k] in range below.
        if (s.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 41 =
            // 233. C0 80 gives 0, which is below smallest[1] and so refused as overlong.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode's end are not UTF-8.
        static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Borrows the input without copying it, so the bytes must outlive the Reader; the strings and
// values it returns own their contents.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == size_; }

    std::uint8_t byte() {
        if (!need(1))
            return 0;
        return data_[pos_++];
    }
    template <typename T> T little() {
        if (!need(sizeof(T)))
            return 0;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            v |= T(data_[pos_++]) << (8 * i);
        return v;
    }
    std::uint32_t u32() { return little<std::uint32_t>(); }
    std::uint64_t u64() { return little<std::uint64_t>(); }
    std::string text() {
        const std::uint32_t length = u32();
        // Checked before the string is built, so a huge length over a short input allocates
        // nothing.
        if (!need(length))
            return {};
        std::string t(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length;
        if (!isUtf8(t))
            ok_ = false;
        return t;
    }
    Value value(int depth = 0) {
        // The outermost value has depth 0, so a number inside 64 nested lists still reads and one
        // inside 65 does not.
        if (depth > maxDepth) {
            ok_ = false;
            return {};
        }
        // With no byte left, byte() gives 0, the same as nullTag, so only ok() tells a missing
        // value from a real null.
        switch (byte()) {
        case nullTag:
            return {};
        case falseTag:
            return false;
        case trueTag:
            return true;
        case intTag:
            return std::int64_t(u64());
        case doubleTag:
            return std::bit_cast<double>(u64());
        case textTag:
            return text();
        case listTag: {
            const std::uint32_t count = u32();
            Value::List list;
            // Every item takes a byte at least, so a count beyond the bytes left is a lie.
            if (!need(count))
                return {};
            list.reserve(count);
            for (std::uint32_t i = 0; i < count && ok_; ++i)
                list.push_back(value(depth + 1));
            return list;
        }
        case mapTag: {
            const std::uint32_t count = u32();
            Value::Map map;
            // An entry takes at least five bytes, four for the key's length and one for the
            // value's tag, so this looser bound turns away no well-formed map.
            if (!need(count))
                return {};
            for (std::uint32_t i = 0; i < count && ok_; ++i) {
                std::string key = text();
                Value item = value(depth + 1);
                // Keys come in ascending order, each once, as the writer puts them.
                if (!map.empty() && !(map.rbegin()->first < key))
                    ok_ = false;
                map.emplace_hint(map.end(), std::move(key), std::move(item));
            }
            return map;
        }
        default:
            ok_ = false;
            return {};
        }
    }

private:
    // Whether n more bytes are there; a shortfall marks the input bad.
    bool need(std::size_t n) {
        // Subtracting keeps a large n from overflowing, as pos_ + n could; pos_ never passes
        // size_, so the difference cannot wrap. Testing ok_ first makes every read after a failure
        // fail too, without moving on.
        if (!ok_ || size_ - pos_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace

std::optional<bool> Value::toBool() const {
    if (const bool* b = std::get_if<bool>(&data_))
        return *b;
    return std::nullopt;
}

std::optional<std::int64_t> Value::toInt() const {
    if (const std::int64_t* i = std::get_if<std::int64_t>(&data_))
        return *i;
    return std::nullopt;
}

std::optional<double> Value::toDouble() const {
    if (const double* d = std::get_if<double>(&data_))
        return *d;
    return std::nullopt;
}

const Value& Value::operator[](const std::string& key) const {
    if (const Map* m = map()) {
        const auto it = m->find(key);
        if (it != m->end())
            return it->second;
    }
    return nullValue;
}

MethodResult MethodResult::success(Value value) {
    MethodResult r;
    r.kind = Kind::success;
    r.value = std::move(value);
    return r;
}

MethodResult MethodResult::error(std::string code, std::string message, Value details) {
    MethodResult r;
    r.kind = Kind::error;
    r.errorCode = std::move(code);
    r.errorMessage = std::move(message);
    r.errorDetails = std::move(details);
    return r;
}

Bytes encodeValue(const Value& value) {
    Writer w;
    w.value(value);
    // A member of a local is not moved by a plain return, so without std::move the whole buffer
    // would be copied.
    return std::move(w.bytes);
}

std::optional<Value> decodeValue(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size);
    Value v = r.value();
    // Both tests are needed: the bytes 0 0 read as a null without failure, but one byte is left
    // over, so the result is none.
    if (!r.ok() || !r.atEnd())
        return std::nullopt;
    return v;
}

Bytes encodeMethodCall(const MethodCall& call) {
    Writer w;
    w.text(call.method);
    w.value(call.argument);
    return std::move(w.bytes);
}

std::optional<MethodCall> decodeMethodCall(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size);
    MethodCall call;
    call.method = r.text();
    call.argument = r.value();
    if (!r.ok() || !r.atEnd())
        return std::nullopt;
    return call;
}

Bytes encodeResult(const MethodResult& result) {
    Writer w;
    switch (result.kind) {
    case MethodResult::Kind::notImplemented:
        // The empty buffer is itself the answer, which decodeResult recognises by its size.
        break;
    case MethodResult::Kind::success:
        w.byte(successAnswer);
        w.value(result.value);
        break;
    case MethodResult::Kind::error:
        w.byte(errorAnswer);
        w.text(result.errorCode);
        w.text(result.errorMessage);
        w.value(result.errorDetails);
        break;
    }
    return std::move(w.bytes);
}

MethodResult decodeResult(const std::uint8_t* data, std::size_t size) {
    // Returns before data is touched, so the pointer does not matter when size is 0.
    if (size == 0)
        return MethodResult::notImplemented();
    Reader r(data, size);
    MethodResult result;
    const std::uint8_t tag = r.byte();
    if (tag == successAnswer) {
        result = MethodResult::success(r.value());
    } else if (tag == errorAnswer) {
        // Code and message are read into locals first because C++ leaves the order of evaluating
        // function arguments open; reading them inside the call could swap them or take the
        // details too early.
        std::string code = r.text();
        std::string message = r.text();
        result = MethodResult::error(std::move(code), std::move(message), r.value());
    } else {
        return MethodResult::error("malformed", "The answer could not be read");
    }
    if (!r.ok() || !r.atEnd())
        return MethodResult::error("malformed", "The answer could not be read");
    return result;
}

} // namespace telvora::engine::codec
