#include <gtest/gtest.h>

#include "OutputFormatList.h"

TEST(BuildOutputFormatList, OffersWhatTheCapabilitiesAllow) {
    struct Case { int restrict, capability, format; size_t items; int selected; } cases[] = {
        {0, 0, 3, 11, 3}, {0, 6, 12, 13, 12}, {0, 0, 12, 11, -1},
        {1, 0, 7, 2, 1}, {1, 0, 12, 2, 0}, {1, 4, 12, 3, 2}, {1, 4, 2, 3, 0},
    };
    for (const auto& c : cases) {
        OutputFormatList list = BuildOutputFormatList(c.restrict, c.capability, c.format);
        EXPECT_EQ(list.items.size(), c.items) << c.restrict << " " << c.capability << " " << c.format;
        EXPECT_EQ(list.selected, c.selected) << c.restrict << " " << c.capability << " " << c.format;
    }
}

TEST(OutputFormatForName, EveryNameRoundTripsExactly) {
    for (const auto& row : kOutputFormatTable) EXPECT_EQ(OutputFormatForName(row.name), row.value) << row.value;
    EXPECT_EQ(OutputFormatForName(L"Main Profile (h264)"), 0);  // the name carries a trailing blank
    EXPECT_EQ(OutputFormatForName(L"high profile (h264)"), 0);
}
