// Brisk and pop-up blocker status words from the server's and the user's switches.
#include <gtest/gtest.h>

#include "client/accelerator/FeatureStatus.h"

namespace {

TEST(FeatureStatus, Brisk) {
    struct Case {
        int32_t server, user, status;
    } cases[] = {
        {1, 1, 3}, {1, 5, 3}, {1, 0, 2}, {0, 1, 1}, {2, 1, 1},
        {0, 0, 0},  // refused by the server and not asked for: off, not on
        {2, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputeBriskStatus(c.server, c.user), c.status) << c.server << "," << c.user;
}

TEST(FeatureStatus, PopupBlocker) {
    struct Case {
        int32_t adBlock, user, status;
    } cases[] = {{1, 1, 3}, {1, 0, 2}, {0, 1, 1}, {0, 0, 0}, {7, 9, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(ComputePopupBlockerStatus(c.adBlock, c.user), c.status) << c.adBlock << "," << c.user;
}

}  // namespace
