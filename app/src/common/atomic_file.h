#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace telvora {

class FileError : public std::runtime_error {
public:
    // What the failure says about the folder, as the user can act on it.
    enum class Kind { other, full, notWritable };

    // `folder` is the folder the failed operation worked in.
    explicit FileError(const std::string& message, Kind kind = Kind::other, std::string folder = {})
        : std::runtime_error(message), kind_(kind), folder_(std::move(folder)) {}
    Kind kind() const { return kind_; }
    const std::string& folder() const { return folder_; }

private:
    Kind kind_;
    std::string folder_;
};

// Writes a file so that a crash leaves either the old content or the new one: the bytes go to the
// path with ".tmp" appended, are flushed to the disk, and a rename puts them in place. Missing
// parent directories are created. Blocking; throws FileError and leaves the old file intact.
void writeFileAtomically(const std::string& path, std::string_view bytes);

// The whole content of a file, or none when there is no file. Blocking; throws FileError when the
// file exists but cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

} // namespace telvora
