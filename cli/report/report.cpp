/*
 * Streams a finished run into one JSON text: settings, tracks, skipped inputs, transitions, then
 * totals. report_json walks the run and hands each transition to write_transition, which adds the
 * seamless test and the album rule's phrase. All of them write into the same json_writer, so the
 * order of calls is the order of the report, and each key has to be followed by its value. Totals
 * are summed here from the transitions, apart from a few figures the run brings along.
 */
#include "cli/report/report.h"

#include <algorithm>

#include "cli/report/join_reason.h"
#include "cli/report/json_writer.h"
#include "cli/report/seamless_wording.h"
#include "settings/settings.h"

namespace {

// A rate of 0 gives 0 ms instead of a division by zero. The 1000.0 keeps the arithmetic in
// floating point: 4410 frames at 44100 Hz are 100 ms.
double ms_of(std::int64_t frames, std::uint32_t rate) { return rate ? frames * 1000.0 / rate : 0.0; }

void frames_and_ms(json_writer& json, const char* name, std::int64_t frames, std::uint32_t rate) {
    json.key(name).begin_object();
    json.key("frames").value(frames);
    json.key("ms").value(ms_of(frames, rate), 1);
    json.end_object();
}

// The seamless test and its figures, null when none was made: the spectrum's ratio, the level's end
// and start levels, and for both the level step between them.
void write_seamless_test(json_writer& json, const seamless_test_facts& facts) {
    // The caller has already written the key, so one value must follow on either path: null here,
    // or the object below.
    if (!facts.judged) {
        json.null();
        return;
    }
    json.begin_object();
    json.key("kind").value(seamless_test_name(facts.kind));
    // No ratio and no step where the tracks were too short for the spectrum to compare.
    const bool measured = seamless_figures_measured(facts);
    if (facts.kind == seamless_test_kind::spectrum) {
        json.key("ratio");
        measured ? json.value(facts.ratio, 3) : json.null();
    } else {
        json.key("end_level_db").value(facts.end_level_db, 2);
        json.key("start_level_db").value(facts.start_level_db, 2);
    }
    json.key("step_db");
    measured ? json.value(facts.step_db, 2) : json.null();
    json.key("seamless").value(facts.seamless);
    json.end_object();
}

// entry.from must index run.tracks, as it is used unchecked; entry.to may lie past the last track,
// for the end of the mix. Indices are 0-based in the entry and 1-based in the report: in a run of
// three tracks, the last one's ending has from 2 and to 3, written as 3 and 4 with no to_path.
void write_transition(json_writer& json, const run_summary& run, const transition_entry& entry) {
    const transition_record& r = entry.record;
    json.begin_object();
    json.key("from").value(static_cast<std::int64_t>(entry.from + 1));
    json.key("to").value(static_cast<std::int64_t>(entry.to + 1));
    json.key("from_path").value(run.tracks[entry.from].source.path);
    if (entry.to < run.tracks.size()) json.key("to_path").value(run.tracks[entry.to].source.path);
    // Tracks of one cue sheet can share a file, so the path alone would not tell them apart.
    if (run.tracks[entry.from].sheet) json.key("from_name").value(track_name(run.tracks[entry.from]));
    if (entry.to < run.tracks.size() && run.tracks[entry.to].sheet)
        json.key("to_name").value(track_name(run.tracks[entry.to]));
    json.key("acted").value(r.acted);
    json.key("left_alone").value(r.left_alone);
    const track_plan* to = entry.to < run.tracks.size() ? &run.tracks[entry.to] : nullptr;
    json.key("album_rule").value(album_join_reason(r, run.tracks[entry.from], to));
    json.key("mode").value(r.crossfade ? "crossfade" : "overlap");
    json.key("sample_rate").value(static_cast<std::int64_t>(r.sample_rate));
    frames_and_ms(json, "trimmed_trailing_silence", r.trimmed_frames, r.sample_rate);
    frames_and_ms(json, "dropped_leading_silence", r.lead_silence_frames, r.sample_rate);
    json.key("threshold_db").value(r.threshold_db, 2);
    json.key("cut_level_db").value(r.cut_level_db, 2);
    json.key("fade_steps").value(r.fade_steps);
    json.key("fadeout_applied").value(r.fadeout_applied);
    // Two figures that may differ: the overlap in the log entry, and on the next line the one in
    // the processor's record. The totals add up the first.
    frames_and_ms(json, "overlap", entry.overlapped_frames, r.sample_rate);
    frames_and_ms(json, "prepared_overlap", r.overlap_frames, r.sample_rate);
    frames_and_ms(json, "held_at_track_end", r.held_frames, r.sample_rate);
    json.key("emptied_frames").value(r.emptied_frames);
    json.key("tag_found").value(r.tag_found);
    json.key("tag_acted").value(r.tag_acted);
    json.key("seamless_cancelled").value(r.seamless_cancelled);
    json.key("seamless_test");
    write_seamless_test(json, r.seamless_test);
    json.key("prev_end_level_db").value(r.prev_end_level_db, 2);
    json.key("next_start_level_db").value(r.next_start_level_db, 2);
    json.key("output_file").value(static_cast<std::int64_t>(entry.output_file + 1));
    json.key("join_frame").value(entry.join_frame);
    json.key("prepared_join_frame").value(entry.prepared_join_frame);
    // The cast avoids whole-number division, so frame 66150 at 44100 Hz gives 1.5 and not 1; a
    // zero rate gives 0.
    json.key("join_seconds").value(r.sample_rate ? static_cast<double>(entry.join_frame) / r.sample_rate : 0.0);
    json.end_object();
}

}  // namespace

std::string report_json(const run_summary& run, const std::vector<transition_entry>& transitions) {
    json_writer json;
    json.begin_object();

    json.key("settings").begin_object();
    for (const setting_entry& entry : setting_entries)
        json.key(entry.name).value(static_cast<std::int64_t>(setting_value(entry)));
    json.end_object();

    json.key("tracks").begin_array();
    // The run's per-track vectors are matched to tracks by index and may be shorter: a track
    // beyond their end falls back to its planned length, with an unknown -1 written as 0, and to
    // no replaced samples.
    for (std::size_t i = 0; i < run.tracks.size(); ++i) {
        const track_plan& t = run.tracks[i];
        json.begin_object();
        json.key("index").value(static_cast<std::int64_t>(i + 1));
        json.key("path").value(t.source.path);
        json.key("sample_rate").value(static_cast<std::int64_t>(t.format.rate));
        json.key("channels").value(static_cast<std::int64_t>(t.format.channels));
        // As the file holds it; `sample_rate` and `channels` are what the processor gets after --rate and --channels.
        json.key("source").begin_object();
        json.key("codec").value(t.codec);
        json.key("sample_rate").value(static_cast<std::int64_t>(t.source_format.rate));
        json.key("channels").value(static_cast<std::int64_t>(t.source_format.channels));
        json.key("bits_per_sample").value(static_cast<std::int64_t>(t.bits_per_sample));
        json.end_object();
        json.key("converted").value(t.source_format != t.format);
        // What was played, which a file that states no length (WMA, MP2, AC3) can tell only once decoded.
        json.key("frames").value(i < run.played_frames.size() ? run.played_frames[i]
                                                              : std::max<std::int64_t>(t.frames, 0));
        if (t.sheet) {
            json.key("name").value(track_name(t));
            json.key("sheet").value(t.sheet->sheet);
            json.key("sheet_track").value(static_cast<std::int64_t>(t.sheet->number));
        }
        // Null means the track has no such field, which keeps it apart from a field holding an
        // empty string.
        json.key("merivane_tag");
        if (const auto tag = t.field(merivane_field))
            json.value(*tag);
        else
            json.null();
        json.key("fields").begin_object();
        for (const auto& [name, value] : t.tag_fields) json.key(name).value(value);
        json.end_object();
        json.key("non_finite_replaced").value(i < run.non_finite_replaced.size() ? run.non_finite_replaced[i] : 0);
        json.key("replaygain").begin_object();
        json.key("source").value(t.gain.source);
        json.key("gain_db").value(t.gain.gain_db, 2);
        json.key("limited").value(t.gain.limited);
        json.end_object();
        json.end_object();
    }
    json.end_array();

    json.key("skipped").begin_array();
    for (const std::string& message : run.skipped) json.value(message);
    json.end_array();

    json.key("transitions").begin_array();
    for (const transition_entry& entry : transitions) write_transition(json, run, entry);
    json.end_array();

    // Milliseconds are summed per transition because rates may differ between them: 4410 frames at
    // 44100 Hz and 4800 at 48000 Hz are 100 ms each, 200 ms together, but their 9210 frames cannot
    // be converted at a single rate.
    std::int64_t trimmed = 0, overlap = 0, lead = 0;
    double trimmed_ms = 0, overlap_ms = 0, lead_ms = 0;
    std::int64_t cancelled = 0, tag_acted = 0, faded = 0;
    for (const transition_entry& entry : transitions) {
        const transition_record& r = entry.record;
        trimmed += r.trimmed_frames;
        trimmed_ms += ms_of(r.trimmed_frames, r.sample_rate);
        lead += r.lead_silence_frames;
        lead_ms += ms_of(r.lead_silence_frames, r.sample_rate);
        // A cancelled seamless join adds nothing to the overlap total, though its own entry still
        // lists its overlapped frames; its trimmed and leading silence are counted.
        if (!r.seamless_cancelled) {
            overlap += entry.overlapped_frames;
            overlap_ms += ms_of(entry.overlapped_frames, r.sample_rate);
        }
        cancelled += r.seamless_cancelled;
        tag_acted += r.tag_acted;
        faded += r.fadeout_applied;
    }
    json.key("totals").begin_object();
    json.key("tracks").value(static_cast<std::int64_t>(run.tracks.size()));
    json.key("skipped").value(static_cast<std::int64_t>(run.skipped.size()));
    json.key("transitions").value(static_cast<std::int64_t>(transitions.size()));
    json.key("trimmed_trailing_silence")
        .begin_object()
        .key("frames")
        .value(trimmed)
        .key("ms")
        .value(trimmed_ms, 1)
        .end_object();
    json.key("dropped_leading_silence")
        .begin_object()
        .key("frames")
        .value(lead)
        .key("ms")
        .value(lead_ms, 1)
        .end_object();
    json.key("overlapped").begin_object().key("frames").value(overlap).key("ms").value(overlap_ms, 1).end_object();
    // Taken from the run's own count, not from the sum over the transitions above, so the two need
    // not agree.
    json.key("lead_silence_dropped_frames").value(run.lead_silence_dropped);
    json.key("fadeouts_applied").value(faded);
    json.key("seamless_cancelled").value(cancelled);
    json.key("tags_acted").value(tag_acted);
    json.key("output_frames").value(run.output_frames);
    json.key("outputs").begin_array();
    for (const std::string& path : run.outputs) json.value(path);
    json.end_array();
    json.end_object();

    // The writer counts replaced texts as it goes, so this must come after the strings taken from
    // the run; written earlier, it would miss those that follow.
    json.key("texts_not_utf8").value(static_cast<std::int64_t>(json.replaced_texts()));
    if (json.replaced_texts() > 0)
        json.key("note").value("file names with bytes that are not UTF-8 are written with U+FFFD in their place");
    // The outermost object is closed before the text is read, since the writer adds the final
    // newline only then. The text is copied out, as the writer ends with this call.
    json.end_object();
    return json.text();
}
