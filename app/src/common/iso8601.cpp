/*
 * Turns instants into fixed-width UTC text and reads a wider range of spellings back. Writing
 * splits an instant into its day and the microseconds since midnight, then fills a small buffer
 * from left to right. Reading moves one Cursor through date, time and zone in that order, and each
 * step stores its fields in a shared Parsed. Calendar ranges are checked once the whole text is
 * used up and before the fields become an instant.
 */
#include "common/iso8601.h"

#include <algorithm>
#include <chrono>

namespace telvora {

using namespace std::chrono;

namespace {

// Fills from the right, which pads with zeros: 7 at width 2 becomes "07". Higher digits that do
// not fit are dropped and negative values are not handled, so callers must pass values in range.
char* putDigits(char* out, long long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

} // namespace

// Written by hand: the ledger writes three of these per fax, and snprintf dominated its saves.
std::string formatIso(Timestamp t) {
    // floor rounds toward the past, so the time of day stays non-negative for instants before 1970
    // too.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const long long micros = (t - day).count();
    const long long secondsOfDay = micros / 1'000'000;
    const long long fraction = micros % 1'000'000;

    // The longest form, with microseconds, takes 27 characters.
    char buffer[32];
    char* p = buffer;
    p = putDigits(p, static_cast<int>(ymd.year()), 4);
    *p++ = '-';
    p = putDigits(p, static_cast<unsigned>(ymd.month()), 2);
    *p++ = '-';
    p = putDigits(p, static_cast<unsigned>(ymd.day()), 2);
    *p++ = 'T';
    p = putDigits(p, secondsOfDay / 3600, 2);
    *p++ = ':';
    p = putDigits(p, secondsOfDay / 60 % 60, 2);
    *p++ = ':';
    p = putDigits(p, secondsOfDay % 60, 2);
    *p++ = '.';
    p = putDigits(p, fraction / 1000, 3);
    // A fraction of 120456 writes "120" and then "456"; 120000 stops after "120".
    if (fraction % 1000 != 0)
        p = putDigits(p, fraction % 1000, 3);
    *p++ = 'Z';
    return std::string(buffer, p);
}

namespace {

// A small cursor over the text; every reader consumes only on success.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ == text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    bool take(char c) {
        if (peek() != c)
            return false;
        ++pos_;
        return true;
    }

    bool takeAnyOf(std::string_view set, char* which = nullptr) {
        if (atEnd() || set.find(peek()) == std::string_view::npos)
            return false;
        if (which)
            *which = peek();
        ++pos_;
        return true;
    }

    // Needs exactly `count` digits. Position and value change only after the last one has passed,
    // so a failed try leaves the caller's default and lets another reader go on from the same
    // place.
    bool digits(int count, int& value) {
        if (text_.size() - pos_ < static_cast<std::size_t>(count))
            return false;
        int v = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[pos_ + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(count);
        value = v;
        return true;
    }

    bool nextIsDigit() const { return peek() >= '0' && peek() <= '9'; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct Parsed {
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, micro = 0;
    bool hasZone = false;
    int offsetMinutes = 0;
};

bool readDate(Cursor& c, Parsed& p) {
    if (!c.digits(4, p.year))
        return false;
    if (c.take('-')) {
        return c.digits(2, p.month) && c.take('-') && c.digits(2, p.day);
    }
    return c.digits(2, p.month) && c.digits(2, p.day);
}

// Minutes and seconds may be left out, but a colon promises digits: "14" passes and "14:" fails.
// In "14+01" the minute read fails on "+", the minute stays 0 and readZone takes over.
bool readTime(Cursor& c, Parsed& p) {
    if (!c.digits(2, p.hour))
        return false;
    const bool colon = c.take(':');
    if (!c.digits(2, p.minute))
        return !colon;
    const bool colon2 = c.take(':');
    if (!c.digits(2, p.second))
        return !colon2;
    if (c.takeAnyOf(".,")) {
        if (!c.nextIsDigit())
            return false;
        int count = 0;
        int micro = 0;
        while (c.nextIsDigit()) {
            int d = 0;
            c.digits(1, d);
            if (count < 6)
                micro = micro * 10 + d;
            ++count;
        }
        // Scales short fractions to microseconds: ".5" gives 5, then five steps make it 500000.
        for (int i = count; i < 6; ++i)
            micro *= 10;
        p.micro = micro;
    }
    return true;
}

bool readZone(Cursor& c, Parsed& p) {
    c.take(' ');
    if (c.takeAnyOf("Zz")) {
        p.hasZone = true;
        return true;
    }
    char sign = 0;
    if (!c.takeAnyOf("+-", &sign))
        return false;
    int hours = 0;
    int minutes = 0;
    if (!c.digits(2, hours))
        return false;
    // Minutes are optional unless a colon announces them: "-05" gives -300 and "+01:30" gives 90.
    // A stray digit, as in "+015", is left over and makes parseIso refuse the text.
    const bool colon = c.take(':');
    if (!c.digits(2, minutes) && colon)
        return false;
    if (hours > 23 || minutes > 59)
        return false;
    p.hasZone = true;
    p.offsetMinutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

bool inRange(const Parsed& p) {
    const year_month_day ymd{year(p.year), month(static_cast<unsigned>(p.month)),
                             day(static_cast<unsigned>(p.day))};
    return ymd.ok() && p.hour <= 23 && p.minute <= 59 && p.second <= 59;
}

} // namespace

std::optional<Timestamp> parseIso(std::string_view text) {
    Cursor c(text);
    Parsed p;
    if (!readDate(c, p))
        return std::nullopt;
    if (!c.atEnd()) {
        if (!c.takeAnyOf("Tt "))
            return std::nullopt;
        if (!readTime(c, p))
            return std::nullopt;
        if (!c.atEnd() && !readZone(c, p))
            return std::nullopt;
        if (!c.atEnd())
            return std::nullopt;
    }
    // Must come before the conversion, since mktime would roll February 30 over into March instead
    // of refusing it.
    if (!inRange(p))
        return std::nullopt;
    // The offset is how far the written time is ahead of UTC, so it is subtracted: 14:07+02:00 is
    // 12:07 UTC. A date alone becomes local midnight.
    const Timestamp t =
        p.hasZone
            ? fromUtc(p.year, p.month, p.day, p.hour, p.minute, p.second, p.micro) -
                  minutes(p.offsetMinutes)
            : fromLocalTime(LocalTime{p.year, p.month, p.day, p.hour, p.minute, p.second, p.micro});
    // An offset can carry a time of year 9999 or 0000 past the years our form writes; held at
    // the edge, it keeps its order among other times and reads back as written.
    return std::clamp(t, kEarliestIsoTime, kLatestIsoTime);
}

} // namespace telvora
