// Setting values no control can make, as a foreign or damaged settings blob can
// bring them: the track end stays cheap and the audio keeps flowing.
#include <gtest/gtest.h>

#include <climits>

#include "tests/robustness/session.h"

namespace {

TEST(ExtremeSettings, DayLongFadeInIsBuiltAsTenMinutes) {
    first_start_settings restore;
    cfg_buffer_ms = 500;
    cfg_fadein_ms = INT_MAX;  // 24 days: 107 million steps
    for (const int curve : {0, 1, 2}) {
        SCOPED_TRACE(curve);
        cfg_fadein_curve = curve;
        session s;
        for (int i = 0; i < 40; ++i) s.block(4096, 2, 44100, 0.5f);
        s.end(flag_track_end);
        s.proc().settle_track_end(nullptr);
        EXPECT_EQ(s.proc().fadein_curve.size(), 30000u);
        EXPECT_LE(s.proc().fadein_curve.back(), 0.0);
        EXPECT_GT(s.proc().fadein_curve.back(), -1.0) << "the shortened fade still ends near full level";
    }
}

}  // namespace
