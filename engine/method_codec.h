#pragma once

// The method codec of the host/library boundary, in plain C++ so that a host without Qt reads
// and writes it too. A call is a method name and one argument value; an answer is success with a
// value, an error (code, message, details) or, as zero bytes, not implemented.
//
// Wire form, little-endian: a value is one tag byte and its payload — 0 null, 1 false, 2 true,
// 3 int64 (8 bytes), 4 double (8 bytes, IEEE 754), 5 text (uint32 length, UTF-8 bytes), 6 list
// (uint32 count, values), 7 map (uint32 count, then text key without tag and value, keys
// ascending). A call is the method's text (without tag) and the argument. A success answer is
// the byte 0 and the value; an error answer is the byte 1, the code's and the message's text
// (without tag) and the details value.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace telvora::engine::codec {

class Value {
public:
    using List = std::vector<Value>;
    using Map = std::map<std::string, Value>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(int i) : data_(std::int64_t(i)) {}
    Value(std::int64_t i) : data_(i) {}
    Value(double d) : data_(d) {}
    Value(std::string text) : data_(std::move(text)) {}
    Value(const char* text) : data_(std::string(text)) {}
    Value(List list) : data_(std::move(list)) {}
    Value(Map map) : data_(std::move(map)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(data_); }
    // Each gives the value when it holds that type, none (or null) otherwise.
    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInt() const;
    std::optional<double> toDouble() const;
    const std::string* text() const { return std::get_if<std::string>(&data_); }
    const List* list() const { return std::get_if<List>(&data_); }
    const Map* map() const { return std::get_if<Map>(&data_); }
    // The member of a map, or null when this is no map or lacks the key.
    const Value& operator[](const std::string& key) const;

    bool operator==(const Value& other) const { return data_ == other.data_; }

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Map> data_;
};

struct MethodCall {
    std::string method;
    Value argument;
    bool operator==(const MethodCall&) const = default;
};

struct MethodResult {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    Value value;
    std::string errorCode;
    std::string errorMessage;
    Value errorDetails;

    static MethodResult success(Value value = {});
    static MethodResult error(std::string code, std::string message, Value details = {});
    static MethodResult notImplemented() { return {}; }
    bool operator==(const MethodResult&) const = default;
};

using Bytes = std::vector<std::uint8_t>;

// Nesting deeper than this is refused when reading, so hostile bytes cannot exhaust the stack.
constexpr int maxDepth = 64;

Bytes encodeValue(const Value& value);
// None when the bytes are not exactly one well-formed value.
std::optional<Value> decodeValue(const std::uint8_t* data, std::size_t size);

Bytes encodeMethodCall(const MethodCall& call);
std::optional<MethodCall> decodeMethodCall(const std::uint8_t* data, std::size_t size);

Bytes encodeResult(const MethodResult& result);
// Empty bytes are not-implemented; bytes that cannot be read give the error "malformed".
MethodResult decodeResult(const std::uint8_t* data, std::size_t size);

} // namespace telvora::engine::codec
