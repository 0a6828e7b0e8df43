/*
 * Puts the facts of a seamless test into words: the verdict, the figures behind it and the rule
 * they are held to. Numbers are rounded by fixed and given a typographic minus by signed_text,
 * while against keeps a rounded figure on its own side of a limit. The limits are read from
 * seamless_limits, so the sentences follow a change to them. seamless_test_text joins verdict and
 * figures.
 */
#include "cli/report/seamless_wording.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace seamless_limits;

const char* const minus = "\u2212";

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// `value` with `decimals`, rounded unless rounding would carry it across `limit` ("1.60 < 1.6"):
// then cut toward zero, so that the text never contradicts the comparison beside it.
std::string against(double value, int decimals, double limit) {
    // With 2.96, one decimal and a limit of 3, rounding gives "3.0", which is not below 3 while
    // the value is, so trunc(29.6) / 10 gives "2.9". Reading the text back tests the number as it
    // will be seen.
    std::string text = fixed(value, decimals);
    if ((std::strtod(text.c_str(), nullptr) < limit) != (value < limit)) {
        const double scale = std::pow(10.0, decimals);
        text = fixed(std::trunc(value * scale) / scale, decimals);
    }
    return text;
}

std::string signed_text(const std::string& digits) { return digits[0] == '-' ? minus + digits.substr(1) : digits; }

// A limit of 3 reads "3" and one of 1.6 reads "1.6"; a second decimal would be rounded away.
std::string limit_text(double limit) { return signed_text(fixed(limit, limit == std::trunc(limit) ? 0 : 1)); }

std::string db_text(double db) {
    if (!std::isfinite(db)) return "digital silence";
    return signed_text(fixed(db, 1)) + " dB";
}

// ", step 1.2 dB", with its limit when `with_limit`: ", step 4.0 dB ≥ 3 dB"; nothing when a level
// was silence. The size of the step is what is judged, whichever track is the louder.
std::string step_text(double step_db, double limit, bool with_limit) {
    const double size = std::fabs(step_db);
    if (!std::isfinite(size)) return "";
    const std::string text = ", step " + against(size, 1, limit) + " dB";
    if (!with_limit) return text;
    return text + (size < limit ? " < " : " \u2265 ") + limit_text(limit) + " dB";
}

}  // namespace

bool seamless_figures_measured(const seamless_test_facts& f) {
    // Only the spectrum test can lack figures; a level test counts as measured whatever its flag
    // says.
    return f.kind != seamless_test_kind::spectrum || f.measured;
}

const char* seamless_test_name(seamless_test_kind kind) {
    return kind == seamless_test_kind::spectrum ? "spectrum" : "level";
}

std::string seamless_verdict(const seamless_test_facts& facts) {
    return std::string(facts.seamless ? "seamless" : "not seamless") + " by " + seamless_test_name(facts.kind);
}

std::string seamless_figures(const seamless_test_facts& f) {
    if (f.kind == seamless_test_kind::spectrum) {
        if (!seamless_figures_measured(f))
            return "too little audio to compare (it needs the old track's last second and the new track's first "
                   "1024 frames)";
        const bool ratio_below = f.ratio < spectrum_max_ratio;
        // The step's limit is added only when the step fails it; a passing step is shown bare.
        return "ratio " + against(f.ratio, 2, spectrum_max_ratio) + (ratio_below ? " < " : " \u2265 ") +
               limit_text(spectrum_max_ratio) +
               step_text(f.step_db, spectrum_max_step_db, !(std::fabs(f.step_db) < spectrum_max_step_db));
    }
    std::string start = "start " + db_text(f.start_level_db);
    // Written as a negation so that NaN counts as failing too, as does the minus infinity of
    // digital silence. The limit is shown only for a start that fails it.
    if (!(f.start_level_db > level_min_start_db)) start += " \u2264 " + limit_text(level_min_start_db) + " dB";
    return "end " + db_text(f.end_level_db) + ", " + start + step_text(f.step_db, level_max_step_db, true);
}

std::string seamless_test_text(const seamless_test_facts& facts) {
    if (!facts.judged) return "";
    return seamless_verdict(facts) + ": " + seamless_figures(facts);
}

std::string seamless_rule_text(seamless_test_kind kind) {
    if (kind == seamless_test_kind::spectrum)
        return "a seamless join needs a ratio below " + limit_text(spectrum_max_ratio) +
               ", how far the sound moves across the join against how far it moves from frame to frame over "
               "the old track's last second, and a level step below " +
               limit_text(spectrum_max_step_db) + " dB";
    return "a seamless join needs a start above " + limit_text(level_min_start_db) + " dB within " +
           limit_text(level_max_step_db) + " dB of the end";
}
