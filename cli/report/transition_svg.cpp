/*
 * Turns a finished transition_picture into the text of one SVG document. transition_svg sets out
 * four panels from top to bottom on one time axis: input envelopes, smoothed level, fade gains and
 * joined output. A panel maps values to heights, svg_canvas maps times to horizontal positions and
 * appends each shape to one string. Shapes drawn later cover earlier ones, so the order of the
 * calls is part of the picture.
 */
#include "cli/report/transition_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "cli/common/markup_text.h"

namespace {

constexpr double width = 1200, height = 860, left = 84, right = 1170;
constexpr const char* old_colour = "#1f6fb4";
constexpr const char* new_colour = "#e8720c";
constexpr const char* out_colour = "#2a9d3c";
constexpr const char* cut_colour = "#c62828";

// A horizontal band of the picture with its value range; y_max must be greater than y_min, as the
// range is a divisor.
struct panel {
    double top, bottom;
    double y_min, y_max;
    double y(double v) const {
        // Values beyond the range stick to the panel's edge. SVG heights grow downwards, hence the
        // subtraction from the bottom: in a panel from 300 to 470 for −100 to 0 dB, −40 dB gives
        // 470 − 0.6 · 170 = 368.
        const double f = (std::clamp(v, y_min, y_max) - y_min) / (y_max - y_min);
        return bottom - f * (bottom - top);
    }
};

std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

class svg_canvas {
public:
    // t1 must be greater than t0, because x() divides by their difference. The hatch pattern is
    // defined here so that a later span can name it as its fill.
    svg_canvas(double t0, double t1) : t0_(t0), t1_(t1) {
        out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
                "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
                "\" font-family=\"sans-serif\" font-size=\"13\">\n";
        out_ += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
        out_ +=
            "<defs><pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
            "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"" +
            std::string(cut_colour) + "\" stroke-width=\"2\" opacity=\"0.35\"/></pattern></defs>\n";
    }

    // Times outside the picture are clamped to its edges. With t0 = −6 and t1 = 6, time 0 lands at
    // 84 + 0.5 · 1086 = 627.
    double x(double t) const { return left + (std::clamp(t, t0_, t1_) - t0_) / (t1_ - t0_) * (right - left); }

    void raw(const std::string& text) { out_ += text; }

    void text(double x, double y, const std::string& s, const char* extra = "") {
        // The text itself is escaped, since track names may hold markup characters. `extra` goes
        // in as it is and must be well-formed attributes.
        out_ += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" " + extra + ">" + markup_escape(s) + "</text>\n";
    }

    void span(const panel& p, double a, double b, const char* fill, double opacity) {
        // Drops spans that are empty or wholly outside; one that is partly visible is cut at the
        // edge by the clamping in x().
        if (b <= t0_ || a >= t1_ || b <= a) return;
        out_ += "<rect x=\"" + num(x(a)) + "\" y=\"" + num(p.top) + "\" width=\"" + num(x(b) - x(a)) + "\" height=\"" +
                num(p.bottom - p.top) + "\" fill=\"" + fill + "\" fill-opacity=\"" + num(opacity) + "\"/>\n";
    }

    void hline(const panel& p, double v, const char* colour, const char* dash) {
        out_ += "<line x1=\"" + num(left) + "\" x2=\"" + num(right) + "\" y1=\"" + num(p.y(v)) + "\" y2=\"" +
                num(p.y(v)) + "\" stroke=\"" + colour + "\" stroke-dasharray=\"" + dash + "\"/>\n";
    }

    void vline(const panel& p, double t, const char* colour, const char* dash) {
        // Without this check the clamping in x() would draw a line for an outside time at the
        // picture's edge.
        if (t < t0_ || t > t1_) return;
        out_ += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(p.top) + "\" y2=\"" +
                num(p.bottom) + "\" stroke=\"" + colour + "\" stroke-dasharray=\"" + dash + "\"/>\n";
    }

    // Values drawn as steps, each holding for `step` seconds; values outside the span are left out.
    void steps(const panel& p, const timed_series& s, const char* colour, const char* dash, bool db_to_gain) {
        std::string d;
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            // Two points at the same height make the level stretch of a step; the line on to the
            // next value's first point makes the upright edge.
            const double a = s.start + i * s.step, b = a + s.step;
            if (b < t0_ || a > t1_) continue;
            // The fade curves come in dB and are drawn as linear gains: −20 dB becomes 0.1, 0 dB
            // becomes 1.
            const double v = db_to_gain ? std::pow(10.0, s.values[i] / 20.0) : s.values[i];
            point(d, x(a), p.y(v));
            point(d, x(b), p.y(v));
        }
        if (!d.empty())
            out_ += "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + colour +
                    "\" stroke-width=\"2\" stroke-dasharray=\"" + dash + "\"/>\n";
    }

    // A mirrored peak envelope around the panel's zero line; before `from` it is drawn faint.
    void envelope(const panel& p, const timed_series& s, const char* colour, double opacity, double from = -1e9) {
        // Pass 0 takes the windows before `from` and draws them faint, pass 1 the rest at the
        // given opacity. With the default `from` the first pass finds no points and draws nothing.
        for (int part = 0; part < 2; ++part) {
            std::vector<std::pair<double, double>> points;
            for (std::size_t i = 0; i < s.values.size(); ++i) {
                const double t = s.start + (i + 0.5) * s.step;
                if (t < t0_ || t > t1_ || (part == 0) != (t < from)) continue;
                points.emplace_back(x(t), s.values[i]);
            }
            if (points.empty()) continue;
            std::string d;
            // The outline runs forward along the peaks and back along their negatives, and the
            // closing Z makes it a filled shape.
            for (const auto& [px, v] : points) point(d, px, p.y(v));
            for (auto it = points.rbegin(); it != points.rend(); ++it) point(d, it->first, p.y(-it->second));
            out_ += "<path d=\"" + d + "Z\" fill=\"" + colour + "\" fill-opacity=\"" + num(part == 0 ? 0.15 : opacity) +
                    "\" stroke=\"none\"/>\n";
        }
    }

    void frame(const panel& p, const std::string& label, const std::vector<double>& y_ticks, const char* y_unit) {
        out_ += "<rect x=\"" + num(left) + "\" y=\"" + num(p.top) + "\" width=\"" + num(right - left) + "\" height=\"" +
                num(p.bottom - p.top) + "\" fill=\"none\" stroke=\"#555\"/>\n";
        text(left, p.top - 6, label, "font-weight=\"bold\"");
        for (const double v : y_ticks) {
            out_ += "<line x1=\"" + num(left - 4) + "\" x2=\"" + num(left) + "\" y1=\"" + num(p.y(v)) + "\" y2=\"" +
                    num(p.y(v)) + "\" stroke=\"#555\"/>\n";
            char tick[32];
            std::snprintf(tick, sizeof tick, "%g%s", v, y_unit);
            text(left - 8, p.y(v) + 4, tick, "text-anchor=\"end\" font-size=\"11\"");
        }
        const double step = time_step();
        // Starts at the first multiple of the step inside the picture: t0 = −6.3 with a step of 2
        // gives −6. The small margin keeps a last line at t1 that rounding in the repeated
        // addition would push out.
        for (double t = std::ceil(t0_ / step) * step; t <= t1_ + 1e-9; t += step) {
            out_ += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(p.top) + "\" y2=\"" +
                    num(p.bottom) + "\" stroke=\"#000\" stroke-opacity=\"0.07\"/>\n";
        }
    }

    void time_axis(double y) {
        const double step = time_step();
        for (double t = std::ceil(t0_ / step) * step; t <= t1_ + 1e-9; t += step) {
            char tick[32];
            // The ceil above can yield a negative zero, and the sum can miss zero slightly; both
            // are labelled "0" here. The step is the one frame() uses, so labels stand under the
            // grid lines.
            std::snprintf(tick, sizeof tick, "%g", std::fabs(t) < 1e-9 ? 0.0 : t);
            text(x(t), y, tick, "text-anchor=\"middle\" font-size=\"11\"");
        }
        text((left + right) / 2, y + 18, "seconds from the join (start of the overlap region)",
             "text-anchor=\"middle\"");
    }

    void legend(double x0, double y, const std::vector<std::pair<const char*, std::string>>& items) {
        double xx = x0;
        for (const auto& [colour, label] : items) {
            out_ += "<rect x=\"" + num(xx) + "\" y=\"" + num(y - 10) + "\" width=\"14\" height=\"10\" fill=\"" +
                    colour + "\"/>\n";
            text(xx + 18, y, label, "font-size=\"12\"");
            // The width of a label is estimated at 7 units per byte, as the text cannot be
            // measured here: "old track" moves the next item by 26 + 63 = 89.
            xx += 26 + 7.0 * label.size();
        }
    }

    std::string finish() { return out_ + "</svg>\n"; }

private:
    // An empty string starts the path with a move, later points add lines; a new path therefore
    // needs a fresh string.
    static void point(std::string& d, double px, double py) {
        d += d.empty() ? 'M' : 'L';
        d += num(px);
        d += ' ';
        d += num(py);
    }

    // Keeps the labels from crowding: a span of 12 s gets a line each second, one of 20 s every 2
    // s.
    double time_step() const {
        const double span = t1_ - t0_;
        return span > 40 ? 5 : span > 16 ? 2 : span > 6 ? 1 : 0.5;
    }

    double t0_, t1_;
    std::string out_;
};

}  // namespace

std::string transition_svg(const transition_picture& pic) {
    svg_canvas svg(pic.t0, pic.t1);
    svg.text(left, 26, pic.title, "font-size=\"17\" font-weight=\"bold\"");
    svg.text(left, 46, pic.subtitle, "font-size=\"13\" fill=\"#333\"");
    if (!pic.seamless_test.empty()) svg.text(left, 64, pic.seamless_test, "font-size=\"13\" fill=\"#333\"");

    // A cancelled overlap makes the region 0 to 0, which span() leaves out, so no panel shades it.
    const double overlap_end = pic.overlap_cancelled ? 0.0 : pic.old_end;

    // Quiet material stays readable: the waveform panels share a scale fitted to the loudest peak shown.
    double peak = 0.0;
    // Peaks outside the visible time do not count, or a loud passage off the picture would flatten
    // what is shown.
    for (const timed_series* s : {&pic.old_peaks, &pic.new_peaks, &pic.output_peaks})
        for (std::size_t i = 0; i < s->values.size(); ++i) {
            const double t = s->start + i * s->step;
            if (t >= pic.t0 && t <= pic.t1) peak = std::max(peak, s->values[i]);
        }
    // Halved while the peak fills less than half of it, down to 0.125: a peak of 0.2 goes from 1
    // to 0.5 to 0.25 and stops there. Silence ends at 0.125, so the range does not collapse to
    // zero.
    double scale = 1.0;
    while (scale > 0.125 && peak < scale / 2) scale /= 2;
    const std::vector<double> amplitude_ticks{-scale, -scale / 2, 0, scale / 2, scale};

    const panel tracks{84, 264, -scale, scale};
    svg.frame(tracks, "Input: end of the old track, start of the new one (peak envelope)", amplitude_ticks, "");
    svg.span(tracks, 0.0, overlap_end, "#777", 0.12);
    // The dropped silence lies just before the new track's first accepted frame, the trimmed
    // silence just after the old track's end.
    svg.span(tracks, pic.new_accepted - pic.dropped, pic.new_accepted, new_colour, 0.12);
    svg.span(tracks, pic.old_end, pic.old_end + pic.trimmed, "url(#hatch)", 1.0);
    // The shading comes before the envelopes and the old track after the new one, so that both
    // stay visible where they overlap.
    svg.envelope(tracks, pic.new_peaks, new_colour, 0.5, pic.new_accepted);
    svg.envelope(tracks, pic.old_peaks, old_colour, 0.6);
    svg.vline(tracks, pic.new_accepted, new_colour, "4 3");
    svg.legend(560, tracks.top - 6,
               {{old_colour, "old track"},
                {new_colour, "new track (faint: dropped silence)"},
                {"#bbb", "overlap region"},
                {"#e8a0a0", "trimmed silence"}});

    const panel levels{300, 470, -100.0, 0.0};
    svg.frame(levels, "Smoothed level of the old track, with the fade-out added, and the cut level",
              {-100, -80, -60, -40, -20, 0}, " dB");
    svg.span(levels, 0.0, overlap_end, "#777", 0.12);
    svg.steps(levels, pic.profile, old_colour, "none", false);
    svg.hline(levels, pic.cut_level, cut_colour, "6 4");
    // Placed with the clamped height, so the label stays at its line even when the cut level lies
    // outside the panel.
    svg.text(right - 6, levels.y(pic.cut_level) - 5, "cut level " + num(pic.cut_level) + " dB",
             "text-anchor=\"end\" font-size=\"12\" fill=\"#c62828\"");

    const panel fades{506, 626, 0.0, 1.0};
    svg.frame(fades,
              std::string("Fade gains: fade-out") + (pic.fadeout_applied ? "" : " (built, not applied: dashed)") +
                  ", fade-in",
              {0, 0.5, 1}, "");
    svg.span(fades, 0.0, overlap_end, "#777", 0.12);
    svg.steps(fades, pic.fadeout, old_colour, pic.fadeout_applied ? "none" : "6 4", true);
    svg.steps(fades, pic.fadein, new_colour, "none", true);

    // Uses the scale of the input panel, so heights in the two can be compared directly.
    const panel output{662, 808, -scale, scale};
    svg.frame(output, "Joined output (peak envelope)", amplitude_ticks, "");
    svg.span(output, 0.0, overlap_end, "#777", 0.12);
    svg.envelope(output, pic.output_peaks, out_colour, 0.7);
    svg.time_axis(826);
    return svg.finish();
}
