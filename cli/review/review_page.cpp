/*
 * Builds the review page as one HTML string from a filled-in review_page, with the style inside it
 * and only clips and plots linked by name. review_page_html drives the work: it writes the header,
 * lets timeline draw the whole mix, then adds a card for each join with two players, the decision
 * in sentences and the plot. The timeline's marks and track list lead to the cards through ids of
 * the form join-N, counted from one, so both sides must number the joins alike. The small helpers
 * return either plain text or finished markup, and markup must not be escaped a second time.
 */
#include "cli/review/review_page.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/common/count_text.h"
#include "cli/common/markup_text.h"
#include "cli/common/time_text.h"
#include "cli/report/join_reason.h"
#include "cli/report/seamless_wording.h"
#include "settings/settings.h"

namespace {

constexpr int timeline_columns = 1000;

// Fixed-point text with the given number of decimals, so fixed(12.345, 1) gives "12.3". Output
// longer than the buffer is cut off, not written past its end.
std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A length in plain words: "5.0 s", "27 ms" below a tenth of a second, "12 frames" below a millisecond.
std::string length_text(std::int64_t frames, std::uint32_t rate) {
    // A rate of zero counts as no length and gives "0.0 s" instead of a division by zero. At 44100
    // Hz, 220500 frames read "5.0 s", 1200 frames "27 ms" and 12 frames, about 0.27 ms, "12
    // frames".
    const double s = rate ? static_cast<double>(frames) / rate : 0.0;
    if (s == 0.0 || s >= 0.1) return fixed(s, 1) + " s";
    if (s >= 0.001) return fixed(s * 1000, 0) + " ms";
    return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

// A level of minus infinity has no figure, so it is put in words. The sign is written apart from
// the absolute value to get a true minus character instead of a hyphen.
std::string db_text(double db) {
    if (!std::isfinite(db)) return "digital silence";
    return (db < 0 ? "\u2212" : "") + fixed(std::fabs(db), 1) + " dB";
}

// Times below zero are raised to zero before they are formatted.
std::string clock(double seconds) { return clock_text(std::max(seconds, 0.0), 1); }

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A track as the page names it: its number and its file name, as text; a sheet's track by its number
// and title in the sheet, with the image's file name beside them.
std::string track_label(const review_page& page, std::size_t index) {
    // A join's `to` may lie past the last track, so an index out of range is a valid case here and
    // not an error. The result is markup with the names already escaped; callers insert it as it
    // is.
    if (index >= page.tracks.size()) return "the end of the mix";
    const track_plan& track = page.tracks[index];
    std::string label = "<span class=\"n\">" + std::to_string(index + 1) + "</span> <span class=\"name\">" +
                        markup_escape(track_name(track)) + "</span>";
    if (track.sheet) label += " <span class=\"file\">" + markup_escape(file_name(track.source.path)) + "</span>";
    return label;
}

// Escapes the text and sets it in curly quotes. The result is markup, so text taken from tags can
// go straight into a sentence through it.
std::string quoted(const std::string& text) { return "\u201c" + markup_escape(text) + "\u201d"; }

// "Seamless by spectrum" at the head of a sentence.
std::string sentence_start(std::string text) {
    // toupper is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the cast to unsigned char first. Empty text is returned as it came.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// The decision at one join, in sentences that say only what the processor recorded.
std::vector<std::string> decision(const review_page& page, const review_join& join) {
    // The sentences follow the order in which the end of the old track and the start of the new
    // one are treated: trim, judged end, fade-out, overlap, fade-in, leading silence, then the
    // tag. Each line is finished markup that the caller puts into a list item unescaped. `from`
    // must be a valid track index, while `to` may lie past the end.
    const transition_record& r = join.entry.record;
    const std::uint32_t rate = r.sample_rate;
    std::vector<std::string> lines;
    // With nothing done at this join, the figures below would describe steps that did not happen,
    // so one sentence is the whole answer. The same holds for a join left alone further down.
    if (!r.acted) {
        lines.push_back(
            "Merivane was switched off at this track end: nothing was trimmed, faded or overlapped; "
            "the next track follows as it is.");
        return lines;
    }
    const std::size_t to = join.entry.to;
    // The next track is passed as a null pointer where the join leads to the end of the mix, since
    // indexing with `to` would read past the tracks.
    const std::string reason =
        album_join_reason(r, page.tracks[join.entry.from], to < page.tracks.size() ? &page.tracks[to] : nullptr);
    if (r.left_alone) {
        lines.push_back("<b>Left alone</b> (" + markup_escape(reason) +
                        "): nothing was trimmed, faded or overlapped, and no leading silence dropped; the new "
                        "track follows the old one sample for sample.");
        return lines;
    }
    if (!reason.empty()) lines.push_back("Not left alone as one album: " + markup_escape(reason) + ".");
    lines.push_back(r.trimmed_frames > 0 ? "Trimmed <b>" + length_text(r.trimmed_frames, rate) +
                                               "</b> of digital silence from the end of the old track."
                                         : "The old track has no digital silence at its end: nothing was trimmed.");
    // Without smoothed levels there is no cut level or loudest level to quote, so this case has to
    // come before the figures are put together.
    if (r.smoothed_levels.empty()) {
        lines.push_back(
            "The old track gave no level to judge (too short, or silent to its end): no fade-out and "
            "no overlap.");
    } else {
        // The record holds the cut level and the threshold, and the loudest level is their sum. A
        // cut level of -40 dB with a threshold of 30 dB means that the loudest smoothed level was
        // -10 dB.
        const double loudest = r.cut_level_db + r.threshold_db;
        const std::string cut = "the cut level is " + db_text(r.cut_level_db) + ": " + fixed(r.threshold_db, 1) +
                                " dB (the threshold) below the loudest smoothed level of its end, " + db_text(loudest);
        // The settings are read now, while the page is written, and not from the record. They must
        // still hold the values that the render ran with, or these sentences would not match the
        // audio.
        const std::string aligned =
            cfg_cd_align.get() ? "; the point is moved so that the track's played part is whole Audio-CD blocks" : "";
        // The crossfade is tested first because it has overlap frames as well and would otherwise
        // be described as a judged end.
        if (r.crossfade)
            lines.push_back("Crossfade: the last <b>" + length_text(r.overlap_frames, rate) +
                            "</b> of the old track (the crossfade length, at most what was held) were to play under "
                            "the start of the new one (" +
                            cut + aligned + ").");
        else if (r.overlap_frames > 0)
            lines.push_back("Judged end: " + cut + ". The old track's last <b>" + length_text(r.overlap_frames, rate) +
                            "</b>, from where its smoothed level stays below that level (later where it falls "
                            "steeply), were to play under the start of the new one" +
                            aligned + ".");
        else
            lines.push_back("Judged end: " + cut +
                            ". The old track stays above that level to its end, so nothing of it overlaps.");
    }

    const std::string fadeout_curve = table_name(fadeout_curve_names, cfg_fadeout_curve.get());
    // The fade cannot be longer than the audio that was held back. At 44100 Hz a setting of 5000
    // ms asks for 220500 frames; with only 100000 held, the fade is 100000 frames long. The rate
    // is widened to 64 bits before the product, and the division comes last so that it loses no
    // precision.
    const std::int64_t fadeout_frames =
        std::min<std::int64_t>(r.held_frames, static_cast<std::int64_t>(rate) * cfg_fadeout_ms.get() / 1000);
    const std::string fade_length = length_text(fadeout_frames, rate);
    // The first reason that fits is the one given. Fade steps without an applied fade point to the
    // setting that leaves track ends unfaded, and only after that is the full-tail setting
    // considered. Reordering the branches would name a different cause for the same record.
    if (r.fadeout_applied)
        lines.push_back("Fade-out: the old track's last <b>" + fade_length + "</b> fade out along the " +
                        quoted(fadeout_curve) + " curve.");
    else if (r.fade_steps > 0)
        lines.push_back("No fade-out: " + quoted("Disable track overlapping on seamless transition") +
                        " is on, which leaves the end of every track unfaded.");
    else if (cfg_only_full_tail.get() && !r.smoothed_levels.empty())
        lines.push_back("No fade-out: the old track already ends at or below the cut level, and " +
                        quoted("Only apply when there's audio up to the end") + " is on.");
    else
        lines.push_back("No fade-out.");

    const seamless_test_facts& test = r.seamless_test;
    // A cancelled overlap also means no fade-in, so this branch covers both in one sentence and
    // the lines on overlap and fade-in belong to the other one.
    if (r.seamless_cancelled) {
        // Only the first half of a sentence; the text added next completes it. Where the test was
        // not judged there are no figures to show, and the plain word stands in for the verdict.
        const std::string why = test.judged ? "<b>" + sentence_start(seamless_verdict(test)) + ":</b> " +
                                                  markup_escape(seamless_figures(test)) + ", so the overlap"
                                            : "<b>Seamless:</b> the overlap";
        lines.push_back(why +
                        " was cancelled: the old track plays to its end and the new one follows it directly, "
                        "without a fade-in.");
    } else {
        // The rule beside figures that were measured; a test without them says why instead.
        if (test.judged)
            lines.push_back(
                sentence_start(seamless_verdict(test)) + ": " + markup_escape(seamless_figures(test)) +
                (seamless_figures_measured(test) ? " (" + markup_escape(seamless_rule_text(test.kind)) + ")" : "") +
                ".");
        // The lines on the judged end and the crossfade say what was to overlap. This one, reached
        // only when the overlap was not cancelled, says what does.
        if (r.overlap_frames > 0)
            lines.push_back(std::string(r.crossfade ? "Crossfade" : "Overlap") + ": <b>" +
                            length_text(r.overlap_frames, rate) + "</b> of the two tracks play together.");
        const std::string fadein_curve = table_name(fadein_curve_names, cfg_fadein_curve.get());
        // The curve holds one step per block, so the length is the number of steps times the
        // frames in a block: 20 steps of 441 frames are 8820 frames, or "0.2 s" at 44100 Hz. An
        // empty curve means no fade-in.
        if (!r.fadein_curve.empty())
            lines.push_back("Fade-in: the new track fades in over <b>" +
                            length_text(static_cast<std::int64_t>(r.fadein_curve.size()) * r.block_frames, rate) +
                            "</b> along the " + quoted(fadein_curve) + " curve.");
        else
            lines.push_back("No fade-in.");
    }
    lines.push_back(r.lead_silence_frames > 0 ? "Dropped <b>" + length_text(r.lead_silence_frames, rate) +
                                                    "</b> of silence from the start of the new track."
                                              : "The new track starts with sound: nothing dropped.");
    if (r.emptied_frames > 0)
        lines.push_back(quoted("Empty buffer") + " let " + length_text(r.emptied_frames, rate) +
                        " of held audio out at once before the overlap.");

    // Three cases are kept apart, in this order: no tag at all, a tag that was not read because
    // the override is off, and a tag that was read and either set the transition or changed
    // nothing.
    const std::optional<std::string> tag = page.tracks[join.entry.from].field(merivane_field);
    if (!tag)
        lines.push_back("The old track has no MERIVANE tag.");
    else if (!cfg_tag_override.get())
        lines.push_back("The old track carries MERIVANE=" + quoted(*tag) +
                        "; it was not read, because the tag override is off.");
    else
        lines.push_back("The old track carries MERIVANE=" + quoted(*tag) +
                        (r.tag_acted ? "; it set this transition." : "; it changed nothing here."));
    return lines;
}

// `title` and `what` go into the markup unescaped, so they must be fixed text without special
// characters. The clip's own strings are escaped here.
std::string player(const review_clip& clip, const char* title, const char* what) {
    std::string html = "<figure class=\"player\"><figcaption>" + std::string(title) + "</figcaption>";
    // An empty file name marks a clip that could not be made. Its reason is shown in place of the
    // player, so the card keeps both halves.
    if (clip.file.empty())
        return html + "<p class=\"missing\">No clip: " + markup_escape(clip.missing) + ".</p></figure>";
    html += "<audio controls preload=\"metadata\" src=\"" + markup_escape(clip.file) + "\" data-seconds=\"" +
            fixed(clip.seconds, 3) + "\" aria-label=\"" + what + "\"></audio>";
    html += "<p class=\"note\">" + fixed(clip.seconds, 1) + " s; the join at " + clock(clip.join_at) + "</p></figure>";
    return html;
}

// The timeline is laid out for three widths of the window: above 1100 px, above 700 px, and a phone's
// (the style switches between them). Marks and names are placed for the narrowest level of each.
struct timeline_layout {
    const char* name;  // the class that shows this layout's marks
    double pixels;     // the narrowest the level is drawn at in this layout
};
// The names double as CSS classes, for the marks and, after "named-", for the segments, so a
// layout added or renamed here needs its rules in the style too. The widths allow for the page's
// margins: in a window of 701 px, paddings and borders take 84 px and leave 617, which is above
// the 600 assumed.
constexpr timeline_layout timeline_layouts[] = {{"wide", 1000}, {"medium", 600}, {"narrow", 270}};
// A mark's number as drawn: about this wide per character, plus its padding; marks keep a gap between them.
constexpr double mark_char_pixels = 7.5, mark_padding_pixels = 12, mark_gap_pixels = 4;
// A track's segment of the strip shows its name from this width on; narrower ones show it on hover.
constexpr double named_segment_pixels = 56;
// A mark for several joins lists at most this many of them; the list below has them all.
constexpr std::size_t tip_joins = 8;

// Joins close together, drawn as one mark: from the first to the last.
struct join_mark {
    // Both ends are inclusive and count from zero; one is added wherever they are shown or linked.
    std::size_t first = 0, last = 0;  // indices in the page's joins
    double from = 0, to = 0;          // % of the mix
    std::string label() const {
        return last == first ? std::to_string(first + 1)
                             : std::to_string(first + 1) + "\u2013" + std::to_string(last + 1);
    }
    // Characters are counted from the numbers and not from the label's size, because the dash is
    // one character on screen but several bytes in UTF-8. Joins 9 to 12 make four characters, so
    // 12 + 4 * 7.5 = 42 px, which is 7 % of a level 600 px wide.
    double width(double pixels) const {  // % of the level's width
        const std::size_t chars = last == first
                                      ? std::to_string(first + 1).size()
                                      : std::to_string(first + 1).size() + 1 + std::to_string(last + 1).size();
        return 100 * (mark_padding_pixels + mark_char_pixels * static_cast<double>(chars)) / pixels;
    }
    // Centres the mark over its joins and then moves it inward at the edges: a mark 7 % wide for a
    // join at 100 % starts at 93 %. The inner max keeps the upper bound from falling below zero,
    // which clamp does not allow, when a mark is wider than the level.
    double left(double pixels) const {  // % of the level's width, the mark kept inside it
        const double w = width(pixels);
        return std::clamp((from + to) / 2 - w / 2, 0.0, std::max(100 - w, 0.0));
    }
};

// Every join its own mark, then neighbours whose numbers would touch merged until none do.
std::vector<join_mark> merged_marks(const std::vector<double>& at, double pixels) {
    // Positions must come in the order of the page's joins, since the index becomes the join's
    // number and only neighbours are compared.
    std::vector<join_mark> marks;
    for (std::size_t i = 0; i < at.size(); ++i) marks.push_back({i, i, at[i], at[i]});
    const double gap = 100 * mark_gap_pixels / pixels;
    // A merged mark is wider and has a new centre, so it may now touch a neighbour already passed;
    // passes repeat until one changes nothing. Each merge removes a mark, so this ends. At 600 px,
    // joins 1 and 2 at 50 % and 52 % merge: the first mark with its gap reaches 52.29 %, and the
    // second starts at 50.38 %. With the second at 54 % it starts at 52.38 % and both stay.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t k = 0; k + 1 < marks.size(); ++k) {
            join_mark& a = marks[k];
            const join_mark& b = marks[k + 1];
            if (a.left(pixels) + a.width(pixels) + gap <= b.left(pixels)) continue;
            // The second mark's end is copied before the erase, which invalidates the reference to
            // it. The first mark lies before the erased place and stays valid.
            a.last = b.last;
            a.to = b.to;
            marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            merged = true;
        }
    }
    return marks;
}

// A name that shows on hover and focus, opening to the side away from the nearer edge.
std::string tip(const std::string& text, double at_percent) {
    // Past the middle the text is aligned to its right edge and grows leftwards, so it does not
    // run out of the page. `text` is markup and is inserted as it is.
    return std::string("<span class=\"tip") + (at_percent > 50 ? " end" : "") + "\">" + text + "</span>";
}

std::string join_text(const review_page& page, std::size_t i) {
    const review_join& j = page.joins[i];
    return "<span class=\"tip-line\">Join " + std::to_string(i + 1) + " at " + clock(j.mix_seconds) + ": " +
           track_label(page, j.entry.from) + " \u2192 " + track_label(page, j.entry.to) + "</span>";
}

// `at` needs one position for each of the page's joins, in the same order, because a mark's
// indices are used in both.
std::string marks_html(const review_page& page, const std::vector<double>& at, const timeline_layout& layout) {
    std::string html = std::string("<div class=\"marks ") + layout.name + "\">";
    for (const join_mark& m : merged_marks(at, layout.pixels)) {
        const review_join& first = page.joins[m.first];
        const review_join& last = page.joins[m.last];
        // Where the joins lie: a line for one, a band over several.
        html += "<span class=\"" + std::string(m.first == m.last ? "line" : "band") +
                "\" style=\"left:" + fixed(m.from, 3) + "%;width:" + fixed(m.to - m.from, 3) + "%\"></span>";
        const std::string label = m.first == m.last
                                      ? "Join " + std::to_string(m.first + 1) + " at " + clock(first.mix_seconds)
                                      : "Joins " + std::to_string(m.first + 1) + " to " + std::to_string(m.last + 1) +
                                            ", " + clock(first.mix_seconds) + " to " + clock(last.mix_seconds);
        std::string text;
        // Ten joins under one mark give eight lines here, and the next step adds "and 2 more".
        for (std::size_t i = m.first; i <= m.last && i < m.first + tip_joins; ++i) text += join_text(page, i);
        if (m.last + 1 - m.first > tip_joins)
            text += "<span class=\"tip-line\">and " + std::to_string(m.last + 1 - m.first - tip_joins) +
                    " more, in the list below</span>";
        // The link leads to the card of the mark's first join. The whole range is kept in the data
        // attributes, counted from one like the ids of the cards.
        html += "<a class=\"marker\" href=\"#join-" + std::to_string(m.first + 1) +
                "\" style=\"left:" + fixed(m.left(layout.pixels), 3) + "%\" aria-label=\"" + label +
                "\" data-first=\"" + std::to_string(m.first + 1) + "\" data-last=\"" + std::to_string(m.last + 1) +
                "\"><span class=\"num\">" + m.label() + "</span>" + tip(text, (m.from + m.to) / 2) + "</a>";
    }
    return html + "</div>";
}

std::string timeline(const review_page& page) {
    const review_timeline& t = page.timeline;
    // The floor keeps the divisions by the total finite for a mix of no length.
    const double total = std::max(t.seconds, 1e-9);
    std::string html = "<section class=\"mix\" aria-labelledby=\"mix-title\"><h2 id=\"mix-title\">The whole mix</h2>";

    // Track starts: the first at 0, each next one at its join.
    std::vector<double> starts(page.tracks.size(), -1.0);
    // The number of joins, one past the last index, stands for "no join leads into this track". In
    // the same way a start of -1 means that the track has no place in the mix.
    std::vector<std::size_t> join_into(page.tracks.size(), page.joins.size());
    if (!starts.empty()) starts[0] = 0.0;
    for (std::size_t i = 0; i < page.joins.size(); ++i) {
        const review_join& j = page.joins[i];
        // A join that leads to the end of the mix has no track to place, and its index would be
        // out of range.
        if (j.entry.to < starts.size()) {
            starts[j.entry.to] = j.mix_seconds;
            join_into[j.entry.to] = i;
        }
    }
    // The strip names a track where its segment has room for it, and on hover everywhere.
    html += "<div class=\"strip\" aria-hidden=\"true\">";
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (starts[i] < 0) continue;
        double end = total;
        // A segment ends where the next track with a known start begins, passing over those
        // without one; the last runs to the end of the mix.
        for (std::size_t k = i + 1; k < starts.size(); ++k)
            if (starts[k] >= 0) {
                end = starts[k];
                break;
            }
        // In a mix of 600 s, a track from 120 s to 180 s starts at 20 % and is 10 % wide. That is
        // 100, 60 and 27 px in the three layouts, so its name shows in the wide and the medium one
        // but not in the narrow one.
        const double left = 100 * starts[i] / total, width = 100 * std::max(end - starts[i], 0.0) / total;
        std::string classes = "seg";
        for (const timeline_layout& layout : timeline_layouts)
            if (width * layout.pixels / 100 >= named_segment_pixels) classes += std::string(" named-") + layout.name;
        const std::string name = std::to_string(i + 1) + " " + markup_escape(track_name(page.tracks[i]));
        html += "<span class=\"" + classes + "\" style=\"left:" + fixed(left, 3) + "%;width:" + fixed(width, 3) +
                "%\"><span class=\"label\">" + name + "</span>" +
                tip("<span class=\"tip-line\">" + name + ", from " + clock(starts[i]) + "</span>", left + width / 2) +
                "</span>";
    }
    html += "</div>";

    // The level: the highest peak of the windows in each column, mirrored around the middle.
    std::vector<float> columns(timeline_columns, 0.0f);
    for (std::size_t w = 0; w < t.peaks.size(); ++w) {
        // The middle of the window picks the column: with windows of 0.1 s in a mix of 200 s,
        // window 1001 lies at 100.15 s and falls in column 500. The last window can have its
        // middle past the end of the mix, which the min puts into the last column.
        const auto c = std::min<std::size_t>(
            timeline_columns - 1, static_cast<std::size_t>((w + 0.5) * t.window_seconds / total * timeline_columns));
        // Peaks above full scale are cut to 1, so the shape stays between 2 and 98 of the
        // drawing's height of 100.
        columns[c] = std::max(columns[c], std::min(t.peaks[w], 1.0f));
    }
    std::string top, bottom;
    // The upper edge is built from left to right, and the lower edge is put together in reverse by
    // prepending, so that the two join into one closed outline. A peak of 0.5 gives 26 above and
    // 74 below.
    for (int c = 0; c < timeline_columns; ++c) {
        top += (c ? " L" : "M") + std::to_string(c) + " " + fixed(50 - 48 * columns[c], 1);
        bottom = " L" + std::to_string(c) + " " + fixed(50 + 48 * columns[c], 1) + bottom;
    }
    html += "<div class=\"wave\"><svg viewBox=\"0 0 " + std::to_string(timeline_columns) +
            " 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"Peak level of the whole mix\"><path d=\"" +
            top + bottom + " Z\"/></svg>";
    // Joins too close together for a mark each share one; each layout has its own marks.
    std::vector<double> at;
    for (const review_join& j : page.joins) at.push_back(std::clamp(100 * j.mix_seconds / total, 0.0, 100.0));
    // All three sets of marks are written into the page, and the style shows the one that fits the
    // window, so no script is needed to lay them out again.
    for (const timeline_layout& layout : timeline_layouts) html += marks_html(page, at, layout);
    html += "</div><div class=\"axis\"><span>0:00.0</span><span>" + clock(t.seconds) + "</span></div>";

    // Every track, with a way to its join's card.
    html += "<ol class=\"tracks\">";
    for (std::size_t i = 0; i < page.tracks.size(); ++i) {
        // A track without a start gets a dash for its time. The first track normally has a time
        // but no link, as no join leads into it.
        const std::string time = starts[i] >= 0 ? clock(starts[i]) : std::string("\u2013");
        html += "<li><span class=\"time\">" +
                (join_into[i] < page.joins.size()
                     ? "<a href=\"#join-" + std::to_string(join_into[i] + 1) + "\">" + time + "</a>"
                     : time) +
                "</span> " + track_label(page, i) + "</li>";
    }
    html += "</ol></section>";
    return html;
}

// The plain rules are for the wide layout and the two media blocks replace them. Below 700 px both
// blocks apply with equal weight, so the narrow one must stay last to switch the medium marks off
// again, and within it the rules that show come after those that hide, for segments named in both
// layouts.
constexpr const char* style = R"(
:root{--ink:#1d2330;--soft:#5b6475;--line:#dde1e8;--paper:#fff;--ground:#f5f6f8;--old:#1f6fb4;--new:#e8720c;--mark:#c62828}
*{box-sizing:border-box}
body{margin:0;background:var(--ground);color:var(--ink);font:16px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif}
header,main,footer{max-width:1240px;margin:0 auto;padding:0 20px}
header{padding-top:24px}
h1{font-size:1.6rem;margin:0 0 4px}
h2{font-size:1.2rem;margin:0 0 12px}
.sub{color:var(--soft);margin:0 0 20px}
section{background:var(--paper);border:1px solid var(--line);border-radius:10px;padding:20px;margin:0 0 20px}
.strip{position:relative;height:28px;margin-bottom:4px}
.seg{position:absolute;top:0;height:26px;background:#eef2f8}
.seg:nth-child(even){background:#fdf1e6}
.seg .label{display:none;padding:3px 6px;font-size:.8rem;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;border-left:2px solid var(--ink);height:100%}
.seg.named-wide .label,.marks.wide{display:block}
.seg:hover{background:#c9d8ee;z-index:3}
.wave{position:relative;height:110px;background:#fafbfc;border:1px solid var(--line);border-radius:6px}
.wave svg{width:100%;height:100%;display:block}
.wave path{fill:var(--old);fill-opacity:.55}
.marks{display:none}
.line,.band{position:absolute;top:0;bottom:0;min-width:2px;margin-left:-1px;background:var(--mark);pointer-events:none}
.band{bottom:auto;height:6px;min-width:4px;margin-left:-2px;opacity:.6;border-radius:0 0 3px 3px}
.marker{position:absolute;top:-2px;z-index:2;text-decoration:none;background:var(--mark);color:#fff;font-size:.7rem;font-weight:600;line-height:1.5;padding:0 6px;border-radius:8px;white-space:nowrap}
.marker:hover,.marker:focus{z-index:4}
.tip{display:none;position:absolute;top:calc(100% + 4px);left:0;z-index:5;width:max-content;max-width:min(34em,80vw);padding:6px 8px;background:var(--ink);color:#fff;font-size:.8rem;font-weight:400;line-height:1.4;border-radius:6px;white-space:normal;text-align:left}
.tip.end{left:auto;right:0}
.tip-line{display:block}
.tip .n{font-weight:600}
.seg:hover .tip,.marker:hover .tip,.marker:focus .tip{display:block}
.marker:focus-visible,audio:focus-visible,a:focus-visible{outline:3px solid #2962ff;outline-offset:2px}
.axis{display:flex;justify-content:space-between;color:var(--soft);font-size:.8rem}
ol.tracks{columns:2 320px;margin:12px 0 0;padding-left:0;list-style:none;font-size:.9rem}
ol.tracks li{break-inside:avoid;padding:2px 0}
.time{font-variant-numeric:tabular-nums;color:var(--soft);display:inline-block;min-width:4.5em}
.time a{color:inherit}
.n{font-weight:600}
.name{overflow-wrap:anywhere}
.file{color:var(--soft);font-size:.85em;overflow-wrap:anywhere}
.card h2 .when{font-weight:400;color:var(--soft);font-size:1rem}
.pair{margin:0 0 14px;font-size:1.05rem}
.pair .from{color:var(--old)}
.pair .to{color:var(--new)}
.players{display:grid;grid-template-columns:1fr 1fr;gap:16px;margin:0 0 16px}
.player{margin:0;padding:12px;border:1px solid var(--line);border-radius:8px;background:#fafbfc}
.player figcaption{font-weight:600;margin-bottom:6px}
.player audio{width:100%}
.note,.missing{margin:4px 0 0;color:var(--soft);font-size:.85rem}
ul.decision{margin:0 0 16px;padding-left:1.2em}
ul.decision li{margin:2px 0}
.plot{display:block;width:100%;height:auto;border:1px solid var(--line);border-radius:6px}
footer{color:var(--soft);font-size:.85rem;padding-bottom:32px}
@media (max-width:1100px){.seg.named-wide .label,.marks.wide{display:none}.seg.named-medium .label,.marks.medium{display:block}}
@media (max-width:700px){body{font-size:15px}header,main,footer{padding:0 10px}section{padding:14px}.players{grid-template-columns:1fr}.seg .label{font-size:.7rem}.tip,.tip.end{position:fixed;top:auto;bottom:10px;left:10px;right:10px;width:auto;max-width:none}.seg.named-medium .label,.marks.medium{display:none}.seg.named-narrow .label,.marks.narrow{display:block}}
)";

}  // namespace

// Makes the path absolute and escapes it byte by byte, keeping ASCII letters, digits and a few
// marks. A slash stays as it is, since it separates folders. A space becomes %20, and a letter of
// two bytes in UTF-8 becomes two escapes.
std::string file_url(const std::string& path) {
    std::string url = "file://";
    for (const char c : std::filesystem::absolute(path).string()) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("/-._~", c)) {
            url += c;
        } else {
            // Room for the percent sign, two hex digits and the terminator. The byte is unsigned,
            // so values above 127 do not widen into more digits.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            url += escape;
        }
    }
    return url;
}

std::string review_page_html(const review_page& page) {
    const std::string counts = count_text(static_cast<std::int64_t>(page.tracks.size()), "track") + ", " +
                               count_text(static_cast<std::int64_t>(page.joins.size()), "join");
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Merivane review: " +
        counts + "</title>\n<style>" + style +
        "</style>\n</head>\n<body>\n<header><h1>Merivane review</h1><p class=\"sub\">" + counts + ", " +
        clock(page.timeline.seconds) + " of audio";
    // A mix sent to standard output or to nowhere has no file to name.
    std::vector<std::string> files;
    for (const std::string& path : page.outputs)
        if (path != "-" && path != "/dev/null") files.push_back(path);
    // Standard output is named only when it is the sole output; beside real files, the list of
    // files is shown instead.
    if (page.outputs.size() == 1 && page.outputs.front() == "-") html += ", sent to standard output";
    if (!files.empty()) {
        html += " in ";
        for (std::size_t i = 0; i < files.size(); ++i)
            html +=
                (i ? ", " : "") + std::string("<span class=\"name\">") + markup_escape(file_name(files[i])) + "</span>";
    }
    // These lengths must agree with seconds_before and seconds_after in review_capture, which set
    // how the clips are cut; a change there needs the same change here.
    html += ". Each card plays the join as Merivane made it and the same two tracks untouched, back to back, from " +
            fixed(12, 0) + " s before the join to " + fixed(8, 0) + " s after.</p></header>\n<main>\n";
    html += timeline(page) + "\n";
    for (std::size_t i = 0; i < page.joins.size(); ++i) {
        const review_join& j = page.joins[i];
        // The marks on the timeline and the track list link to this id, so its form and its count
        // from one must match theirs.
        const std::string id = "join-" + std::to_string(i + 1);
        html += "<section class=\"card\" id=\"" + id + "\" aria-labelledby=\"" + id + "-title\"><h2 id=\"" + id +
                "-title\">Join " + std::to_string(i + 1) + " <span class=\"when\">at " + clock(j.mix_seconds) +
                " in the mix</span></h2>";
        html += "<p class=\"pair\"><span class=\"from\">" + track_label(page, j.entry.from) +
                "</span> <span aria-label=\"then\">\u2192</span> <span class=\"to\">" + track_label(page, j.entry.to) +
                "</span></p>";
        html += "<div class=\"players\">" + player(j.made, "As Merivane made it", "The join as Merivane made it") +
                player(j.untouched, "Untouched, back to back", "The two tracks back to back, untouched") + "</div>";
        html += "<ul class=\"decision\">";
        // The sentences are already markup with their outside text escaped; escaping them again
        // would show their tags as text.
        for (const std::string& line : decision(page, j)) html += "<li>" + line + "</li>";
        html += "</ul>";
        // An empty plot name means that there is no picture for this join, and the image is left
        // out so that the card does not show a broken one.
        if (!j.plot.empty())
            html += "<img class=\"plot\" src=\"" + markup_escape(j.plot) +
                    "\" width=\"1200\" height=\"860\" alt=\"Plot of join " + std::to_string(i + 1) +
                    ": the old track's end and the new track's start, the smoothed level with the cut level, the "
                    "fade gains and the joined output\">";
        html += "</section>\n";
    }
    if (page.joins.empty()) html += "<section><p>The mix has no joins: it holds one track.</p></section>\n";
    html += "</main>\n<footer>Written by merivane-render. Settings: ";
    // The values are those in force as the page is written, listed by name so that a reader can
    // tell how the mix was made.
    for (std::size_t i = 0; i < std::size(setting_entries); ++i)
        html += (i ? ", " : "") + std::string(setting_entries[i].name) + "=" +
                std::to_string(setting_value(setting_entries[i]));
    html += ".</footer>\n</body>\n</html>\n";
    return html;
}
