#include "cli/input/tag_reader.h"

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/fileref.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "cli/common/ascii_text.h"

namespace {

// The finite number at the start of `text` ("-6.50 dB" gives -6.5, "+3,5 dB" 3.5: taggers in locales that
// write a decimal comma write it so); nothing when it starts with none.
std::optional<double> leading_number(std::string text) {
    const std::size_t comma = text.find(',');
    if (comma != std::string::npos && text.find('.') > comma && comma + 1 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[comma + 1])))
        text[comma] = '.';
    const char* at = text.data();
    const char* end = at + text.size();
    while (at < end && (*at == ' ' || *at == '\t')) ++at;
    if (at < end && *at == '+') ++at;
    double value = 0;
    const auto [stop, error] = std::from_chars(at, end, value);
    if (error != std::errc() || stop == at || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The fields of one open file. The property map folds Vorbis comments, ID3v2, APE and RIFF INFO into
// upper-case keys, and names the album fields of ID3v2 (TPE2, TPOS, TRCK, TXXX "MusicBrainz Album Id"),
// MP4 (aART, disk, trkn, the MusicBrainz freeform atoms), APE ("Album Artist", "Disc", "Track") and ASF
// (WM/AlbumArtist, WM/PartOfSet, WM/TrackNumber, MusicBrainz/Album Id) as Vorbis comments do; TagLib leaves MP4
// freeform atoms and ASF attributes it does not know out of it.
class field_reader {
public:
    explicit field_reader(TagLib::File& file) : file_(file), properties_(file.properties()) {}

    /// The first value of field `name` (matched without case); an empty text for a field without values.
    std::optional<std::string> first(const std::string& name) const {
        if (const auto found = properties_.find(name); found != properties_.end())
            return found->second.isEmpty() ? std::string() : found->second.front().to8Bit(true);
        if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(&file_); mp4 && mp4->tag()) {
            for (const auto& [key, item] : mp4->tag()->itemMap()) {
                const std::string atom = key.to8Bit(true);
                if (atom.rfind("----:", 0) != 0 || !same_ignoring_ascii_case(atom.substr(atom.rfind(':') + 1), name))
                    continue;
                const TagLib::StringList values = item.toStringList();
                if (!values.isEmpty()) return values.front().to8Bit(true);
                const TagLib::ByteVectorList data = item.toByteVectorList();
                return data.isEmpty() ? std::string() : std::string(data.front().data(), data.front().size());
            }
        }
        if (auto* asf = dynamic_cast<TagLib::ASF::File*>(&file_); asf && asf->tag()) {
            for (const auto& [key, attributes] : asf->tag()->attributeListMap())
                if (same_ignoring_ascii_case(key.to8Bit(true), name))
                    return attributes.isEmpty() ? std::string() : attributes.front().toString().to8Bit(true);
        }
        return std::nullopt;
    }

    /// The number at the start of field `name` ("-6.50 dB" gives -6.5); nothing when absent or not a number.
    std::optional<double> number(const std::string& name) const {
        const std::optional<std::string> text = first(name);
        return text ? leading_number(*text) : std::nullopt;
    }

    TagLib::File& file() const { return file_; }

private:
    TagLib::File& file_;
    TagLib::PropertyMap properties_;
};

// Opus files state their loudness as R128 gains: Q7.8 dB relative to -23 LUFS, 5 dB below ReplayGain's
// -18 LUFS reference. (The header's output gain is applied by the decoder itself.)
constexpr double r128_to_replaygain_db = 5.0;

// How a gain field states its gain: dB = value × `db_per_unit` + `offset_db`, for values from `lowest` to `highest`.
struct gain_field {
    const char* name;
    double db_per_unit = 1;
    double offset_db = 0;
    double lowest = -HUGE_VAL;
    double highest = HUGE_VAL;
};

// A REPLAYGAIN_* gain is in dB; an R128 gain is a signed 16-bit count of 1/256 dB.
gain_field replaygain_field(const char* name) { return {name}; }
gain_field r128_field(const char* name) { return {name, 1 / 256.0, r128_to_replaygain_db, -32768, 32767}; }

// The gain field `field` states, in dB. A value that is not a finite number, is out of the field's range, or
// makes a gain beyond ±60 dB is left out, with its name, value and why in `ignored`.
std::optional<double> bounded_gain(const field_reader& fields, const gain_field& field,
                                   std::vector<std::string>& ignored) {
    const std::optional<std::string> text = fields.first(field.name);
    if (!text) return std::nullopt;
    auto ignore = [&](const std::string& why) {
        ignored.push_back(std::string(field.name) + " \"" + *text + "\" " + why);
        return std::nullopt;
    };
    const std::optional<double> value = leading_number(*text);
    if (!value) return ignore("is not a finite number");
    if (*value < field.lowest || *value > field.highest)
        return ignore("is outside " + std::to_string(static_cast<int>(field.lowest)) + " to " +
                      std::to_string(static_cast<int>(field.highest)));
    const double db = *value * field.db_per_unit + field.offset_db;
    if (std::fabs(db) <= max_gain_db) return db;
    if (field.db_per_unit == 1 && field.offset_db == 0) return ignore("is outside ±60 dB");
    char gain[32];
    std::snprintf(gain, sizeof gain, "%+.2f", db);
    return ignore(std::string("makes ") + gain + " dB, outside ±60 dB");
}

replaygain_tags read_replaygain(const field_reader& fields) {
    replaygain_tags tags;
    tags.track_gain_db = bounded_gain(fields, replaygain_field("REPLAYGAIN_TRACK_GAIN"), tags.ignored);
    tags.album_gain_db = bounded_gain(fields, replaygain_field("REPLAYGAIN_ALBUM_GAIN"), tags.ignored);
    if (dynamic_cast<TagLib::Ogg::Opus::File*>(&fields.file())) {
        if (auto gain = bounded_gain(fields, r128_field("R128_TRACK_GAIN"), tags.ignored)) tags.track_gain_db = gain;
        if (auto gain = bounded_gain(fields, r128_field("R128_ALBUM_GAIN"), tags.ignored)) tags.album_gain_db = gain;
    }
    const auto peak = [&](const char* name) {
        std::optional<double> value = fields.number(name);
        if (value && *value <= 0) value.reset();  // a peak of 0 or less says nothing a gain could be limited by
        return value;
    };
    tags.track_peak = peak("REPLAYGAIN_TRACK_PEAK");
    tags.album_peak = peak("REPLAYGAIN_ALBUM_PEAK");
    return tags;
}

}  // namespace

track_tags read_track_tags(const std::string& path) {
    TagLib::FileStream stream(path.c_str(), true);
    if (!stream.isOpen()) return {};
    const TagLib::FileRef file(&stream, false);
    if (file.isNull()) return {};
    const field_reader fields(*file.file());
    track_tags tags{{}, read_replaygain(fields), fields.first("CUESHEET")};
    for (const char* name : handed_fields)
        if (std::optional<std::string> value = fields.first(name)) tags.fields.emplace_back(name, std::move(*value));
    return tags;
}

std::optional<std::string> find_field(const std::vector<tag_field>& fields, const std::string& name) {
    for (const auto& [field, value] : fields)
        if (same_ignoring_ascii_case(field, name)) return value;
    return std::nullopt;
}

bool write_tags(const std::string& path, const std::vector<tag_field>& fields) {
    TagLib::FileRef file(path.c_str(), false);
    if (file.isNull()) return false;
    TagLib::PropertyMap properties = file.file()->properties();
    for (const auto& [name, value] : fields)
        properties.replace(name, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
    file.file()->setProperties(properties);
    return file.save();
}
