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
// parent directories are created as createPrivateFolders makes them. The file is for this user
// alone: mode 0600 on Linux, also where an older copy of it was open to others; on Windows it
// takes the access of its folder. Blocking; throws FileError and leaves the old file intact.
void writeFileAtomically(const std::string& path, std::string_view bytes);

// Creates a folder and its missing parents, each one it makes open to this user alone: mode 0700
// on Linux; on Windows a new folder takes the access of the one above it, which in the user's
// profile is the user's own. Folders that are there already are left as they are. Blocking;
// throws FileError.
void createPrivateFolders(const std::string& path);

// The whole content of a file, or none when there is no file. Blocking; throws FileError when the
// file exists but cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

} // namespace telvora
