/*
 * Works out the wait before the next poll and whether a full listing can be reused, from times the
 * caller passes in and the state its event methods record.
 */
#include "poller/poll_schedule.h"

namespace telvora {

std::optional<std::chrono::seconds> PollSchedule::nextInterval(Timestamp now, bool hasPrinter,
                                                               bool paused, bool signedIn) const {
    if (paused || !signedIn || !hasPrinter)
        return std::nullopt;
    if (locked_ || asleep_)
        return idleInterval;
    // Exactly 30 minutes after activeSince already counts as idle.
    if (now - activeSince >= activityPeriod)
        return idleInterval;
    return fastInterval;
}

bool PollSchedule::needsFullList(Timestamp now, int unread) const {
    // A listing recorded at 12:00 with 3 unread is reused until just before 12:05, and only while
    // the count stays 3.
    const bool reusable = fullListAt_ && fullListUnread_ && unread == *fullListUnread_ &&
                          now - *fullListAt_ < listingReuseWindow;
    return !reusable;
}

void PollSchedule::onWake(Timestamp now) {
    asleep_ = false;
    activeSince = now;
}

void PollSchedule::onUnlock(Timestamp now) {
    locked_ = false;
    activeSince = now;
}

void PollSchedule::resetInbox(Timestamp now) {
    fullListUnread_.reset();
    fullListAt_.reset();
    activeSince = now;
}

void PollSchedule::recordFullList(Timestamp now, int unread) {
    fullListAt_ = now;
    fullListUnread_ = unread;
}

} // namespace telvora
