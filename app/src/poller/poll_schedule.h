#pragma once

#include "common/timestamp.h"

#include <chrono>
#include <optional>

namespace telvora {

// Decides the pace of polling: fast while something is happening, slow when idle or while the
// user is away, none while polling is off; and whether a poll must list the whole inbox again.
class PollSchedule {
public:
    static constexpr std::chrono::seconds fastInterval{30};
    static constexpr std::chrono::seconds idleInterval{120};
    static constexpr std::chrono::minutes activityPeriod{30};
    static constexpr std::chrono::minutes listingReuseWindow{5};

    explicit PollSchedule(Timestamp now) : activeSince(now) {}

    // Start of the current activity period; the auto printer also moves it when new faxes arrive.
    Timestamp activeSince;

    // The wait before the next poll, or none when no poll is to be made.
    std::optional<std::chrono::seconds> nextInterval(Timestamp now, bool hasPrinter, bool paused,
                                                     bool signedIn) const;
    bool needsFullList(Timestamp now, int unread) const;

    void onWake(Timestamp now);
    void onUnlock(Timestamp now);
    void onLock() { locked_ = true; }
    void onSleep() { asleep_ = true; }
    void resetInbox(Timestamp now);
    void recordFullList(Timestamp now, int unread);
    void forgetFullList() { fullListAt_.reset(); }

    bool locked() const { return locked_; }
    bool asleep() const { return asleep_; }
    std::optional<Timestamp> fullListAt() const { return fullListAt_; }
    std::optional<int> fullListUnread() const { return fullListUnread_; }

private:
    bool locked_ = false;
    bool asleep_ = false;
    std::optional<Timestamp> fullListAt_;
    std::optional<int> fullListUnread_;
};

} // namespace telvora
