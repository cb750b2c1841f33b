#include "common/iso8601.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

TEST(Iso8601, WritesMillisecondsAlwaysAndMicrosecondsOnlyWhenSet) {
    EXPECT_EQ(formatIso(fromUtc(2026, 3, 5, 14, 7, 9, 120000)), "2026-03-05T14:07:09.120Z");
    EXPECT_EQ(formatIso(fromUtc(2026, 3, 5, 14, 7, 9, 120456)), "2026-03-05T14:07:09.120456Z");
    EXPECT_EQ(formatIso(fromUtc(2026, 3, 5, 14, 7, 9, 1)), "2026-03-05T14:07:09.000001Z");
    EXPECT_EQ(formatIso(fromUtc(999, 1, 1)), "0999-01-01T00:00:00.000Z");
}

} // namespace
} // namespace telvora
