#include "cli/command/render_app.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "cli/command/options.h"
#include "cli/command/setting_args.h"
#include "cli/common/cli_error.h"
#include "cli/common/count_text.h"
#include "cli/common/file_util.h"
#include "cli/common/pending_outputs.h"
#include "cli/common/terminal_text.h"
#include "cli/common/time_text.h"
#include "cli/common/warnings.h"
#include "cli/input/playlist.h"
#include "cli/output/output_writer.h"
#include "cli/render/render_loop.h"
#include "cli/render/track_plan.h"
#include "cli/report/progress_line.h"
#include "cli/report/report.h"
#include "cli/report/transition_log.h"
#include "cli/report/transition_plotter.h"
#include "cli/review/review_capture.h"
#include "engine/dsp_vorlend.h"
#include "player_api/exceptions.h"
#include "player_api/service_impl.h"
#include "player_standin/config_streams.h"
#include "settings/config_io.h"
#include "settings/settings.h"

namespace {

constexpr const char* program = "merivane-render";

void say(const render_options& options, const std::string& text) {
    if (!options.quiet) print_message(text);
}

void warn(const render_options& options, const std::string& text) {
    say(options, std::string(program) + ": warning: " + text);
}

// A stored blob of sixteen settings is 366 bytes; a file this much larger is no settings file.
constexpr std::size_t max_settings_file_bytes = 64 << 10;

// The component's own tolerant load: what comes before a break keeps its new value. A file named on the
// command line that is cut or empty, or that holds values no control can set, is worth a word.
void load_settings(const std::string& path, const render_options& options) {
    const std::string bytes = read_small_file(path, max_settings_file_bytes, "a settings file");
    memory_config_reader reader(bytes.data(), bytes.size());
    abort_callback_dummy abort;
    config_load_report report;
    try {
        load_config(reader, abort, &report);
    } catch (const exception_io_data&) {
        // A record cut short: the report says where.
    }
    if (report.cut_short)
        warn(options, file_message(path, "ends at byte " + std::to_string(report.bytes_read) + " inside record " +
                                             std::to_string(report.cut_record_index) + " (from byte " +
                                             std::to_string(report.cut_record_at) +
                                             "); the settings before it are loaded, the others keep their values"));
    else if (report.records == 0)
        warn(options, file_message(path, "holds no settings record (" + std::to_string(bytes.size()) +
                                             " bytes); every setting keeps its value"));
    for (const std::string& problem : settings_out_of_range())
        warn(options, file_message(path, problem + "; it is used as stored, as the player would"));
}

void save_settings(const std::string& path, pending_outputs& outputs) {
    memory_config_writer writer;
    abort_callback_dummy abort;
    save_config(writer, abort);
    const auto& bytes = writer.bytes();
    outputs.write_file(path, std::string(bytes.begin(), bytes.end()));
}

std::string format_text(audio_format format) {
    return std::to_string(format.rate) + " Hz, " + std::to_string(format.channels) +
           (format.channels == 1 ? " channel" : " channels");
}

std::vector<track_source> gather_sources(const render_options& options, run_summary& run) {
    std::vector<track_source> sources;
    for (const std::string& input : options.inputs) {
        try {
            for (track_source& source : expand_inputs({input})) sources.push_back(std::move(source));
        } catch (const cli_error& error) {
            if (!options.skip_bad) throw;
            run.skipped.push_back(error.what());
        }
    }
    return sources;
}

// Every file the run reads, so that no output replaces one: the names given, the playlists' and cue
// sheets' entries, and the files a sheet's tracks play.
void protect_inputs(const render_options& options, const std::vector<track_source>& sources,
                    const std::vector<track_plan>& tracks, pending_outputs& outputs) {
    for (const std::string& input : options.inputs) outputs.protect(input);
    for (const track_source& source : sources) outputs.protect(source.path);
    for (const track_plan& track : tracks) {
        outputs.protect(track.source.path);
        for (const file_range& range : track.ranges) outputs.protect(range.path);
    }
}

// The options that keep every track in the first one's format: "--rate 44100", "--channels 2" or both,
// whichever any track needs, so that one hint is all a user has to follow.
std::string one_format_options(const std::vector<track_plan>& tracks) {
    const audio_format first = tracks.front().format;
    bool rates_differ = false, channels_differ = false;
    for (const track_plan& track : tracks) {
        rates_differ = rates_differ || track.format.rate != first.rate;
        channels_differ = channels_differ || track.format.channels != first.channels;
    }
    const std::string rate = rates_differ ? "--rate " + std::to_string(first.rate) : "";
    const std::string channels = channels_differ ? "--channels " + std::to_string(first.channels) : "";
    return rate.empty() || channels.empty() ? rate + channels : rate + " " + channels;
}

void check_one_format_for_stdout(const std::vector<track_plan>& tracks) {
    for (const track_plan& track : tracks)
        if (!(track.format == tracks.front().format))
            throw cli_error(file_message(
                track.source.path, "is " + format_text(track.format) + " after " + format_text(tracks.front().format) +
                                       "; standard output holds one format (use " + one_format_options(tracks) + ")"));
}

// The tracks' formats tell how many parts the mix has (mix.wav, mix.2.wav, ...): each name is checked
// before the first write, so a long render does not fail at its end on a name it cannot take.
void check_every_part(const std::string& output, const std::vector<track_plan>& tracks, pending_outputs& outputs) {
    int parts = 1;
    outputs.check(output);
    for (std::size_t i = 1; i < tracks.size(); ++i)
        if (!(tracks[i].format == tracks[i - 1].format)) outputs.check(output_writer::numbered_path(output, ++parts));
}

// Gain tags out of bounds or not numbers, once for each file (an image's tracks share theirs).
void warn_ignored_gains(const std::vector<track_plan>& tracks, const render_options& options) {
    std::set<std::string> told;
    for (const track_plan& track : tracks)
        for (const std::string& field : track.replaygain.ignored)
            if (const std::string message = file_message(track.source.path, field + "; the field is ignored");
                told.insert(message).second)
                warn(options, message);
}

// Processors count their references; the run holds one for its whole length.
struct processor_ref {
    processor_ref() : processor(new service_impl_t<dsp_vorlend>()) { processor->add_ref(); }
    ~processor_ref() { processor->release(); }
    processor_ref(const processor_ref&) = delete;
    processor_ref& operator=(const processor_ref&) = delete;
    dsp_vorlend* processor;
};

int render(const render_options& options, pending_outputs& outputs) {
    // Warnings from the decoding threads and from FFmpeg's log come through here as well.
    struct warnings_shown {
        explicit warnings_shown(const render_options& options) {
            set_warning_handler([&options](const std::string& text) { warn(options, text); });
        }
        ~warnings_shown() { set_warning_handler(nullptr); }
    } shown(options);
    run_summary run;
    output_writer writer(options.output, options.encoding, outputs);
    const bool report_to_stdout = options.report == "-";
    // Both on standard output, the report would end the mix's stream with text, under any of its names.
    if (!options.report.empty() && !writer.to_null() && on_standard_output(options.report) &&
        on_standard_output(options.output))
        throw usage_error("--report " + options.report +
                          ": standard output already carries the mix; name a file for the report");

    const std::vector<track_source> sources = gather_sources(options, run);
    auto note_skip = [&](const std::string& message) {
        run.skipped.push_back(message);
        print_message(std::string(program) + ": skipping " + message);
    };
    for (const std::string& message : run.skipped) print_message(std::string(program) + ": skipping " + message);
    // Opus decoders play at 48 kHz whatever the source was, so an Opus mix is made at that rate.
    const std::uint32_t rate = options.rate || !writer.holds_48k_only() ? options.rate : 48000;
    const unsigned decode_threads = options.decode_threads ? options.decode_threads : default_decode_threads();
    run.tracks = check_tracks(sources, options.skip_bad ? note_skip : std::function<void(const std::string&)>(),
                              {rate, options.channels}, decode_threads);
    for (track_plan& track : run.tracks) track.gain = choose_gain(track.replaygain, options.replaygain);
    if (options.replaygain.mode != replaygain_mode::off) warn_ignored_gains(run.tracks, options);
    if (run.tracks.empty()) throw cli_error(sources.empty() ? "no input tracks" : "no input could be read");
    protect_inputs(options, sources, run.tracks, outputs);
    if (writer.to_stdout()) check_one_format_for_stdout(run.tracks);
    std::vector<audio_format> formats;
    for (const track_plan& track : run.tracks) formats.push_back(track.format);
    for (const track_plan& track : run.tracks)
        if (const std::string problem = writer.problem_with(track.format, formats); !problem.empty())
            throw cli_error(file_message(track.source.path, "is " + format_text(track.format) + ", and " + problem));
    for (const track_plan& track : run.tracks)
        if (const std::string problem = writer.bitrate_problem_with(track.format); !problem.empty())
            throw usage_error("--bitrate " + std::to_string(options.encoding.bitrate_kbps) + ": " + problem);
    int input_bits = 0;
    for (const track_plan& track : run.tracks) input_bits = std::max(input_bits, track.bits_per_sample);
    writer.follow_input_depth(input_bits);
    std::int64_t mix_frames = 0;  // at most the tracks' lengths together
    for (const track_plan& track : run.tracks)
        mix_frames = track.frames < 0 || mix_frames < 0 ? -1 : mix_frames + track.frames;
    writer.expect_frames(mix_frames);
    if (!writer.to_stdout() && !writer.to_null()) check_every_part(options.output, run.tracks, outputs);
    if (!options.report.empty() && !report_to_stdout) outputs.check(options.report);
    std::optional<transition_plotter> plotter;
    // Folders named /dev/null are discarded as the mix is by -o /dev/null: nothing is drawn or captured.
    if (!options.plot_dir.empty() && !is_null_device(options.plot_dir))
        plotter.emplace(options.plot_dir, run.tracks, outputs);
    std::optional<review_capture> review;
    std::optional<transition_plotter> review_plots;
    if (!options.review_dir.empty() && !is_null_device(options.review_dir)) {
        review.emplace(options.review_dir, run.tracks, outputs);
        review_plots.emplace((std::filesystem::path(options.review_dir) / "plots").string(), run.tracks, outputs);
    }

    processor_ref processor;  // after the settings: the look-ahead is taken at construction
    writer.open(run.tracks.front().format);
    writer.on_next_file = [&](const std::string& path, audio_format format) {
        say(options, std::string(program) + ": the audio changes to " + format_text(format) + "; continuing in " +
                         path + " (use " + one_format_options(run.tracks) + " for one file)");
    };

    render_loop loop(options.block_frames, options.skip_bad ? note_skip : std::function<void(const std::string&)>());
    loop.decode_with({decode_threads});
    loop.warn_with([&](const std::string& message) { warn(options, message); });
    transition_log transitions(!options.report.empty());
    loop.observe(transitions);
    if (plotter) loop.observe(*plotter);
    if (review) {
        loop.observe(*review_plots);
        loop.observe(*review);
    }
    transitions.on_complete = [&](const transition_entry& entry) {
        if (plotter) plotter->add_transition(entry);
        if (review) {
            review_plots->add_transition(entry);
            review->add_transition(entry);
        }
    };
    std::optional<progress_line> progress;
    if (!options.quiet && ::isatty(STDERR_FILENO)) loop.observe(progress.emplace(stderr, run.tracks.size()));

    loop.run(run.tracks, *processor.processor, writer);
    writer.finish();

    run.outputs = writer.paths();
    run.output_frames = writer.frames_written();
    run.lead_silence_dropped = processor.processor->total_lead_dropped();
    run.non_finite_replaced = loop.repaired_samples();
    run.played_frames = loop.played_frames();
    if (!options.report.empty()) {
        const std::string report = report_json(run, transitions.entries());
        if (report_to_stdout)
            std::fwrite(report.data(), 1, report.size(), stdout);
        else
            outputs.write_file(options.report, report);
    }
    const std::string review_page = review ? review->write_page(run.outputs, "plots") : "";
    outputs.commit();

    if (!writer.to_stdout())
        for (const std::string& path : run.outputs) say(options, std::string(program) + ": wrote " + path);
    say(options, std::string(program) + ": " + count_text(static_cast<std::int64_t>(run.tracks.size()), "track") +
                     ", " + count_text(static_cast<std::int64_t>(transitions.count()), "transition") + ", " +
                     clock_text(writer.seconds_written(), 1) + " of audio" +
                     (writer.to_null() ? ", written nowhere" : ""));
    if (!options.report.empty() && !report_to_stdout)
        say(options, std::string(program) + ": report in " + options.report);
    if (plotter)
        say(options, std::string(program) + ": " + count_text(static_cast<std::int64_t>(plotter->written()), "plot") +
                         " in " + options.plot_dir);
    if (review)
        say(options,
            std::string(program) + ": review page in " + review_page + " (open " + file_url(review_page) + ")");
    if (!run.skipped.empty())
        say(options, std::string(program) + ": " + count_text(static_cast<std::int64_t>(run.skipped.size()), "input") +
                         " skipped");
    return 0;
}

int run(const std::vector<std::string>& args) {
    const render_options options = parse_arguments(args);
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", program, MERIVANE_VERSION);
        return 0;
    }
    register_settings();
    if (!options.config_in.empty()) load_settings(options.config_in, options);
    for (const std::string& assignment : options.assignments) apply_setting(assignment);
    // Everything the run writes is put in place at its end, and only if all of it succeeded.
    pending_outputs outputs;
    if (!options.config_out.empty()) save_settings(options.config_out, outputs);
    // Loading the settings, changing them and storing them back in their file is an edit; any other
    // output over the settings file would lose it.
    std::error_code ignored;
    if (!options.config_in.empty() &&
        !(!options.config_out.empty() && std::filesystem::equivalent(options.config_in, options.config_out, ignored)))
        outputs.protect(options.config_in);
    if (options.print_settings) {
        outputs.commit();
        std::fputs(describe_settings().c_str(), stdout);
        return 0;
    }
    if (options.inputs.empty()) {
        if (options.config_out.empty()) throw usage_error("no input given (see --help)");
        outputs.commit();
        return 0;
    }
    if (options.output.empty())
        throw usage_error("no output given: add -o OUTPUT, or -n to render for the report alone (see --help)");
    return render(options, outputs);
}

}  // namespace

int run_render_app(const std::vector<std::string>& args) {
    try {
        return run(args);
    } catch (const usage_error& error) {
        print_message(std::string(program) + ": " + error.what());
        return 2;
    } catch (const std::exception& error) {
        print_message(std::string(program) + ": " + error.what());
        return 1;
    }
}
