#pragma once

#include "host/windows/host_messenger_win.h"
#include "host/windows/start_failure_win.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace telvora::host {

// What the host hands to the application library.
struct HostProject {
    std::wstring dataFolder;                 // absolute; holds the library and its assets
    std::vector<std::string> entryArguments; // UTF-8, the program path left out
};

// The application library, loaded from the project's data folder and started with the host
// window as the place for its content; the messenger it was given lives as long as this does.
class AppEngine {
public:
    using AttachContent = std::function<void(HWND content)>;

    // None when the library or its entry cannot be found, or the entry reports a failure;
    // `failure` then says which, naming a missing file.
    static std::unique_ptr<AppEngine> start(const HostProject& project, HWND window,
                                            AttachContent attachContent, StartFailure& failure);
    // Tells the library to stop, then answers whatever it still waits for.
    ~AppEngine();
    AppEngine(const AppEngine&) = delete;
    AppEngine& operator=(const AppEngine&) = delete;

    HostMessenger& messenger() { return messenger_; }

    static constexpr const wchar_t* libraryName = L"app.dll";

private:
    AppEngine(HMODULE library, TelvoraAppExit exit, AttachContent attachContent);
    static void attachContentFromLibrary(void* hostContext, void* nativeChild);

    HMODULE library_;
    TelvoraAppExit exit_;
    AttachContent attachContent_;
    HostMessenger messenger_;
};

} // namespace telvora::host
