#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: everything but ASCII letters, digits and - . _ ~ is
// percent-encoded from its UTF-8 bytes, a space becomes "+", pairs are joined with "&".
std::string formEncode(const FormPairs& pairs);

// Reads form-encoded text ("+" is a space, percent-escapes decoded). Text with a broken escape
// gives none; a pair without "=" has an empty value; empty pieces between "&" are skipped.
std::optional<FormPairs> formDecode(std::string_view text);

// One URI component: letters, digits and - _ . ! ~ * ' ( ) stay, every other UTF-8 byte is
// percent-encoded, so an id can never add a path segment or a query.
std::string encodeUriComponent(std::string_view text);

// The text as one path segment of an address, encoded as a URI component; none for the empty
// text, "." and "..", which no segment can carry.
std::optional<std::string> pathSegment(std::string_view text);

// The first value of `name`, or none.
std::optional<std::string> formValue(const FormPairs& pairs, std::string_view name);

} // namespace telvora
