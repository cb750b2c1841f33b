#pragma once

#include "engine/telvora_engine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Decisions of the native host that do not depend on the platform's API, so that both hosts use
// them and unit tests reach them on every platform.
namespace telvora::host {

inline constexpr std::string_view backgroundArgument = "--background";
inline constexpr std::string_view systemChannel = TELVORA_SYSTEM_CHANNEL;

// Windows never hands a program an argument longer than its whole command line may be.
inline constexpr std::size_t maxArgumentLength = 32767;

// Whether one of the arguments after the program path is exactly "--background".
bool startsHidden(const std::vector<std::string>& arguments);

// UTF-8 of at most the first maxArgumentLength UTF-16 units (never splitting a surrogate pair);
// text that is not valid UTF-16 converts to the empty text.
std::string utf8FromUtf16(std::u16string_view text);

// The system channel's method for a power broadcast's wParam: suspend and automatic resume only.
std::optional<std::string_view> powerBroadcastEvent(std::uint64_t wParam);
// The system channel's method for a session change's wParam: lock and unlock only.
std::optional<std::string_view> sessionChangeEvent(std::uint64_t wParam);

// Whether the title bar should be dark for the user's "AppsUseLightTheme" value; none when the
// value could not be read, which leaves the title bar as it is.
std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme);

// What the host does with a call that the application makes on the system channel; names are
// compared exactly.
enum class HostMethod { showWindow, quit, notImplemented };
HostMethod hostMethodFor(std::string_view method);

// A window's place and size in pixels.
struct WindowBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowBox&) const = default;
};

// The box made no larger than the area and moved, as little as it takes, to lie within it.
WindowBox fitInto(WindowBox box, const WindowBox& area);

// The message that a start ending before the window tells the user: what went wrong, the
// system's reason when there is one, and what to do about it.
std::string startFailureText(std::string_view what, std::string_view systemReason);

} // namespace telvora::host
