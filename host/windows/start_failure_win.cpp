/*
 * Explains a start that failed: it turns error codes into readable text, shows that text in a
 * message box, and finds the DLL whose absence keeps a library from loading. The search loads
 * nothing: importsOf reads the import table out of the file's bytes, and missingImport looks each
 * name up in the given folders, then in Windows' system folder. Narrow strings hold UTF-8 and are
 * converted to UTF-16 for Windows calls.
 */
#include "host/windows/start_failure_win.h"

#include "host/host_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>

namespace telvora::host {

namespace {

std::string utf8(const std::wstring& text) {
    return utf8FromUtf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          length);
    return result;
}

bool fileExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<unsigned char> readFile(const std::wstring& path) {
    std::vector<unsigned char> bytes;
    // A file that cannot be opened gives the same empty result as an empty one, and importsOf then
    // finds no names.
    const std::unique_ptr<FILE, int (*)(FILE*)> file(::_wfopen(path.c_str(), L"rb"), &std::fclose);
    if (!file)
        return bytes;
    unsigned char chunk[65536];
    for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + read);
    return bytes;
}

// The names of the DLLs that a PE file imports, read from the file itself: the loader says only
// that "a module" was not found, never which.
std::vector<std::string> importsOf(const std::wstring& path) {
    const std::vector<unsigned char> file = readFile(path);
    // Subtracting instead of adding keeps a huge offset from wrapping round: in a file of 1000
    // bytes, offset 990 with size 20 fails because 20 exceeds the 10 left.
    const auto fits = [&](std::size_t offset, std::size_t size) {
        return offset <= file.size() && size <= file.size() - offset;
    };
    std::vector<std::string> names;
    if (!fits(0, sizeof(IMAGE_DOS_HEADER)))
        return names;
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, file.data(), sizeof dos);
    // A negative e_lfanew becomes a huge offset here, which fits then refuses.
    const auto ntAt = static_cast<std::size_t>(dos.e_lfanew);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || !fits(ntAt, sizeof(IMAGE_NT_HEADERS64)))
        return names;
    IMAGE_NT_HEADERS64 nt;
    std::memcpy(&nt, file.data() + ntAt, sizeof nt);
    // Only 64-bit images with an import entry go on; for others the list is empty, so
    // missingImport reports nothing missing.
    if (nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return names;
    // The section table follows the optional header, whose size the file states: with ntAt 128 and
    // a size of 240, it starts at 128 + 24 + 240 = 392.
    const std::size_t sectionsAt =
        ntAt + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    if (!fits(sectionsAt, sections.size() * sizeof(IMAGE_SECTION_HEADER)))
        return names;
    std::memcpy(sections.data(), file.data() + sectionsAt,
                sections.size() * sizeof(IMAGE_SECTION_HEADER));
    // Where in the file an address of the loaded image lies; 0 when in no section.
    const auto offsetOf = [&](DWORD rva) -> std::size_t {
        for (const IMAGE_SECTION_HEADER& section : sections) {
            // The first test keeps the unsigned subtraction from wrapping. For a section at
            // address 0x2000 whose data starts at 0x600 in the file, 0x2010 gives 0x610; addresses
            // past the stored data have no offset.
            if (rva >= section.VirtualAddress &&
                rva - section.VirtualAddress < section.SizeOfRawData)
                return section.PointerToRawData + (rva - section.VirtualAddress);
        }
        return 0;
    };
    std::size_t at =
        offsetOf(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
    for (; at != 0 && fits(at, sizeof(IMAGE_IMPORT_DESCRIPTOR));
         at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR import;
        std::memcpy(&import, file.data() + at, sizeof import);
        if (import.Name == 0)
            break;
        const std::size_t nameAt = offsetOf(import.Name);
        if (nameAt == 0 || !fits(nameAt, 1))
            continue;
        const auto* begin = reinterpret_cast<const char*>(file.data() + nameAt);
        names.emplace_back(begin, strnlen(begin, file.size() - nameAt));
    }
    return names;
}

std::wstring systemFolder() {
    wchar_t folder[MAX_PATH];
    // On success the length leaves out the closing null; for a buffer too small it is the size
    // needed, which the test below turns into an empty result.
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

} // namespace

std::string systemMessage(DWORD error) {
    if (error == 0)
        return {};
    wchar_t* text = nullptr;
    // Windows allocates the text, so LocalFree must release it; inserts such as %1 stay as they
    // are because no arguments are passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text ? std::wstring(text, length) : std::wstring();
    ::LocalFree(text);
    while (!message.empty() && std::iswspace(message.back()))
        message.pop_back();
    // A code without text still gives something to show, such as "error 12345".
    if (message.empty())
        return "error " + std::to_string(error);
    return utf8(message);
}

std::optional<std::string> missingImport(const std::wstring& library,
                                         const std::vector<std::wstring>& folders) {
    const std::wstring system = systemFolder();
    // Where the loader would find a DLL of that name: one of the folders, or Windows' own.
    const auto locate = [&](const std::string& name) -> std::optional<std::wstring> {
        // A path in the answer is a DLL to look into, an empty string is one left to Windows, and
        // no value means missing.
        const std::wstring file = wide(name);
        for (const std::wstring& folder : folders) {
            if (fileExists(folder + L"\\" + file))
                return folder + L"\\" + file;
        }
        if (name.rfind("api-ms-win-", 0) == 0 || name.rfind("ext-ms-win-", 0) == 0)
            return std::wstring(); // Windows resolves these sets itself
        if (!system.empty() && fileExists(system + L"\\" + file))
            return std::wstring();
        return std::nullopt;
    };
    for (const std::string& name : importsOf(library)) {
        const std::optional<std::wstring> found = locate(name);
        if (!found)
            return name;
        // One level down, through the program's own DLLs: the C++ runtime that Qt needs, say.
        if (found->empty())
            continue;
        // These names are looked up but their files are not read in turn: if A.dll lies in a
        // folder and imports B.dll, which is nowhere, the result is B.dll.
        for (const std::string& inner : importsOf(*found)) {
            if (!locate(inner))
                return inner;
        }
    }
    return std::nullopt;
}

void showStartFailure(const StartFailure& failure) {
    const std::wstring text = wide(startFailureText(failure.what, systemMessage(failure.error)));
    ::MessageBoxW(nullptr, text.c_str(), L"Telvora Connect",
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

} // namespace telvora::host
