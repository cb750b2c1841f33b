// Runs under wine: the protected storage's file against the real data protection API.

#include "auth/protected_file_win.h"
#include "common/atomic_file.h"
#include "common/wide_text_win.h"
#include "win_check.h"

#include <windows.h>

#include <dpapi.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

using telvora::ProtectedFile;
using telvora::wintest::check;
namespace fs = std::filesystem;

// Saves, reads back, damages and overwrites a ProtectedFile, comparing what load returns with the
// raw bytes on disk. The three scenarios run one after another, each in a subfolder of its own
// under one folder named by the process, so none meets another's file. They share the entries from
// stored(), and bytesOf reads past ProtectedFile, which lets a check tell an untouched file from
// one that still happens to load. main deletes the folder before it returns the collected result.
const std::string token = "eyJhbGciOiJSUzI1NiJ9.c3ViLTQyLUvDpHLDtg.sig-Ünïcode";

std::map<std::string, std::string> stored() {
    return {{"telvora_desktop.prod.access_token", token},
            {"telvora_desktop.prod.expires_at", "2026-12-16T07:00:00.000Z"},
            {"telvora_desktop.prod.client_id", "client-7"}};
}

std::string bytesOf(const fs::path& path) {
    // A file that cannot be read gives the same empty string as an empty one, so callers that need
    // the file to exist check for that themselves.
    return telvora::readWholeFile(telvora::toUtf8(path.wstring())).value_or("");
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// A folder of its own, named by the process, under the prefix's temporary folder.
fs::path freshFolder() {
    const fs::path folder =
        fs::temp_directory_path() /
        (L"telvora-protected-" + std::to_wstring(::GetCurrentProcessId()) + L" J\u00f6rg");
    // A process id can come round again, and roundTrip starts by expecting no file, so leftovers
    // under the same name go first. Nothing is created here.
    fs::remove_all(folder);
    return folder;
}

void roundTrip(const fs::path& folder) {
    // Neither this folder nor "support" exists yet, so the first save has to create the missing
    // levels itself.
    const fs::path path = folder / L"support" / ProtectedFile::fileName;
    const ProtectedFile file(telvora::toUtf8(path.wstring()));
    check(file.load().empty(), "no file reads as nothing stored");
    file.save(stored());
    check(file.load() == stored(), "the values read back as written, in a new folder");
    check(!fs::exists(fs::path(path.wstring() + L".tmp")), "no temporary file stays behind");

    const std::string bytes = bytesOf(path);
    // Without this check a missing file would pass the next ones, since an empty string contains
    // none of the needles.
    check(!bytes.empty(), "the file is written");
    check(!contains(bytes, token) && !contains(bytes, "c3ViLTQyLUvDpHLDtg") &&
              !contains(bytes, "client-7") && !contains(bytes, "access_token"),
          "neither the values nor the keys are in the file's bytes");
    const std::wstring wide = telvora::toWide(token);
    // wchar_t has two bytes on Windows, so size() * 2 covers the whole text as it would lie in
    // memory.
    const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    check(!contains(bytes, utf16), "nor the token as UTF-16");

    auto fewer = stored();
    // Taking an entry away shows replacement: a save that merged with the old content would bring
    // the token back.
    fewer.erase("telvora_desktop.prod.access_token");
    file.save(fewer);
    check(file.load() == fewer, "a second save replaces the whole content");
}

void unreadableFiles(const fs::path& folder) {
    const fs::path path = folder / ProtectedFile::fileName;
    const ProtectedFile file(telvora::toUtf8(path.wstring()));
    file.save(stored());
    std::string sealed = bytesOf(path);

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = sealed;
    // The xor changes one bit, so the byte is sure to differ while the length stays the same.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
    const Case cases[] = {
        {"a changed byte", flipped},
        {"a cut-off file", sealed.substr(0, sealed.size() / 2)},
        {"an empty file", ""},
        {"plain JSON that was never encrypted", "{\"telvora_desktop.prod.access_token\":\"x\"}"},
        {"encrypted by another program (no entropy)",
         [] {
             std::string plain = "{\"telvora_desktop.prod.access_token\":\"x\"}";
             DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
             DATA_BLOB out{};
             ::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out);
             // The bytes are copied out first, because the API allocated the buffer and LocalFree
             // releases it.
             std::string bytes(reinterpret_cast<char*>(out.pbData), out.cbData);
             ::LocalFree(out.pbData);
             return bytes;
         }()},
        {"encrypted JSON that is no object", telvora::protectForUser("[\"x\"]")},
        {"encrypted text that is no JSON", telvora::protectForUser("access_token=x")},
    };
    for (const Case& c : cases) {
        telvora::writeFileAtomically(telvora::toUtf8(path.wstring()), c.bytes);
        check(file.load().empty(), std::string(c.name) + " reads as nothing stored");
        check(bytesOf(path) == c.bytes, std::string(c.name) + " is left as it is by the read");
    }

    // At this point the path still holds the loop's last case, the encrypted text that is no JSON.
    file.save({{"telvora_desktop.prod.client_id", "client-8"}});
    check(file.load() ==
              std::map<std::string, std::string>{{"telvora_desktop.prod.client_id", "client-8"}},
          "a save replaces an unreadable file");
}

void failedSave(const fs::path& folder) {
    const fs::path path = folder / ProtectedFile::fileName;
    const ProtectedFile file(telvora::toUtf8(path.wstring()));
    file.save(stored());
    // Kept so that a rewrite with equal values but other bytes would also be noticed after the
    // failed save.
    const std::string before = bytesOf(path);

    // A folder where the temporary file should go makes the save fail before the rename.
    fs::create_directories(fs::path(path.wstring() + L".tmp"));
    bool threw = false;
    try {
        file.save({{"telvora_desktop.prod.access_token", "newer"}});
    } catch (const telvora::FileError& e) {
        threw = true;
        std::printf("     (%s)\n", e.what());
    }
    check(threw, "a save that cannot write its temporary file fails");
    check(bytesOf(path) == before && file.load() == stored(),
          "and leaves the previous file whole and readable");
    fs::remove(fs::path(path.wstring() + L".tmp"));
}

} // namespace

int main() {
    const fs::path folder = freshFolder();
    roundTrip(folder / L"round trip");
    unreadableFiles(folder / L"unreadable");
    failedSave(folder / L"failed save");
    fs::remove_all(folder);
    return telvora::wintest::result();
}
