#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/dsp_vorlend.h"
#include "player_api/track_info_impl.h"
#include "settings/settings.h"

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `word` (lower case) stands anywhere in `text`, ASCII case ignored.
bool contains_word(const char* text, const char* word) {
    const std::size_t n = std::strlen(word);
    for (; *text; ++text) {
        std::size_t i = 0;
        while (i < n && text[i] && ascii_lower(text[i]) == word[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char* skip_blanks(const char* s) {
    while (is_blank(*s)) ++s;
    return s;
}

// The decimal integer at the start of `s`: blanks and a sign first, up to the first other
// character, 0 without digits. A number beyond 64 bits saturates.
std::int64_t leading_integer(const char* s) {
    s = skip_blanks(s);
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    std::int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        const int digit = *s - '0';
        if (v > (most - digit) / 10) return negative ? std::numeric_limits<std::int64_t>::min() : most;
        v = v * 10 + digit;
    }
    return negative ? -v : v;
}

// The decimal number at the start of `s` (blanks and a sign first), 0 when there is none.
// Independent of the process locale: the tag always writes its fraction with a point.
double leading_number(const char* s) {
    s = skip_blanks(s);
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    if (*s == '-' || *s == '+') return 0.0;
    double v = 0.0;
    const auto [end, error] = std::from_chars(s, s + std::strlen(s), v, std::chars_format::general);
    if (error != std::errc() || end == s) return 0.0;
    return negative ? -v : v;
}

// Holds one reference on the track for the time the tag is read, also when the copy throws.
class track_reference {
public:
    explicit track_reference(track_handle& track) : track_(track) { track_.add_ref(); }
    ~track_reference() { track_.release(); }
    track_reference(const track_reference&) = delete;
    track_reference& operator=(const track_reference&) = delete;

private:
    track_handle& track_;
};

// Copies the information of `track` into a private info and hands that stable copy to `read`, and takes
// its place in a cue sheet into `place` when asked and it tells one, all while one reference on the track
// is held; nothing when there is no track or no information.
template <typename Read>
void read_track_info(track_handle* track, sheet_place* place, Read read) {
    if (!track) return;
    track_info_impl info;
    const track_reference reference(*track);
    if (track->copy_info(info)) read(static_cast<const track_info&>(info));
    track_location location;
    if (place && track->get_location(location)) place->read_from(location);
}

}  // namespace

void dsp_vorlend::remember_ending_track() {
    ending_.has_merivane = false;
    ending_.merivane.clear();
    ending_.album.clear();
    ending_.place.clear();
    if (!cfg_tag_override.get() && !cfg_album_gapless.get()) return;
    // What is read is kept until what follows the end settles its join.
    read_track_info(current_track(), cfg_album_gapless.get() ? &ending_.place : nullptr,
                    [this](const track_info& info) {
                        if (cfg_album_gapless.get()) ending_.album.read_from(info);
                        const std::size_t field = info.find_field("MERIVANE", static_cast<std::size_t>(-1));
                        if (field == track_info::not_found) return;
                        ending_.has_merivane = true;
                        ending_.merivane = first_tag_value(info, field);
                    });
}

dsp_vorlend::tag_request dsp_vorlend::ending_tag_request() const {
    if (!cfg_tag_override.get() || !ending_.has_merivane) return tag_request::none;
    const char* value = ending_.merivane.c_str();
    if (contains_word(value, "crossfade") || contains_word(value, "overlap")) return tag_request::transition;
    return contains_word(value, "gapless") ? tag_request::gapless : tag_request::none;
}

void dsp_vorlend::read_arriving_album() {
    arriving_.clear();
    arriving_place_.clear();
    read_track_info(current_track(), &arriving_place_, [this](const track_info& info) { arriving_.read_from(info); });
}

bool dsp_vorlend::read_tag_override(bool& crossfade, std::int64_t& crossfade_ms) {
    if (!cfg_tag_override.get() || !ending_.has_merivane) return false;
    const char* value = ending_.merivane.c_str();
    const char* comma = std::strchr(value, ',');
    if (contains_word(value, "crossfade")) {
        crossfade = true;
        if (comma) crossfade_ms = leading_integer(comma + 1);
    } else if (contains_word(value, "overlap")) {
        crossfade = false;
        if (comma) {
            const double x = leading_number(comma + 1);
            if (x > 0.0 && x < 100.0) threshold_db = x;
        }
    }
    return true;
}
