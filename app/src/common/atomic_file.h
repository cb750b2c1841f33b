#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace telvora {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a file so that a crash leaves either the old content or the new one: the bytes go to the
// path with ".tmp" appended, are flushed to the disk, and a rename puts them in place. Missing
// parent directories are created. Blocking; throws FileError and leaves the old file intact.
void writeFileAtomically(const std::string& path, std::string_view bytes);

// The whole content of a file, or none when there is no file. Blocking; throws FileError when the
// file exists but cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

} // namespace telvora
