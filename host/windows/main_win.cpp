// Telvora.exe: one instance per user session, the host window, and the message loop.

#include "host/host_rules.h"
#include "host/windows/command_line_win.h"
#include "host/windows/host_window_win.h"
#include "host/windows/instance_messages_win.h"
#include "host/windows/start_failure_win.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>
#include <objbase.h>

namespace {

using namespace telvora::host;

// A start that finds the mutex taken hands over to the running instance.
bool isSecondInstance() {
    // Held until the process ends; the name has no namespace, so it is per user session.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, instanceMutexName);
    return mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
}

void redirectStream(FILE* stream, int descriptor) {
    FILE* reopened = nullptr;
    if (::freopen_s(&reopened, "CONOUT$", "w", stream) != 0) {
        FILE* console = nullptr;
        if (::fopen_s(&console, "CONOUT$", "w") == 0) {
            ::_dup2(::_fileno(console), descriptor);
            std::fclose(console);
        }
    }
}

// Under a debugger the program gets a console of its own for what it writes.
void setUpConsole() {
    if (::AttachConsole(ATTACH_PARENT_PROCESS) || !::IsDebuggerPresent())
        return;
    if (!::AllocConsole())
        return;
    redirectStream(stdout, 1);
    redirectStream(stderr, 2);
    std::ios::sync_with_stdio();
}

} // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (isSecondInstance()) {
        ::AllowSetForegroundWindow(ASFW_ANY);
        ::PostMessageW(HWND_BROADCAST, showMessage(), 0, 0);
        return 0;
    }

    setUpConsole();
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    HostProject project;
    project.dataFolder = executableFolder() + L"\\data";
    project.entryArguments = commandLineArguments();
    const bool hidden = startsHidden(project.entryArguments);

    auto window = std::make_unique<HostWindow>(std::move(project), hidden);
    if (!window->Open(L"Telvora Connect", POINT{10, 10}, SIZE{800, 600})) {
        const StartFailure failure = window->OpenFailure();
        window.reset();
        // A program without a console and without its window has no other way to say it.
        showStartFailure(failure);
        return 1;
    }
    window->SetEndLoopOnDestroy(true);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) != 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }

    ::CoUninitialize();
    window.reset();
    return 0;
}
