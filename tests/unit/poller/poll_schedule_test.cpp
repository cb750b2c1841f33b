/*
 * Feeds a PollSchedule with chosen times, so no clock or timer takes part, and checks two
 * decisions: how long to wait before the next poll, and whether the listing must be fetched again.
 * Lock, sleep, wake and unlock events change the schedule's state, which later queries read. Time
 * moves through the arguments alone.
 */
#include "poller/poll_schedule.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

using namespace std::chrono;

const Timestamp T0 = fromUtc(2026, 3, 5, 12);

// Fixes the flags to printer present, not paused and signed in, so the interval depends on the
// time and on the lock and sleep state.
std::optional<seconds> running(const PollSchedule& s, Timestamp now) {
    return s.nextInterval(now, true, false, true);
}

TEST(PollSchedule, PollingIsOffWhilePausedSignedOutOrWithoutPrinter) {
    PollSchedule s(T0);
    s.onLock();
    struct Case {
        bool printer, paused, signedIn;
    };
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, false, true},
                         Case{false, true, false}})
        EXPECT_FALSE(s.nextInterval(T0, c.printer, c.paused, c.signedIn));
}

TEST(PollSchedule, FastForThirtyMinutesThenIdle) {
    PollSchedule s(T0);
    EXPECT_EQ(running(s, T0), seconds(30));
    EXPECT_EQ(running(s, T0 + minutes(29) + seconds(59)), seconds(30));
    // The fast window is half open: 29:59 after activeSince still gives 30 seconds, 30:00 gives
    // 120.
    EXPECT_EQ(running(s, T0 + minutes(30)), seconds(120));
    s.activeSince = T0 + minutes(40); // new faxes arrived
    EXPECT_EQ(running(s, T0 + minutes(41)), seconds(30));
}

TEST(PollSchedule, LockAndSleepSlowDownUntilTheirOwnEventEndsThem) {
    PollSchedule s(T0);
    s.onLock();
    EXPECT_EQ(running(s, T0), seconds(120));
    s.onSleep();
    s.onWake(T0 + hours(1));
    EXPECT_EQ(running(s, T0 + hours(1)), seconds(120)) << "still locked";
    s.onUnlock(T0 + hours(2));
    EXPECT_EQ(running(s, T0 + hours(2)), seconds(30));
    EXPECT_EQ(s.activeSince, T0 + hours(2));

    s.onSleep();
    EXPECT_EQ(running(s, T0 + hours(2)), seconds(120));
    s.onWake(T0 + hours(3));
    EXPECT_FALSE(s.asleep());
    EXPECT_EQ(running(s, T0 + hours(3) + minutes(29)), seconds(30));
}

TEST(PollSchedule, ListingIsReusedForFiveMinutesWhileTheUnreadCountHolds) {
    PollSchedule s(T0);
    EXPECT_TRUE(s.needsFullList(T0, 0));
    s.recordFullList(T0, 3);
    EXPECT_FALSE(s.needsFullList(T0 + minutes(4) + seconds(59), 3));
    EXPECT_TRUE(s.needsFullList(T0 + minutes(5), 3));
    EXPECT_TRUE(s.needsFullList(T0 + minutes(1), 4));

    s.forgetFullList();
    EXPECT_TRUE(s.needsFullList(T0 + minutes(1), 3));
    // Forgetting forces a fetch but keeps the count of 3; resetInbox below drops the count as well
    // and restarts the fast window.
    EXPECT_EQ(s.fullListUnread(), 3);

    s.recordFullList(T0, 3);
    s.resetInbox(T0 + minutes(1));
    EXPECT_TRUE(s.needsFullList(T0 + minutes(1), 3));
    EXPECT_FALSE(s.fullListUnread());
    EXPECT_EQ(s.activeSince, T0 + minutes(1));
}

} // namespace
} // namespace telvora
