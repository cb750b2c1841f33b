#pragma once

#include "common/json.h"
#include "common/timestamp.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace telvora {

// A fax object from the inbox service that cannot be read at all (its "id" is not text, or a
// member has a type that rules out the whole record).
class FaxFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether an id can name one fax at "/v1/inbox/" + id: not empty, not a "." or ".." segment and
// not one of the inbox's own endpoints, which such an id would reach instead.
bool isFaxId(std::string_view id);

// One fax as the inbox service reports it.
struct ReceivedFax {
    std::string id;
    std::string status;
    std::optional<Timestamp> receivedAt; // UTC
    std::optional<int> pageCount;
    bool stored = false; // the service holds the fax's PDF
    std::optional<std::string> userId;
    std::optional<std::string> fromNumber;

    // Only a stored fax in a finished state can be downloaded.
    bool isPrintable() const { return stored && (status == "received" || status == "read"); }

    // Reads a fax object leniently: members of the wrong type count as absent, except "id"
    // (must be text that isFaxId accepts), "status" and "receivedAt" (text or null), which throw
    // FaxFormatError.
    static ReceivedFax fromJson(const Json& object);
};

// The identity of a fax in the print ledger: its owner section and its id.
struct FaxRef {
    std::string ownerKey;
    std::string id;

    bool operator==(const FaxRef&) const = default;

    // "FaxRef(<id>)"; the owner key is not shown.
    std::string toString() const { return "FaxRef(" + id + ")"; }
};

} // namespace telvora

template <> struct std::hash<telvora::FaxRef> {
    std::size_t operator()(const telvora::FaxRef& ref) const noexcept {
        const std::size_t a = std::hash<std::string>{}(ref.ownerKey);
        const std::size_t b = std::hash<std::string>{}(ref.id);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
