/*
 * Explains one join in a short phrase, working from the transition record, the two track plans
 * and, in one case, a current setting. The tag and cue sheet rules are answered first, from the
 * plans alone; the other rules need both tracks' album fields, rebuilt here from their tag fields.
 * Small helpers build the fragments, and album_join_reason picks among them or returns an empty
 * string.
 */
#include "cli/report/join_reason.h"

#include <filesystem>

#include "engine/album_rule.h"
#include "player_api/track_info_impl.h"
#include "settings/settings.h"

namespace {

// The album fields of a track as the processor read them, from the same fields it was handed.
album_fields album_of(const track_plan& track) {
    track_info_impl info;
    for (const auto& [name, value] : track.tag_fields) info.add_value(name.c_str(), value.c_str());
    album_fields fields;
    fields.read_from(info);
    return fields;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// "track 2 → 3", with the discs where either track names one or they differ.
std::string places(const album_judgement& j, const album_fields& from, const album_fields& to) {
    const std::string arrow = " \u2192 ";
    if (j.from_disc != j.to_disc)
        return "disc " + std::to_string(j.from_disc) + ", track " + std::to_string(j.from_track) + arrow + "disc " +
               std::to_string(j.to_disc) + ", track " + std::to_string(j.to_track);
    // Reached only when the disc numbers are equal, so one prefix serves both tracks. With both
    // disc fields empty, tracks 2 and 3 give "track 2 → 3"; with either filled and disc 1, "disc
    // 1, track 2 → 3".
    const std::string disc = from.disc.empty() && to.disc.empty() ? "" : "disc " + std::to_string(j.from_disc) + ", ";
    return disc + "track " + std::to_string(j.from_track) + arrow + std::to_string(j.to_track);
}

// "one cue sheet: album.cue, track 3 → 4", by the sheet's TRACK numbers.
std::string one_sheet(const track_plan& from, const track_plan& to) {
    if (!from.sheet || !to.sheet) return "one cue sheet";
    return "one cue sheet: " + std::filesystem::path(from.sheet->sheet).filename().string() + ", track " +
           std::to_string(from.sheet->number) + " \u2192 " + std::to_string(to.sheet->number);
}

std::string format_change(const transition_record& r, const track_plan* to) {
    // The rate is tested first, so a change of both rate and channels is put down to the rate.
    // With a record at 44100 Hz, a next track at 48000 Hz gives the rate text, one at 44100 Hz the
    // channel text.
    if (to && to->format.rate != r.sample_rate) return "the sample rate changes";
    return "the channel count changes";
}

}  // namespace

std::string album_join_reason(const transition_record& r, const track_plan& from, const track_plan* to) {
    const std::string tag = from.field(merivane_field).value_or("");
    if (r.rule == join_rule::left_alone_tag) return "the ending track's MERIVANE tag " + quoted(tag);
    // Below here the next track is dereferenced without a check; only the tag reason above can be
    // given for the end of the mix.
    if (!to) return "";
    if (r.rule == join_rule::left_alone_sheet) return one_sheet(from, *to);

    const album_fields a = album_of(from), b = album_of(*to);
    const album_judgement& j = r.album;
    // Empty fields never match, so two untagged tracks do not count as sharing an album.
    const bool shared_id = !a.album_id.empty() && a.album_id == b.album_id;
    const bool shared_title = !a.album.empty() && a.album == b.album;
    const bool numbered = j.from_track >= 0 && j.to_track >= 0;
    if (r.rule == join_rule::left_alone_album) {
        std::string text = "same album: " + quoted(a.album.empty() ? b.album : a.album);
        if (!a.album_artist.empty()) text += " by " + a.album_artist;
        return numbered ? text + ", " + places(j, a, b) : text;
    }
    // Consecutive by place in the sheet, not by TRACK number. Such tracks get the format reason
    // even without album tags, ahead of the shared-album test.
    const bool neighbours = from.sheet && to->sheet && from.sheet->location == to->sheet->location &&
                            to->sheet->place == from.sheet->place + 1;
    if (r.rule == join_rule::format_changes && neighbours) return format_change(r, to);
    if (!shared_title && !shared_id) return "";
    switch (r.rule) {
        case join_rule::tag_transition:
            return "the ending track's MERIVANE tag " + quoted(tag) + " asks for a transition";
        case join_rule::format_changes:
            return format_change(r, to);
        case join_rule::album_verdict:
            switch (j.verdict) {
                case album_verdict::album_artist_differs:
                    return "album artist differs";
                case album_verdict::album_id_differs:
                    return "MusicBrainz album ids differ";
                case album_verdict::not_next_track:
                    return places(j, a, b) + " is not the next track";
                default:
                    return "";
            }
        case join_rule::not_judged:
            // Reads the setting as it stands when the phrase is made, not as part of the record.
            return r.acted && !cfg_album_gapless.get() ? "keeping albums gapless is off" : "";
        default:
            return "";
    }
}
