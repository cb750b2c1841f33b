/*
 * Keeps a map of texts in one file encrypted for the Windows user. Saving turns the map into JSON,
 * encrypts it and writes the file; loading runs the same steps backwards and gives an empty map
 * when decryption or parsing fails.
 */
#include "auth/protected_file_win.h"

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/wide_text_win.h"

#include <windows.h>

#include <dpapi.h>

namespace telvora {

namespace {

// Binds the encryption to this program: another program of the same user that asks the data
// protection API to decrypt the file without these bytes gets nothing.
constexpr std::string_view entropyText = "Telvora Connect protected storage 1";

// The blob points into the caller's bytes without copying them, so they must outlive the API call.
DATA_BLOB blobOf(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The API hands its output in memory of its own, freed here.
std::string takeBlob(DATA_BLOB& blob) {
    // Copied out first, then wiped, then freed: the order keeps plain text from staying behind in
    // released memory.
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    ::SecureZeroMemory(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
    return bytes;
}

} // namespace

std::string protectForUser(std::string_view plain) {
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB entropy = blobOf(entropyText);
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, L"Telvora Connect", &entropy, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw ProtectionError("Could not encrypt the protected storage: " +
                              systemErrorText(::GetLastError()));
    return takeBlob(out);
}

std::optional<std::string> unprotectForUser(std::string_view sealed) {
    DATA_BLOB in = blobOf(sealed);
    // Must be the same bytes as used for encrypting; changing that text makes existing files
    // undecryptable.
    DATA_BLOB entropy = blobOf(entropyText);
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out))
        return std::nullopt;
    return takeBlob(out);
}

ProtectedFile::ProtectedFile(std::string path) : path_(std::move(path)) {}

std::map<std::string, std::string> ProtectedFile::load() const {
    // Read outside the try block, so a read error reaches the caller instead of passing for an
    // empty store.
    const std::optional<std::string> sealed = readWholeFile(path_);
    if (!sealed)
        return {};
    const std::optional<std::string> plain = unprotectForUser(*sealed);
    if (!plain)
        return {};
    std::map<std::string, std::string> values;
    try {
        const Json object = parseJson(*plain);
        if (!object.is_object())
            return {};
        for (const auto& [key, value] : object.items()) {
            // Members that are not text are skipped, and the rest still load.
            if (value.is_string())
                values.emplace(key, value.get<std::string>());
        }
    } catch (const std::exception&) {
        return {};
    }
    return values;
}

// Replaces the whole content, so the map must hold every entry to be kept. Encryption finishes
// before writing starts, so its failure leaves the old file untouched.
void ProtectedFile::save(const std::map<std::string, std::string>& values) const {
    Json object = Json::object();
    for (const auto& [key, value] : values)
        appendMember(object, key, value);
    writeFileAtomically(path_, protectForUser(dumpCompact(object)));
}

} // namespace telvora
