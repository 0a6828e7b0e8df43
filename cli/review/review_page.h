#pragma once
// The review page: the whole mix as a timeline, then one card per join with the decision in plain
// words, its plot and two players (the join as made, the two tracks untouched). One HTML file with
// its style inside, beside its clips and plots; it needs no network and no script.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/render/track_plan.h"
#include "cli/report/transition_log.h"

/// A clip written beside the page.
struct review_clip {
    std::string file;     ///< path relative to the page's folder; empty when there is no clip
    double seconds = 0;   ///< length as written, s
    double join_at = 0;   ///< where the join lies in the clip, s from its start
    std::string missing;  ///< why there is no clip, when `file` is empty
};

/// One join as the page shows it.
struct review_join {
    transition_entry entry;  ///< the processor's record and where the join lies
    double mix_seconds = 0;  ///< the join's time from the start of the mix (all output files in turn), s
    review_clip made;        ///< the join as Merivane made it
    review_clip untouched;   ///< the two tracks back to back, untouched
    std::string plot;        ///< the plot's path relative to the page's folder; empty when none was drawn
};

/// The whole mix's level, for the timeline.
struct review_timeline {
    double window_seconds = 0.1;  ///< s per peak
    std::vector<float> peaks;     ///< peak magnitude per window over all channels, all output files in turn
    double seconds = 0;           ///< length of the mix, s
};

/// Everything the page shows.
struct review_page {
    std::vector<track_plan> tracks;    ///< the tracks, in order
    std::vector<review_join> joins;    ///< the joins, in order
    review_timeline timeline;          ///< the mix's level
    std::vector<std::string> outputs;  ///< the files of the mix
};

/// The file:// address of `path` (made absolute), with every byte but letters, digits, '/' and
/// "-._~" percent-encoded.
std::string file_url(const std::string& path);

/// The page as HTML text.
std::string review_page_html(const review_page& page);
