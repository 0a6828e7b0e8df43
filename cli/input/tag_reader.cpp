#include "cli/input/tag_reader.h"

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/fileref.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

#include <charconv>
#include <cmath>

#include "cli/common/ascii_text.h"

namespace {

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
        if (!text) return std::nullopt;
        const char* at = text->data();
        const char* end = at + text->size();
        while (at < end && (*at == ' ' || *at == '\t')) ++at;
        if (at < end && *at == '+') ++at;
        double value = 0;
        const auto [stop, error] = std::from_chars(at, end, value);
        if (error != std::errc() || stop == at || !std::isfinite(value)) return std::nullopt;
        return value;
    }

    TagLib::File& file() const { return file_; }

private:
    TagLib::File& file_;
    TagLib::PropertyMap properties_;
};

// Opus files state their loudness as R128 gains: Q7.8 dB relative to -23 LUFS, 5 dB below ReplayGain's
// -18 LUFS reference. (The header's output gain is applied by the decoder itself.)
constexpr double r128_to_replaygain_db = 5.0;

std::optional<double> r128_gain(const field_reader& fields, const char* name) {
    const std::optional<double> q78 = fields.number(name);
    if (!q78) return std::nullopt;
    return *q78 / 256.0 + r128_to_replaygain_db;
}

replaygain_tags read_replaygain(const field_reader& fields) {
    replaygain_tags tags;
    tags.track_gain_db = fields.number("REPLAYGAIN_TRACK_GAIN");
    tags.album_gain_db = fields.number("REPLAYGAIN_ALBUM_GAIN");
    if (dynamic_cast<TagLib::Ogg::Opus::File*>(&fields.file())) {
        if (auto gain = r128_gain(fields, "R128_TRACK_GAIN")) tags.track_gain_db = gain;
        if (auto gain = r128_gain(fields, "R128_ALBUM_GAIN")) tags.album_gain_db = gain;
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
