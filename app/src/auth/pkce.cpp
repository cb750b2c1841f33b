/*
 * Provides the random texts and code challenge for PKCE, and reads the user's id out of a token.
 * The functions keep no state; randomUrlSafe and s256Challenge share one unpadded base64url
 * encoder.
 */
#include "auth/pkce.h"

#include "common/json.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace telvora::pkce {

std::string _b64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string randomUrlSafe(int count) {
    // Left uninitialized because the loop overwrites each byte with a value from 0 to 255.
    QByteArray bytes(count, Qt::Uninitialized);
    auto* random = QRandomGenerator::system();
    for (char& byte : bytes)
        byte = static_cast<char>(random->bounded(256));
    return _b64url(bytes);
}

std::string s256Challenge(std::string_view verifier) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(verifier.data(), static_cast<qsizetype>(verifier.size())),
        QCryptographicHash::Sha256);
    return _b64url(digest);
}

std::optional<std::string> jwtSubject(std::string_view token) {
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t second = token.find('.', first + 1);
    // Exactly two dots are required, so a five-part encrypted token gives none.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return std::nullopt;

    // Both alphabets are accepted, and the padding that JWTs leave out is put back.
    QByteArray payload(token.data() + first + 1, static_cast<qsizetype>(second - first - 1));
    payload.replace('-', '+').replace('_', '/');
    // One character left over holds 6 bits, too few for a byte, so no padding could make it valid.
    // Otherwise 22 characters, for example, are padded to 24.
    if (payload.size() % 4 == 1)
        return std::nullopt;
    while (payload.size() % 4 != 0)
        payload += '=';
    const auto decoded =
        QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    try {
        // parseJson refuses ill-formed UTF-8, which is the strict decoding the claim needs.
        const Json claims =
            parseJson(std::string_view(decoded.decoded.constData(), decoded.decoded.size()));
        // Claims that are not an object yield end(), so the check below fails before anything is
        // dereferenced.
        const auto sub = claims.is_object() ? claims.find("sub") : claims.end();
        if (sub != claims.end() && sub->is_string())
            return sub->get<std::string>();
    } catch (const JsonSyntaxError&) {
    }
    return std::nullopt;
}

} // namespace telvora::pkce
