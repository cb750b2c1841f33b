/*
 * Checks the host's decisions as plain functions from input to answer, with no window or system
 * message involved, although several inputs are numbers that Windows sends. Covered are the hidden
 * start, the conversion of arguments to UTF-8, the events for power and session changes, the title
 * bar, method names and the fitting of a window into the work area. Input that means nothing to a
 * function has an answer of its own, such as an empty optional, an empty text or notImplemented.
 */
#include "host/host_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvora::host {
namespace {

TEST(HostRulesTest, OnlyTheExactWholeArgumentStartsHidden) {
    struct Case {
        std::vector<std::string> arguments;
        bool hidden;
    };
    // The argument may stand at any position, but it is compared whole: other case, an added
    // value, a single dash or a space on either side leaves the window visible.
    const Case cases[] = {
        {{}, false},
        {{"--background"}, true},
        {{"--verbose", "--background", "x"}, true},
        {{"--Background"}, false},
        {{"--background=1"}, false},
        {{"-background"}, false},
        {{" --background"}, false},
        {{"--background "}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startsHidden(c.arguments), c.hidden) << ::testing::PrintToString(c.arguments);
}

TEST(HostRulesTest, ConvertsUtf16ToUtf8) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    // The valid cases cover each UTF-8 length: ö takes two bytes, € and U+FFFF three, and U+1F4E0,
    // a surrogate pair in UTF-16, takes four.
    const Case cases[] = {
        {u"", ""},
        {u"--background", "--background"},
        {u"J\u00f6rg \u20ac", "J\xC3\xB6rg \xE2\x82\xAC"},
        {u"\U0001F4E0 fax", "\xF0\x9F\x93\xA0 fax"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        // Unpaired halves of a surrogate pair are not text: the whole argument becomes empty.
        {std::u16string(u"a") + char16_t(0xD83D), ""},
        {std::u16string(u"a") + char16_t(0xDCE0) + u"b", ""},
        {std::u16string(1, char16_t(0xD83D)) + u"b", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8FromUtf16(c.in), c.out) << c.out;
}

TEST(HostRulesTest, ConvertsAtMostTheLongestArgumentWindowsAllows) {
    EXPECT_EQ(utf8FromUtf16(std::u16string(maxArgumentLength, u'a')).size(), maxArgumentLength);
    // Longer input is cut and not refused, so the five extra letters are dropped and the rest is
    // kept.
    EXPECT_EQ(utf8FromUtf16(std::u16string(maxArgumentLength + 5, u'a')),
              std::string(maxArgumentLength, 'a'));

    // A pair that straddles the limit is left out whole rather than cut into invalid text.
    std::u16string straddling(maxArgumentLength - 1, u'a');
    // The first half of this pair falls on the last place allowed and the second half just past
    // it.
    straddling += u"\U0001F4E0";
    EXPECT_EQ(utf8FromUtf16(straddling), std::string(maxArgumentLength - 1, 'a'));
    // Invalid text beyond the limit is never looked at.
    std::u16string invalidTail(maxArgumentLength, u'a');
    // A second half without its first would empty the whole result if it were read.
    invalidTail += char16_t(0xDC00);
    EXPECT_EQ(utf8FromUtf16(invalidTail), std::string(maxArgumentLength, 'a'));
}

TEST(HostRulesTest, MapsPowerAndSessionNotificationsToSystemEvents) {
    struct Case {
        std::uint64_t wParam;
        std::optional<std::string_view> power;
        std::optional<std::string_view> session;
    };
    // Both functions get each number, because its meaning depends on the message it came with: 7
    // is a lock for a session and no event for power. Windows sends 18 on every resume and may
    // send 7 after it, so taking both as wake would report one resume twice.
    const Case cases[] = {
        {4, "sleep", std::nullopt},       // PBT_APMSUSPEND
        {18, "wake", std::nullopt},       // PBT_APMRESUMEAUTOMATIC
        {7, std::nullopt, "locked"},      // PBT_APMRESUMESUSPEND, WTS_SESSION_LOCK
        {8, std::nullopt, "unlocked"},    // PBT_APMRESUMECRITICAL, WTS_SESSION_UNLOCK
        {10, std::nullopt, std::nullopt}, // PBT_APMPOWERSTATUSCHANGE
        {5, std::nullopt, std::nullopt},  // WTS_SESSION_LOGON
        {0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(powerBroadcastEvent(c.wParam), c.power) << c.wParam;
        EXPECT_EQ(sessionChangeEvent(c.wParam), c.session) << c.wParam;
    }
}

TEST(HostRulesTest, TitleBarIsDarkOnlyWhenAppsUseNoLightTheme) {
    // Only 0 means dark, and 2 counts as light like 1. A setting that could not be read stays
    // empty, so it is not mistaken for light.
    EXPECT_EQ(darkTitleBar(0u), true);
    EXPECT_EQ(darkTitleBar(1u), false);
    EXPECT_EQ(darkTitleBar(2u), false);
    EXPECT_EQ(darkTitleBar(std::nullopt), std::nullopt);
}

TEST(HostRulesTest, AnswersOnlyTheExactMethodNames) {
    EXPECT_EQ(hostMethodFor("showWindow"), HostMethod::showWindow);
    EXPECT_EQ(hostMethodFor("quit"), HostMethod::quit);
    // A name that differs in case or by a trailing space is not matched to the nearest method.
    for (std::string_view other : {"notify", "Quit", "showwindow", "", "quit "})
        EXPECT_EQ(hostMethodFor(other), HostMethod::notImplemented) << other;
}

// The size is cut to the work area first and the box is moved afterwards, so a box larger than the
// area ends at its top left corner. In the last check the area's right edge is -1920 + 1920 = 0,
// which puts a box 800 wide at -800.
TEST(HostRulesTest, AWindowIsFittedIntoTheWorkArea) {
    // A 1280 x 800 screen with a task bar of 48 pixels along its bottom.
    const WindowBox work{0, 0, 1280, 752};
    struct Case {
        const char* what;
        WindowBox wanted;
        WindowBox fitted;
    };
    // Boxes are x, y, width and height. At 144 dpi the height 900 becomes 752; 15 + 752 would pass
    // the bottom, so y becomes 0, while 15 + 1200 fits into 1280 and x stays. The box at 900 would
    // end at 1700 and moves left to 1280 - 800 = 480.
    const Case cases[] = {
        {"96 dpi fits as it is", {10, 10, 800, 600}, {10, 10, 800, 600}},
        {"144 dpi is moved up and made lower", {15, 15, 1200, 900}, {15, 0, 1200, 752}},
        {"192 dpi is made smaller both ways", {20, 20, 1600, 1200}, {0, 0, 1280, 752}},
        {"past the right edge it moves left", {900, 100, 800, 600}, {480, 100, 800, 600}},
        {"left of the area it moves right", {-50, 10, 800, 600}, {0, 10, 800, 600}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitInto(c.wanted, work), c.fitted) << c.what;
    // A work area that does not start at the screen's corner: a task bar on top, a second
    // monitor to the left.
    EXPECT_EQ(fitInto({10, 10, 800, 600}, {-1920, 40, 1920, 1040}),
              (WindowBox{-800, 40, 800, 600}));
}

} // namespace
} // namespace telvora::host
