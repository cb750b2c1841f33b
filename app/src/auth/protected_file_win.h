#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace telvora {

// The data protection API refused to encrypt.
class ProtectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encrypts for the current Windows user: only a process of that user on this machine can decrypt
// it again. Throws ProtectionError.
std::string protectForUser(std::string_view plain);
// The decrypted bytes, or none when they were not encrypted by this user (or by this program) or
// were changed since.
std::optional<std::string> unprotectForUser(std::string_view sealed);

// The protected storage's file on Windows, "protected-storage.dat" in the support folder. Its
// content is one JSON object of key to text (UTF-8, compact), and the whole of it is encrypted with
// the data protection API for the current user, so no byte of a value is on the disk in plain
// text. It is written whole each time, like the program's other files: to a ".tmp" sibling,
// flushed, then renamed over the real file.
class ProtectedFile {
public:
    static constexpr const char* fileName = "protected-storage.dat";

    explicit ProtectedFile(std::string path);

    const std::string& path() const { return path_; }

    // The stored values; none when there is no file, and none when it cannot be decrypted or holds
    // something else than such an object. Such a file is left as it is until a save replaces it.
    // Throws FileError when the file is there but cannot be read.
    std::map<std::string, std::string> load() const;

    // Throws FileError or ProtectionError; the previous file is then left whole.
    void save(const std::map<std::string, std::string>& values) const;

private:
    std::string path_;
};

} // namespace telvora
