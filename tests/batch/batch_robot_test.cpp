#include <gtest/gtest.h>

#include "batch/batch_robot.h"

namespace zt {
namespace {

// The advice on spares follows the time files take, with a gap between "rest" and "worth" so that
// times between the two never make it flap.
TEST(SparesGauge, RestsForQuickFilesAndComesBackForSlowOnes) {
    struct TStep {
        int64_t us;
        int times;
        bool worth;  // the advice afterwards
    };
    const TStep steps[] = {
        {300, 1, true},     // one quick file proves nothing yet
        {300, 20, false},   // a server close by: spares rest
        {3000, 40, false},  // between the bounds: no change
        {50000, 3, true},   // a far server: spares again
        {3000, 40, true},   // between the bounds: no change
        {100, 40, false},   // close by again
    };
    TSparesGauge g;
    EXPECT_TRUE(g.Worth());  // the link is not known at first
    int changes = 0;
    for (const auto& s : steps) {
        for (int i = 0; i < s.times; ++i) changes += g.Note(s.us);
        EXPECT_EQ(g.Worth(), s.worth) << s.us << " us x" << s.times;
    }
    EXPECT_EQ(changes, 3);     // Note tells each change once
    EXPECT_FALSE(g.Note(-5));  // a clock step back counts as a quick file
}

}  // namespace
}  // namespace zt
