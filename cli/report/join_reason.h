#pragma once
// What the album rule made of a join, in the plain words the report, the plots
// and the review page give.

#include <string>

#include "cli/render/track_plan.h"
#include "engine/transition_record.h"

/// Why the join from `from` to `to` (null: the end of the mix) was left alone ("same album: 'Blue' by
/// Ann, disc 1, track 2 → 3", "one cue sheet: album.cue, track 3 → 4", "the ending track's MERIVANE tag
/// 'gapless'"), or, for tracks that share an
/// album title, why not ("album artist differs", "track 3 → 5 is not the next track", "sample rate
/// changes"); "" when there is nothing to tell.
std::string album_join_reason(const transition_record& record, const track_plan& from, const track_plan* to);
