#include "host/windows/app_engine_win.h"

#include "host/host_rules.h"
#include "host/windows/proc_address_win.h"

#include <utility>

namespace telvora::host {

namespace {

std::string utf8(const std::wstring& text) {
    return utf8FromUtf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// Why the library did not load, naming the file that is missing where one is.
StartFailure loadFailure(const HostProject& project, const std::wstring& path, DWORD error) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {"Telvora Connect cannot start: a file of it is missing. The program needs the "
                "folder it was installed in.\n\n" +
                    utf8(path),
                error};
    // The library's imports are found beside it and beside the program.
    const std::wstring programFolder =
        project.dataFolder.substr(0, project.dataFolder.find_last_of(L'\\'));
    if (const auto missing = missingImport(path, {project.dataFolder, programFolder}))
        return {"Telvora Connect cannot start: a file it needs is missing.\n\n" + *missing +
                    ", needed by " + utf8(path),
                error};
    return {"Telvora Connect cannot start: a file of it could not be loaded.\n\n" + utf8(path),
            error};
}

} // namespace

std::unique_ptr<AppEngine> AppEngine::start(const HostProject& project, HWND window,
                                            AttachContent attachContent, StartFailure& failure) {
    const std::wstring path = project.dataFolder + L"\\" + libraryName;
    // The library's own dependencies are looked for beside it and in the system's folders, never
    // in the current folder or along PATH, where anyone could put a look-alike.
    HMODULE library = ::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!library) {
        failure = loadFailure(project, path, ::GetLastError());
        return nullptr;
    }
    auto entry = procAddress<TelvoraAppEntry>(library, TELVORA_APP_ENTRY_SYMBOL);
    if (!entry) {
        failure = {"Telvora Connect cannot start: a file of it is not the one it was installed "
                   "with.\n\n" +
                       utf8(path),
                   ::GetLastError()};
        ::FreeLibrary(library);
        return nullptr;
    }
    auto exit = procAddress<TelvoraAppExit>(library, TELVORA_APP_EXIT_SYMBOL);

    std::unique_ptr<AppEngine> engine(new AppEngine(library, exit, std::move(attachContent)));

    std::vector<const char*> argv;
    for (const std::string& argument : project.entryArguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const std::string assets = utf8(project.dataFolder);

    TelvoraAppStart start{};
    start.structSize = sizeof start;
    start.abiVersion = TELVORA_ENGINE_ABI_VERSION;
    start.argc = static_cast<int>(project.entryArguments.size());
    start.argv = argv.data();
    start.assetDirectory = assets.c_str();
    start.slotKind = TELVORA_SLOT_HWND;
    start.contentSlot = window;
    start.messenger = engine->messenger_.abi();
    start.attachContent = attachContentFromLibrary;
    start.hostContext = engine.get();
    if (entry(&start) != 0) {
        // A library that says it is not up is not told to stop either.
        engine->exit_ = nullptr;
        failure = {"Telvora Connect could not start its window.", 0};
        return nullptr;
    }
    return engine;
}

AppEngine::AppEngine(HMODULE library, TelvoraAppExit exit, AttachContent attachContent)
    : library_(library), exit_(exit), attachContent_(std::move(attachContent)) {}

AppEngine::~AppEngine() {
    if (exit_)
        exit_();
    messenger_.close();
    // The library stays mapped until the process ends: the toolkit's own threads and exit
    // handlers may still run its code after it has stopped.
    (void)library_;
}

void AppEngine::attachContentFromLibrary(void* hostContext, void* nativeChild) {
    auto* self = static_cast<AppEngine*>(hostContext);
    if (self && nativeChild && self->attachContent_)
        self->attachContent_(static_cast<HWND>(nativeChild));
}

} // namespace telvora::host
