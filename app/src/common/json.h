#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace telvora {

// JSON whose objects keep their members in insertion order, as our files must.
using Json = nlohmann::ordered_json;

// Parses JSON text (UTF-8; ill-formed UTF-8 is an error) keeping members in the order written.
// A key written twice keeps its first place and its last value. Unlike Json::parse this stays
// linear in the number of members, which matters for a ledger with thousands of entries.
// Throws JsonSyntaxError on malformed text.
Json parseJson(std::string_view text);

class JsonSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends a member to an object without looking for an existing one of the same name: the caller
// guarantees that the key is new, which keeps building large objects linear.
void appendMember(Json& object, std::string key, Json value);

// Appends a JSON string literal exactly as dumpCompact writes it; lets large documents be written
// straight to text without building a DOM first.
void appendJsonString(std::string& out, std::string_view text);

// The member of an object, or null when the value is not an object or has no such member.
const Json* jsonMember(const Json& object, const char* name);

// A JSON number as a whole number: truncated toward zero and held within int's range; none for
// anything that is not a number.
std::optional<int> jsonWholeNumber(const Json& value);

// Compact text of a value; text that is not valid UTF-8 is written with replacement characters
// instead of failing the whole document.
std::string dumpCompact(const Json& value);

} // namespace telvora
