#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace telvora {

// JSON whose objects keep their members in insertion order, as our files must.
using Json = nlohmann::ordered_json;

// How deeply arrays and objects may nest. Our files and the services' answers need a handful of
// levels; a bound keeps every recursive step on a parsed value (writing, comparing, freeing)
// within the stack whatever a server sends.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses JSON text (UTF-8; ill-formed UTF-8 is an error) keeping members in the order written.
// A key written twice keeps its first place and its last value. Unlike Json::parse this stays
// linear in the number of members, which matters for a ledger with thousands of entries.
// Throws JsonSyntaxError on malformed text and on nesting deeper than kMaxJsonDepth; its message
// names the place, never the text.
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

// Whether a member is missing or JSON null; answers treat both alike.
bool isAbsentOrNull(const Json* value);

// A member that is text, or none for anything else; the second also refuses the empty text.
std::optional<std::string> jsonText(const Json& object, const char* name);
std::optional<std::string> jsonNonEmptyText(const Json& object, const char* name);

// A service's text cut to a length that fits a status line: at most `maxBytes` bytes, cut at a
// character boundary and marked with an ellipsis.
std::string shortenedText(std::string_view text, std::size_t maxBytes = 200);

// A value as part of a message for the user: a text (shortened), a number in decimal, true or
// false, or "null" for a missing or null value. None for a list or an object, which are never
// written into a message.
std::optional<std::string> jsonMessageText(const Json* value);

// A JSON number as a whole number: truncated toward zero and held within int's range; none for
// anything that is not a number.
std::optional<int> jsonWholeNumber(const Json& value);

// Compact text of a value; text that is not valid UTF-8 is written with replacement characters
// instead of failing the whole document.
std::string dumpCompact(const Json& value);

} // namespace telvora
