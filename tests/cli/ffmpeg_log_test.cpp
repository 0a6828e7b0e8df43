// FFmpeg's log, taken over in the FFmpeg module: nothing reaches stderr by itself; an error is kept for
// the failing call's message, an encoder's warning is shown once per file through the program's path.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <string>
#include <vector>

#include "cli/common/ffmpeg_log.h"

namespace {

std::vector<std::string> shown;
void keep(const std::string& text) { shown.push_back(text); }

TEST(ffmpeg_log, goes_to_the_file_it_concerns_and_never_to_stderr) {
    route_ffmpeg_log(&keep);
    const std::string mix = "mix.ogg", track = "a.mp3";
    testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "outside every scope\n");
    {
        const ffmpeg_log_scope encoding(mix, true);
        av_log(nullptr, AV_LOG_WARNING, "queue input is backward in time\n");
        av_log(nullptr, AV_LOG_WARNING, "queue input is backward in time\n");
        av_log(nullptr, AV_LOG_INFO, "a note that nobody needs\n");
        av_log(nullptr, AV_LOG_ERROR, "encoder setup failed\n");
        EXPECT_EQ(encoding.last_error(), "encoder setup failed");
        {
            const ffmpeg_log_scope decoding(track, false);
            av_log(nullptr, AV_LOG_WARNING, "Estimating duration from bitrate, this may be inaccurate\n");
            av_log(nullptr, AV_LOG_ERROR, "Header missing\n");
            EXPECT_EQ(last_ffmpeg_error(), "Header missing");
        }
        EXPECT_EQ(last_ffmpeg_error(), "encoder setup failed");
    }
    EXPECT_EQ(last_ffmpeg_error(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shown, std::vector<std::string>{"mix.ogg: FFmpeg says: queue input is backward in time"});
}

}  // namespace
