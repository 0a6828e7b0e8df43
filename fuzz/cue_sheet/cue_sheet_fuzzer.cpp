// parse_cue_sheet on arbitrary bytes, then every track laid over files of ten minutes (the third at
// 48 kHz, so that pregaps meet a change of format). Besides crashes, hangs and sanitizer reports it
// checks what a sheet that reads promises: each track starts at an INDEX 01, its indexes in order, and
// its ranges are not empty and lie inside their files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/common/cli_error.h"
#include "cli/input/cue_sheet.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "cue_sheet: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cue_sheet sheet;
    try {
        sheet = parse_cue_sheet(std::string(reinterpret_cast<const char*>(data), size), "fuzz.cue");
    } catch (const cli_error&) {
        return 0;  // anything else escapes and is reported as a crash
    }
    if (sheet.tracks.empty() || sheet.files.empty()) fail("a sheet without tracks or files was read");
    std::vector<cue_file_facts> files;
    for (std::size_t f = 0; f < sheet.files.size(); ++f) {
        const std::uint32_t rate = f == 2 ? 48000 : 44100;
        files.push_back({"file" + std::to_string(f), rate, 2, {16, 600 * std::int64_t{rate}, 0}});
    }
    for (std::size_t t = 0; t < sheet.tracks.size(); ++t) {
        const cue_track& track = sheet.tracks[t];
        for (std::size_t i = 1; i < track.indexes.size(); ++i)
            if (track.indexes[i].number <= track.indexes[i - 1].number) fail("indexes out of order were read");
        if (track.start().number != 1) fail("a track starts elsewhere than at INDEX 01");
        std::vector<file_range> ranges;
        try {
            ranges = track_ranges(sheet, t, files);
        } catch (const cli_error&) {
            continue;  // an index past its file's end
        }
        if (ranges.empty()) fail("a track of no range");
        for (const file_range& r : ranges)
            if (r.first < 0 || (r.end >= 0 && r.end < r.first) || r.first > r.probed.frames)
                fail("a range outside its file");
        (void)sheet_track_fields(sheet, t, {{"ALBUM", "x"}, {"MERIVANE", "overlap"}});
    }
    return 0;
}
