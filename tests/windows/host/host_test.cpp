// Runs under wine with a display: drives the real Telvora.exe, with a stand-in application
// library that records what reaches it, through start-up, hand-over to a running instance,
// hiding, showing, power and session events, the title bar theme, log-off and quitting.
//
// Expects in the current folder: app\Telvora.exe with data\app.dll (the stand-in) and the
// recording dwmapi.dll beside it; bare\Telvora.exe without a library; noentry\Telvora.exe whose
// library lacks the entry; nodeps\Telvora.exe whose library needs a DLL that is not there. The
// display is 1280 by 800 pixels, a small laptop's.

#include "tests/windows/host/test_app_protocol.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    // Flushed line by line, so the results so far are not lost if a later step hangs and the test
    // is ended.
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

constexpr DWORD patience = 20000; // wine starts a process in about a second; leave room

bool waitFor(const std::function<bool()>& condition, DWORD milliseconds = patience) {
    const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
    for (;;) {
        // The condition is tested before the deadline, so it gets at least one try even with a
        // wait of zero.
        if (condition())
            return true;
        if (::GetTickCount64() > deadline)
            return false;
        ::Sleep(20);
    }
}

// The stand-in library's record of one run.
class Log {
public:
    // Deleting the old file makes the counts start at zero. The variable is set in this process
    // and passed on to programs started afterwards, so the newest Log is the one they write to.
    // The relative path works for both sides because Program leaves the current folder as it is.
    explicit Log(const std::string& name) : path_(name + ".log") {
        ::DeleteFileA(path_.c_str());
        ::SetEnvironmentVariableA("TELVORA_TEST_APP_LOG", path_.c_str());
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        // The file is read afresh on each call, as another process keeps adding to it. While it
        // does not exist yet, the result is empty.
        std::ifstream in(path_, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
    int count(const std::string& line) const {
        const auto all = lines();
        return int(std::count(all.begin(), all.end(), line));
    }
    // More lines than asked for also satisfy the wait; where the exact number matters, callers
    // check count afterwards.
    bool waitForLine(const std::string& line, int times = 1) const {
        return waitFor([&] { return count(line) >= times; });
    }
    // Lines that start with the prefix, in order.
    std::vector<std::string> linesStarting(const std::string& prefix) const {
        std::vector<std::string> result;
        // rfind with position 0 can match only at the start of the line, so a prefix further along
        // does not count.
        for (const std::string& line : lines())
            if (line.rfind(prefix, 0) == 0)
                result.push_back(line);
        return result;
    }
    int indexOf(const std::string& line) const {
        const auto all = lines();
        const auto found = std::find(all.begin(), all.end(), line);
        // The position of the first such line, or -1, which lets a caller compare the order of two
        // events.
        return found == all.end() ? -1 : int(found - all.begin());
    }

private:
    std::string path_;
};

class Program {
public:
    Program(const std::wstring& folder, const std::wstring& arguments) {
        const std::wstring exe = folder + L"\\Telvora.exe";
        // The quoted program path goes first because CreateProcessW passes the command line on as
        // it is, and the child takes its first part for the program name. The arguments follow
        // unquoted, so spaces divide them: "--background" gives "app\Telvora.exe" --background.
        std::wstring commandLine =
            L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" ") + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write into the command line, hence the modifiable buffer. The null
        // environment and folder make the child inherit both from the test.
        started_ = ::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                    nullptr, nullptr, &startup, &process_) != FALSE;
        if (!started_)
            std::printf("could not start %ls: %lu\n", exe.c_str(), ::GetLastError());
    }
    ~Program() {
        if (!started_)
            return;
        // A program left running after a failed check would take over the next scenario's start as
        // its running instance, so it is ended here.
        if (running())
            ::TerminateProcess(process_.hProcess, 99);
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
    }

    bool running() const {
        return started_ && ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
    }
    // The exit code, or -1 when the program did not end in time.
    long exitCode(DWORD milliseconds = patience) const {
        // Waiting first means the code read below is a final one and not the value reported for a
        // process still running.
        if (!started_ || ::WaitForSingleObject(process_.hProcess, milliseconds) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return long(code);
    }

    DWORD id() const { return process_.dwProcessId; }

    // The host's top-level window, once it exists.
    HWND window() const {
        HWND found = nullptr;
        waitFor([&] {
            // Passing the last candidate back in continues the search behind it. Windows of this
            // class that belong to another process are passed over by their owner's id.
            for (HWND candidate = ::FindWindowExW(nullptr, nullptr, L"TelvoraHostWindow", nullptr);
                 candidate;
                 candidate = ::FindWindowExW(nullptr, candidate, L"TelvoraHostWindow", nullptr)) {
                DWORD owner = 0;
                ::GetWindowThreadProcessId(candidate, &owner);
                if (owner == process_.dwProcessId)
                    found = candidate;
            }
            // A program that has already ended will not open a window, so the wait stops early and
            // the result is null.
            return found != nullptr || !running();
        });
        return found;
    }

private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

HWND appControl() {
    HWND control = nullptr;
    waitFor([&] {
        // A message-only window is not found among the top-level ones, so the search names
        // HWND_MESSAGE as its parent. The owner is not compared, so one instance with a loaded
        // library should be running at a time.
        control = ::FindWindowExW(HWND_MESSAGE, nullptr, testapp::controlClassName, nullptr);
        return control != nullptr;
    });
    return control;
}

// Waits until the host's thread has handled everything posted to it so far.
bool settle(const Log& log) {
    // Counted before posting: with two markers in the log the wait is for a third, so an older one
    // cannot end it.
    const int before = log.count("settled");
    ::PostMessageW(appControl(), testapp::settle, 0, 0);
    return log.waitForLine("settled", before + 1);
}

bool visible(HWND window) {
    return ::IsWindowVisible(window) != FALSE;
}

// Returns as soon as the state is reached, even if it was so from the start. It does not show that
// the state lasts, so checks for a window that stays hidden add settle.
bool becomes(HWND window, bool shown) {
    return waitFor([&] { return visible(window) == shown; });
}

// Hidden, and still there once the host has handled everything asked of it so far.
bool hiddenAndAlive(HWND window, const Log& log) {
    // A destroyed window counts as not visible too, so IsWindow comes last to tell hiding from
    // closing for good.
    return becomes(window, false) && settle(log) && ::IsWindow(window);
}

void setTheme(const wchar_t* type, DWORD value) {
    HKEY key = nullptr;
    ::RegCreateKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                      nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    // Writes the value as a number, as the text "0" with its terminator, or for other types
    // deletes it. The host is not told of the change here; callers post the notice themselves.
    if (std::wstring(type) == L"dword")
        ::RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD,
                         reinterpret_cast<const BYTE*>(&value), sizeof value);
    else if (std::wstring(type) == L"text")
        ::RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"0"),
                         2 * sizeof(wchar_t));
    else
        ::RegDeleteValueW(key, L"AppsUseLightTheme");
    ::RegCloseKey(key);
}

LRESULT sendWithin(HWND window, UINT message, WPARAM wParam) {
    // Stays 0 if the host does not answer in time, so a check for TRUE fails instead of the test
    // hanging as it would with a plain SendMessageW.
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(window, message, wParam, 0, SMTO_NORMAL, patience, &result);
    return LRESULT(result);
}

// The brackets show where each line ends, so comparing one string checks content, order and number
// together.
std::string joined(const std::vector<std::string>& lines) {
    std::ostringstream out;
    for (const std::string& line : lines)
        out << "[" << line << "]";
    return out.str();
}

std::wstring versionString(const std::vector<BYTE>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0)
        return L"<none>";
    return static_cast<const wchar_t*>(value);
}

#pragma pack(push, 2)
// An entry takes 14 bytes in the resource: four single bytes, two words, a double word and a word.
// Default alignment would pad the struct to 16, and the entries after the first would be read from
// the wrong place.
struct IconGroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

void theProgramCarriesItsResources() {
    const wchar_t* exe = L"app\\Telvora.exe";
    DWORD handle = 0;
    // Without a version resource the size is 0 and the buffer stays empty, which the check below
    // tests before using it.
    std::vector<BYTE> info(::GetFileVersionInfoSizeW(exe, &handle));
    check(!info.empty() && ::GetFileVersionInfoW(exe, 0, DWORD(info.size()), info.data()),
          "the program has a version resource");
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"CompanyName", L"Telvora"},
        {L"ProductName", L"Telvora"},
        {L"FileDescription", L"Telvora Connect"},
        {L"InternalName", L"Telvora"},
        {L"OriginalFilename", L"Telvora.exe"},
        {L"FileVersion", L"1.0.1+2610252"},
        {L"ProductVersion", L"1.0.1+2610252"},
    };
    for (const auto& [name, expected] : strings) {
        const std::wstring value = versionString(info, name);
        char what[200];
        std::snprintf(what, sizeof what, "version %ls is \"%ls\" (found \"%ls\")", name, expected,
                      value.c_str());
        check(value == expected, what);
    }

    // Loaded as data, the file gives access to its resources without any of its code being run.
    HMODULE module = ::LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    // A missing manifest gives an empty text, so the searches below fail one by one and name what
    // is absent.
    const std::string text =
        manifest ? std::string(
                       static_cast<const char*>(::LockResource(::LoadResource(module, manifest))),
                       ::SizeofResource(module, manifest))
                 : std::string();
    for (const char* needle : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2<",
                               "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        check(text.find(needle) != std::string::npos, std::string("the manifest says ") + needle);

    HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(101), RT_GROUP_ICON);
    std::string sizes;
    bool allTrueColour = true;
    if (group) {
        const BYTE* data = static_cast<const BYTE*>(::LockResource(::LoadResource(module, group)));
        // The group starts with three words, of which the third is the number of entries; the
        // entries follow after those 6 bytes.
        const WORD count = reinterpret_cast<const WORD*>(data)[2];
        const auto* entries = reinterpret_cast<const IconGroupEntry*>(data + 6);
        for (WORD i = 0; i < count; ++i) {
            // The width is a single byte, so 256 does not fit and is stored as 0.
            sizes += std::to_string(entries[i].width == 0 ? 256 : entries[i].width) + " ";
            allTrueColour = allTrueColour && entries[i].bitCount == 32;
        }
    }
    check(sizes == "16 20 24 32 40 48 64 128 256 ", "icon group 101 holds every size: " + sizes);
    // allTrueColour starts out true and stays so without a group, hence the test for the group as
    // well.
    check(group && allTrueColour, "every icon has 32-bit colour");
    ::FreeLibrary(module);
}

std::wstring systemText(DWORD error) {
    wchar_t text[512] = {};
    ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                     text, 512, nullptr);
    std::wstring message = text;
    // The system's text usually ends in a line break, which is cut so that the text can be found
    // inside a longer message.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message;
}

std::string narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text)
        result += c < 128 ? char(c) : '?';
    return result;
}

// The text of the message box that the program shows, read once the box is there; the box is
// then closed as the user closes it. Empty when no box came.
std::wstring messageBoxOf(const Program& program) {
    HWND box = nullptr;
    waitFor([&] {
        for (HWND candidate = ::FindWindowExW(nullptr, nullptr, L"#32770", nullptr); candidate;
             candidate = ::FindWindowExW(nullptr, candidate, L"#32770", nullptr)) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(candidate, &owner);
            if (owner == program.id() && ::IsWindowVisible(candidate))
                box = candidate;
        }
        // A program that ends without showing a box stops the wait at once instead of using up its
        // full time.
        return box != nullptr || !program.running();
    });
    if (!box)
        return L"";
    // The message is the box's longest static text; the others are its icon and buttons.
    std::wstring text;
    for (HWND child = ::FindWindowExW(box, nullptr, L"Static", nullptr); child;
         child = ::FindWindowExW(box, child, L"Static", nullptr)) {
        wchar_t buffer[2048] = {};
        ::GetWindowTextW(child, buffer, 2048);
        if (std::wcslen(buffer) > text.size())
            text = buffer;
    }
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    return text;
}

// A start that ends before its window tells the user in a message box what is missing, with
// the system's reason, and what to do, and ends with exit code 1 once the box is closed.
void aStartThatFailsSaysWhy() {
    Log log("failures");
    struct Case {
        const wchar_t* folder;
        bool entryFails;
        std::wstring what;
        // The code whose system text the box must quote; 0 means that no such reason is expected.
        DWORD error;
    };
    const Case cases[] = {
        {L"bare", false, L"a file of it is missing. The program needs the folder",
         ERROR_MOD_NOT_FOUND},
        {L"noentry", false, L"a file of it is not the one it was installed with",
         ERROR_PROC_NOT_FOUND},
        {L"nodeps", false, L"a file it needs is missing.\n\ngone.dll, needed by ",
         ERROR_MOD_NOT_FOUND},
        {L"app", true, L"could not start its window", 0},
    };
    // The variable is set anew for each case; passing null removes it, so a forced failure does
    // not carry over into another start.
    for (const Case& c : cases) {
        ::SetEnvironmentVariableA("TELVORA_TEST_APP_FAIL", c.entryFails ? "1" : nullptr);
        Program program(c.folder, L"");
        const std::wstring text = messageBoxOf(program);
        const std::string where = narrow(c.folder) + ": \"" + narrow(text) + "\"";
        // Each names the library it could not use.
        const std::wstring library = std::wstring(L"\\host\\") + c.folder + L"\\data\\app.dll";
        check(text.find(c.what) != std::wstring::npos &&
                  (c.entryFails || text.find(library) != std::wstring::npos) &&
                  text.find(L"Reinstall Telvora Connect") != std::wstring::npos,
              "a box says what is wrong and what to do, " + where);
        // The expected reason comes from the same system at run time, so it matches in whatever
        // language that system uses.
        check(c.error == 0 ||
                  text.find(L"Windows says: " + systemText(c.error)) != std::wstring::npos,
              "with the system's reason");
        // The box holds the program until messageBoxOf has posted OK to it, so the code can be
        // read only after that call.
        check(program.exitCode() == 1, "and the exit code is 1 once it is closed");
    }
    ::SetEnvironmentVariableA("TELVORA_TEST_APP_FAIL", nullptr);
    check(::FindWindowExW(nullptr, nullptr, L"TelvoraHostWindow", nullptr) == nullptr,
          "no window is left behind");
}

// One process passes through all these steps, and later ones build on the state earlier ones
// leave: the second start, for example, needs the window hidden by the close box. Moving a step
// can change what the checks after it see.
void aRunFromStartToQuit() {
    Log log("run");
    // Set before the start, because the first title bar colour is expected to come from the value
    // found at start-up.
    setTheme(L"dword", 0);
    // A lone surrogate half cannot become UTF-8: that argument arrives empty.
    const std::wstring arguments =
        std::wstring(L"--Background J\u00f6rg --background=1 x") + wchar_t(0xD800) + L"y";
    Program first(L"app", arguments);
    HWND window = first.window();
    check(window != nullptr, "the host window exists");
    // "--Background" and "--background=1" come close to the option but are not it, so this start
    // must not stay hidden.
    check(becomes(window, true), "the window shows itself once the content is up");
    check(log.count("start [--Background] [J\xC3\xB6rg] [--background=1] []") == 1,
          "the entry gets the arguments after the program path in UTF-8: " +
              joined(log.linesStarting("start")));
    const auto assets = log.linesStarting("assets ");
    const std::string dataFolder = "\\host\\app\\data";
    // Only the end of the path is compared, as its beginning depends on where the test lies. The
    // length is checked first because the subtraction would wrap round for a shorter line.
    check(assets.size() == 1 && assets[0].size() > dataFolder.size() &&
              assets[0].compare(assets[0].size() - dataFolder.size(), dataFolder.size(),
                                dataFolder) == 0,
          "the library is told the data folder beside the program: " + joined(assets));
    // The recording library writes the attribute and then the value, so the final 1 is the dark
    // setting switched on.
    check(log.count("dwm 20 1") == 1 && log.linesStarting("dwm").size() == 1,
          "with AppsUseLightTheme 0 the title bar is made dark once: " +
              joined(log.linesStarting("dwm")));

    RECT frame{};
    ::GetWindowRect(window, &frame);
    // Right and bottom are the edges after the last pixel: 10 + 800 = 810 and 10 + 600 = 610.
    check(frame.left == 10 && frame.top == 10 && frame.right == 810 && frame.bottom == 610,
          "at 96 dots per inch the window opens at 10, 10 with 800 by 600");
    check(log.count("class icon") == 1, "the window class carries the icon");

    ::PostMessageW(appControl(), testapp::sendDpiChanged, 0, 0);
    // The rectangle is read only after the library has logged the change, otherwise it could still
    // be the old one.
    log.waitForLine("dpi changed");
    ::GetWindowRect(window, &frame);
    check(::EqualRect(&frame, &testapp::dpiChangedRect) != FALSE,
          "a DPI change moves the window to the suggested rectangle");

    HWND content = ::FindWindowExW(window, nullptr, L"STATIC", nullptr);
    RECT area{}, child{};
    ::SetWindowPos(window, nullptr, 0, 0, 640, 420, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    settle(log);
    ::GetClientRect(window, &area);
    ::GetClientRect(content, &child);
    // Both rectangles start as zeros and would be equal if neither could be read, so a width above
    // 0 is asked for too.
    check(content != nullptr && child.right == area.right && child.bottom == area.bottom &&
              area.right > 0,
          "the library's content fills the client area after a resize");

    // A change of the theme is read again on the colorization notice, and only a readable
    // number counts.
    setTheme(L"dword", 1);
    ::PostMessageW(window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    // Each notice is handled before the registry changes again; otherwise the host could read the
    // next value while answering this notice.
    settle(log);
    setTheme(L"none", 0);
    ::PostMessageW(window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    settle(log);
    setTheme(L"text", 0);
    ::PostMessageW(window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    settle(log);
    // Three notices add one line. If the text "0" were taken for a number, a third entry, [dwm 20
    // 1], would follow.
    check(joined(log.linesStarting("dwm")) == "[dwm 20 1][dwm 20 0]",
          "1 makes it light; a missing or non-number value leaves it alone: " +
              joined(log.linesStarting("dwm")));

    const std::pair<UINT, WPARAM> notices[] = {
        {WM_POWERBROADCAST, 4},    // suspend
        {WM_POWERBROADCAST, 7},    // resume reported only for the user: nothing
        {WM_POWERBROADCAST, 18},   // automatic resume
        {WM_POWERBROADCAST, 10},   // power status: nothing
        {WM_WTSSESSION_CHANGE, 7}, // lock
        {WM_WTSSESSION_CHANGE, 5}, // logon: nothing
        {WM_WTSSESSION_CHANGE, 8}, // unlock
    };
    for (const auto& [message, wParam] : notices)
        ::PostMessageW(window, message, wParam, 0);
    // The notices that must do nothing leave no line to wait for, so the marker shows when all
    // seven have been handled.
    settle(log);
    check(joined(log.linesStarting("call ")) ==
              "[call sleep][call wake][call locked][call unlocked]",
          "power and session notices reach the application once each: " +
              joined(log.linesStarting("call ")));

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    check(hiddenAndAlive(window, log) && first.running(),
          "the close box hides the window and the program keeps running");

    check(Program(L"app", L"--background").exitCode() == 0,
          "a second start exits with 0, --background or not");
    check(becomes(window, true), "and the running instance's window shows again");
    // The second process inherits the same log name, so a library loaded there would have added
    // another "start" line.
    check(log.linesStarting("start").size() == 1, "the second start loads no library");

    ::ShowWindowAsync(window, SW_MINIMIZE);
    // The result is kept for the check below: if the window had never been minimised, finding it
    // restored would prove nothing.
    const bool minimised = waitFor([&] { return ::IsIconic(window) != FALSE; });
    ::PostMessageW(appControl(), testapp::sendShowWindow, 0, 0);
    check(log.waitForLine("answer showWindow success"), "\"showWindow\" is answered with success");
    // A minimised window still counts as visible, so both conditions are needed.
    check(minimised && waitFor([&] { return !::IsIconic(window) && visible(window); }),
          "and restores the minimised window");

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    // The request is sent once the window is really hidden, so that seeing it afterwards is the
    // work of "showWindow".
    becomes(window, false);
    ::PostMessageW(appControl(), testapp::sendShowWindow, 0, 0);
    // The first answer is already in the log, so the wait is for a second one.
    check(log.waitForLine("answer showWindow success", 2) && becomes(window, true),
          "\"showWindow\" shows a hidden window");

    ::PostMessageW(appControl(), testapp::sendNotify, 0, 0);
    check(log.waitForLine("answer notify notImplemented"), "\"notify\" is not implemented");

    check(sendWithin(window, WM_QUERYENDSESSION, 0) == TRUE, "the host lets the session end");
    // FALSE tells the window that the session goes on after all, although it was asked about
    // ending a moment ago.
    sendWithin(window, WM_ENDSESSION, FALSE);
    check(first.running() && visible(window), "a cancelled log-off leaves the program running");
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    // A host that still took the session to be ending could let the close box quit the program;
    // here it has to hide the window as before.
    check(hiddenAndAlive(window, log) && first.running(),
          "after a cancelled log-off the close box hides the window again");

    ::PostMessageW(appControl(), testapp::sendQuit, 0, 0);
    check(first.exitCode() == 0, "\"quit\" ends the program with exit code 0");
    const int answer = log.indexOf("answer quit success");
    const int exit = log.indexOf("exit");
    // A missing line gives -1, so the check fails if either line is absent as well as when they
    // come in the wrong order.
    check(answer >= 0 && exit > answer, "the application had its answer before it was stopped");
    check(joined(log.linesStarting("call ")) ==
              "[call sleep][call wake][call locked][call unlocked]",
          "nothing else was sent to the application");
}

void aBackgroundStart() {
    Log log("background");
    setTheme(L"none", 0);
    Program first(L"app", L"--background");
    HWND window = first.window();
    // The order matters: "up" says that the content is there, and the marker gives the host time
    // to act on it. Looking earlier would find the window hidden in any case.
    check(window != nullptr && log.waitForLine("up") && settle(log) && !visible(window),
          "started with --background the window stays hidden after the first frame");
    check(log.linesStarting("dwm").empty(),
          "without AppsUseLightTheme the title bar is left alone");

    check(Program(L"app", L"").exitCode() == 0, "a second start exits with 0");
    check(becomes(window, true), "and shows the background instance's window");

    ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"io.telvora.desktop.quit"), 0, 0);
    // The message was broadcast under a registered name, which has the same number in each
    // process, so it reaches the host's top-level window without its handle.
    check(first.exitCode() == 0, "the quit message ends the program with exit code 0");
    check(log.count("exit") == 1, "the library was stopped once");
}

// At 144 dots per inch the window is larger than the screen's work area would take: it opens
// within it.
void aLargeDpiOnASmallScreen() {
    Log log("dpi");
    // Dots per inch are set for the whole user, not for one program, so the value is deleted again
    // once this program has ended.
    const DWORD dpi = 144;
    ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi,
                      sizeof dpi);
    Program first(L"app", L"");
    HWND window = first.window();
    check(window != nullptr && becomes(window, true), "at 144 dots per inch the window shows");
    RECT frame{};
    ::GetWindowRect(window, &frame);
    MONITORINFO monitor{};
    // GetMonitorInfoW needs the size filled in beforehand to know which structure it is given.
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    char what[200];
    std::snprintf(what, sizeof what,
                  "and lies within the work area (%ld, %ld, %ld, %ld): %ld, %ld, %ld, %ld",
                  work.left, work.top, work.right, work.bottom, frame.left, frame.top, frame.right,
                  frame.bottom);
    // 144 is one and a half times 96, so 800 by 600 becomes 1200 by 900. The width fits the 1280
    // pixels and must be kept, while the height is more than the display's 800 and has to give
    // way.
    check(frame.left >= work.left && frame.top >= work.top && frame.right <= work.right &&
              frame.bottom <= work.bottom && frame.right - frame.left == 1200,
          what);
    ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"io.telvora.desktop.quit"), 0, 0);
    check(first.exitCode() == 0, "the quit message ends it");
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels");
}

void theEndOfTheSession() {
    Log log("session");
    Program first(L"app", L"");
    HWND window = first.window();
    check(window != nullptr && becomes(window, true), "the window shows");
    check(sendWithin(window, WM_QUERYENDSESSION, 0) == TRUE, "the host lets the session end");
    // TRUE makes the end of the session final. The result is not looked at, as the proof is that
    // the program ends by itself.
    sendWithin(window, WM_ENDSESSION, TRUE);
    check(first.exitCode() == 0, "the end of the session ends the program with exit code 0");
    check(log.count("exit") == 1, "the library was stopped");
}

} // namespace

// Wine takes the recording dwmapi.dll beside Telvora.exe instead of its own only when told so.
void preferTheRecordingDwmapi() {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Telvora.exe\\DllOverrides",
                      L"dwmapi", REG_SZ, L"native,builtin", sizeof L"native,builtin");
}

int main() {
    // Comes before the first start of Telvora.exe, since the override decides which dwmapi the
    // program loads, and without it the log would have no "dwm" lines.
    preferTheRecordingDwmapi();
    theProgramCarriesItsResources();
    aStartThatFailsSaysWhy();
    aRunFromStartToQuit();
    aBackgroundStart();
    theEndOfTheSession();
    aLargeDpiOnASmallScreen();
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
