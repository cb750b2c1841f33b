#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>

namespace telvora::pkce {

// Base64url text (RFC 4648, section 5) of `count` bytes from the system's secure random source,
// without padding: 32 bytes give 43 characters, 16 give 22.
std::string randomUrlSafe(int count = 32);

// The S256 code challenge of a verifier (RFC 7636): base64url of its SHA-256 digest.
std::string s256Challenge(std::string_view verifier);

// Base64url without any "=".
std::string _b64url(const QByteArray& bytes);

// The "sub" claim of a JWT, read without checking its signature or expiry: it only names the
// user for the print ledger. None for anything that is not a three-part token with a text "sub".
std::optional<std::string> jwtSubject(std::string_view token);

} // namespace telvora::pkce
