// The component loaded as the player loads it: only the export and the host
// interface are used, the player's own objects serve as the host's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "player_api/componentversion.h"
#include "player_api/dsp_entry.h"
#include "player_api/play_callback.h"
#include "player_api/track_info_impl.h"
#include "player_api/ui_services.h"
#include "player_standin/audio_blocks.h"
#include "player_standin/config_streams.h"
#include "player_standin/track.h"
#include "tests/component/settings_blob.h"
#include "tests/menu/test_host.h"
#include "tests/win32_host/loaded_component.h"

namespace {

// The DSP entry's own id, which a preset must carry as its owner to be accepted.
constexpr guid entry_guid{0x03529a6f, 0x4b29, 0x4485, {0xa7, 0x0c, 0x72, 0xe1, 0x5e, 0x97, 0xad, 0x15}};
// Serves both as a class that no service answers for and as the owner of a foreign preset.
constexpr guid unknown_class{0xdeadbeef, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};

loaded_component& module() { return loaded_component::get(); }
client_entry& entry() { return module().entry(); }
std::vector<service_factory_base*> factories() { return module().factories(); }
std::vector<std::uint8_t> saved_settings() { return module().saved_settings(); }
void load_settings(const std::vector<std::uint8_t>& bytes) { module().load_settings(bytes); }

// The service of the first record of class `cls`; a module without one fails the test.
template <typename T>
T& service_of(const guid& cls) {
    // The cast behind this is unchecked: T must be a type the object found under `cls` really has.
    T* service = module().service<T>(cls);
    if (!service) throw std::runtime_error("no service of the class");
    return *service;
}

// Starts a test from the first-start values and puts back whatever the settings held before.
class settings_restorer {
public:
    // The member is initialised before the body runs, so the old settings are saved before the
    // first-start values replace them.
    settings_restorer() : saved_(saved_settings()) { load_settings(blob::full_blob(blob::first_start_values())); }
    // Runs on an early return from a failed ASSERT too, so the tests that follow find the settings
    // as they were.
    ~settings_restorer() { load_settings(saved_); }

private:
    std::vector<std::uint8_t> saved_;
};

TEST(Entry, AnswersThroughTheOneExport) {
    loaded_component& module = loaded_component::get();
    // A repeated call hands out the same entry, even with a null host.
    EXPECT_EQ(module.get_interface()(nullptr, module.handle()), &module.entry()) << "one static client entry";
    test_host_api host;
    module.get_interface()(&host, module.handle());
    EXPECT_EQ(entry().api_version(), 72u);
    EXPECT_FALSE(entry().is_debug_build());
    // Neither of these names may be visible from outside the module.
    EXPECT_EQ(module.find_export("DllMain"), nullptr);
    EXPECT_EQ(module.find_export("register_settings"), nullptr);
}

TEST(Entry, FactoryListLeadsThroughSixRecordsNewestFirst) {
    std::vector<guid> classes;
    for (service_factory_base* f : factories()) classes.push_back(f->class_guid());
    // Comparing whole lists checks order and number together: an extra, missing or moved record
    // fails. A list that loops fails here as well, since the walk stops at 64 records.
    EXPECT_EQ(classes, (std::vector<guid>{mainmenu_commands_class, mainmenu_group_class, preferences_page_class,
                                          dsp_entry_class, play_callback_static_class, componentversion_class}));
}

// Every class a host might ask a service for.
const std::vector<guid> all_classes{componentversion_class,
                                    play_callback_static_class,
                                    dsp_entry_class,
                                    preferences_page_class,
                                    mainmenu_group_class,
                                    mainmenu_group_popup_class,
                                    mainmenu_commands_class,
                                    dsp_class,
                                    dsp_v2_class,
                                    unknown_class,
                                    null_guid};

// One factory record and what its object must say yes to; every class of `all_classes` not in
// `answers` must be refused.
struct service_case {
    guid record_class;
    std::vector<guid> answers;  ///< the classes the service answers for
};

// The menu group is the one service with two answers, its base class and the popup class. Over six
// records and eleven classes that makes 66 questions, of which 7 are answered yes.
const std::vector<service_case> service_cases{
    {componentversion_class, {componentversion_class}},
    {play_callback_static_class, {play_callback_static_class}},
    {dsp_entry_class, {dsp_entry_class}},
    {preferences_page_class, {preferences_page_class}},
    {mainmenu_group_class, {mainmenu_group_class, mainmenu_group_popup_class}},
    {mainmenu_commands_class, {mainmenu_commands_class}},
};

TEST(StaticServices, AnswerExactlyForTheirClasses) {
    for (const service_case& c : service_cases) {
        service_base& object = service_of<service_base>(c.record_class);
        for (const guid& cls : all_classes) {
            const bool expected = std::find(c.answers.begin(), c.answers.end(), cls) != c.answers.end();
            // `out` starts with another object, not null, so that a refusal that clears or
            // overwrites it shows up.
            service_base* out = &service_of<service_base>(dsp_entry_class);  // some other service held
            // When the DSP entry itself is asked, the version record stands in; otherwise `out`
            // would already hold the expected answer and prove nothing.
            if (&object == out) out = &service_of<service_base>(componentversion_class);
            service_base* before = out;
            EXPECT_EQ(object.query_interface(out, cls), expected) << cls.data1 << " asked of " << c.record_class.data1;
            EXPECT_EQ(out, expected ? &object : before);
        }
    }
}

TEST(StaticServices, GetInstanceReplacesTheHeldReference) {
    for (service_factory_base* f : factories()) {
        // The held object must differ from the one the record gives. The front record is the menu
        // commands, so it starts from the version record and the others start from the menu
        // commands.
        service_base* out =
            &service_of<service_base>(f == factories().front() ? componentversion_class : mainmenu_commands_class);
        f->get_instance(out);
        service_base* again = nullptr;
        // A second request starting from null must lead to the same object as the one that
        // replaced a held pointer.
        f->get_instance(again);
        EXPECT_NE(out, nullptr);
        EXPECT_EQ(out, again) << "one static object per record";
    }
}

TEST(StaticServices, CountNothingAndLiveOn) {
    for (service_factory_base* f : factories()) {
        service_base* out = nullptr;
        f->get_instance(out);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out->add_ref(), 1);
        // Two more releases than add_refs: an object that really counted would be destroyed here,
        // while a static one keeps answering 1 and still works below.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out->release(), 1);
        service_base* again = nullptr;
        EXPECT_TRUE(out->query_interface(again, f->class_guid()));
        EXPECT_EQ(again, out);
    }
}

TEST(VersionRecord, ReportsNameVersionAndAbout) {
    auto& record = service_of<componentversion>(componentversion_class);
    recording_text name, version, about;
    record.component_name(name);
    record.version_text(version);
    record.about_text(about);
    EXPECT_EQ(name.text, "Merivane");
    EXPECT_EQ(version.text, MERIVANE_VERSION) << "the project's version";
    // An ASSERT, because back() on an empty string is undefined.
    ASSERT_FALSE(about.text.empty());
    EXPECT_EQ(about.text.back(), '\n');
    const std::size_t first_end = about.text.find('\n');
    EXPECT_EQ(about.text.substr(0, first_end), "Advanced crossfading plugin");
    // What follows the first line break. One break in it, together with the text ending in one,
    // means exactly one more line.
    const std::string credit = about.text.substr(first_end + 1);
    EXPECT_EQ(std::count(credit.begin(), credit.end(), '\n'), 1) << "two lines in all";
    EXPECT_NE(credit.find("the Merivane contributors"), std::string::npos);
}

TEST(VersionRecord, FileNameIsTheOneTheHostGave) {
    auto& record = service_of<componentversion>(componentversion_class);
    recording_text before;
    record.file_name(before);
    EXPECT_EQ(before.text, "") << "nothing set yet";
    // An empty name is still written, once, so the host's text object does get an answer.
    EXPECT_EQ(before.writes, 1);

    // The first argument is the full path, the second the bare file name; the record must report
    // the second.
    entry().set_module_path("C:\\Player\\components\\foo_dsp_merivane.dll", "foo_dsp_merivane.dll");
    recording_text after;
    record.file_name(after);
    EXPECT_EQ(after.text, "foo_dsp_merivane.dll");

    // The path lives in the module, which all tests share. Clearing it keeps the \"nothing set
    // yet\" check above true when the tests are repeated in one process.
    entry().set_module_path("", "");
}

TEST(UiServices, IdentifyThemselvesAsMerivane) {
    auto& page = service_of<preferences_page>(preferences_page_class);
    EXPECT_STREQ(page.page_name(), "Merivane");
    EXPECT_EQ(page.page_guid(), (guid{0xdd02539e, 0x0152, 0x4d37, {0xb0, 0xd0, 0x42, 0x32, 0x4f, 0x3e, 0xbf, 0x15}}));

    // Looked up by the record's class, which is the plain group, but used as a popup; the same
    // object answers for both classes.
    auto& group = service_of<mainmenu_group_popup>(mainmenu_group_class);
    // Used twice below: the group must report it as its own id and the commands must name it as
    // their parent.
    const guid group_id{0xd7fe08cd, 0x5b0b, 0x4154, {0x8f, 0x2a, 0x9a, 0xa6, 0x36, 0x19, 0xa4, 0xbb}};
    recording_text title;
    group.display_text(title);
    EXPECT_EQ(title.text, "Merivane");
    EXPECT_EQ(group.group_guid(), group_id);

    auto& commands = service_of<mainmenu_commands>(mainmenu_commands_class);
    EXPECT_EQ(commands.command_count(), 6u);
    EXPECT_EQ(commands.parent_group_guid(), group_id) << "the commands sit in the group";
}

TEST(DspEntry, DescribesItself) {
    auto& dsp_service = service_of<dsp_entry>(dsp_entry_class);
    recording_text name;
    dsp_service.display_name(name);
    EXPECT_EQ(name.text, "Merivane");
    EXPECT_EQ(dsp_service.entry_guid(), entry_guid);
    EXPECT_FALSE(dsp_service.config_popup_available());

    processor_preset_impl preset;
    // The preset gets a foreign owner and two bytes first, so the checks below can tell that the
    // refused popup left both alone.
    preset.set_owner(unknown_class);
    const std::uint8_t data[2] = {7, 8};
    preset.set_data(data, 2);
    EXPECT_FALSE(dsp_service.run_config_popup(preset, nullptr));
    EXPECT_EQ(preset.owner(), unknown_class);
    EXPECT_EQ(preset.data_size(), 2u);
}

TEST(DspEntry, DefaultPresetIsOwnedByTheEntryAndEmpty) {
    auto& dsp_service = service_of<dsp_entry>(dsp_entry_class);
    processor_preset_impl preset;
    // Filled with a foreign owner and three bytes, so the test shows that default_preset replaces
    // the owner and drops old data, which an empty preset would not show.
    preset.set_owner(unknown_class);
    const std::uint8_t data[3] = {1, 2, 3};
    preset.set_data(data, 3);
    EXPECT_TRUE(dsp_service.default_preset(preset));
    EXPECT_EQ(preset.owner(), entry_guid);
    EXPECT_EQ(preset.data_size(), 0u);
}

TEST(DspEntry, RefusesPresetsOfOthersAndPresetsWithData) {
    auto& dsp_service = service_of<dsp_entry>(dsp_entry_class);
    processor_preset_impl own;
    dsp_service.default_preset(own);
    // A raw pointer, so that the test itself counts the one reference create_processor gives.
    dsp* held = nullptr;
    ASSERT_TRUE(dsp_service.create_processor(held, own));

    const std::uint8_t one_byte = 0;
    struct refused {
        const char* name;
        guid owner;
        std::size_t bytes;
    };
    // Each case breaks one condition: the first two have the wrong owner without data, the third
    // the right owner with a byte too many.
    for (const refused& r : {refused{"foreign owner", unknown_class, 0}, refused{"no owner", null_guid, 0},
                             refused{"own owner with one byte", entry_guid, 1}}) {
        processor_preset_impl preset;
        preset.set_owner(r.owner);
        preset.set_data(&one_byte, r.bytes);
        // A copy of the held pointer that takes no reference of its own. A refusal must neither
        // replace it nor release what it points to.
        dsp* out = held;
        EXPECT_FALSE(dsp_service.create_processor(out, preset)) << r.name;
        EXPECT_EQ(out, held) << r.name << ": out left as it was";
    }
    // One reference plus this one makes 2; a refusal that had released or added one would give
    // another number. The two releases below then bring it to 0.
    EXPECT_EQ(held->add_ref(), 2) << "the held processor kept its one reference";
    EXPECT_EQ(held->release(), 1);
    EXPECT_EQ(held->release(), 0);
}

service_ptr_t<dsp> new_processor() { return module().new_processor(); }

TEST(Processor, CountsReferencesAndAnswersForTheDspClasses) {
    service_ptr_t<dsp> processor = new_processor();
    // Raw calls on the pointer bypass the smart pointer, so add_ref and release have to balance:
    // the count must be back at 1 when `processor` goes out of scope.
    dsp* p = processor.get();
    EXPECT_EQ(p->add_ref(), 2);
    EXPECT_EQ(p->release(), 1);
    for (const guid& cls : all_classes) {
        const bool expected = cls == dsp_class || cls == dsp_v2_class;
        service_base* out = nullptr;
        EXPECT_EQ(p->query_interface(out, cls), expected) << cls.data1;
        if (!expected) continue;
        EXPECT_EQ(out, static_cast<service_base*>(p));
        // A yes adds a reference that the raw `out` does not give back by itself, so it is
        // released here before the next class is asked.
        EXPECT_EQ(p->release(), 1) << "query_interface took one reference";
    }
}

// Two tracks of stereo audio, 44.1 kHz, without silence anywhere.
constexpr std::uint32_t rate = 44100;
// Samples are interleaved, so a frame is two floats, and indexes and sizes counted in floats are
// frames times this.
constexpr std::uint32_t channels = 2;

std::vector<float> track_samples(std::uint32_t frames, float pitch) {
    std::vector<float> samples(std::size_t{frames} * channels);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(pitch * static_cast<float>(i / channels)) + (i % 2 ? 0.25f : -0.25f);
    return samples;
}

// Plays tracks through processors batch by batch and gathers what comes out.
class player_run {
public:
    // Only a reference is kept, so the processor must outlive each call to play.
    explicit player_run(dsp_v2& processor) : processor_(processor) {}

    /// Hands `samples` over in batches of varying block sizes; the last batch carries `last_flags`.
    void play(const std::vector<float>& samples, std::uint32_t last_flags, bool without_abort = false) {
        // Up to two blocks make a batch and `turn` runs on across batches: the first holds 1024
        // and 4410 frames, the second 17 and 3000, the third 588 and 1024. Each call to play
        // starts again at 1024.
        static constexpr std::uint32_t block_sizes[] = {1024, 4410, 17, 3000, 588};
        const std::size_t frames = samples.size() / channels;
        std::size_t at = 0, turn = 0;
        while (at < frames) {
            owning_block_list list;
            for (int blocks = 0; blocks < 2 && at < frames; ++blocks, ++turn) {
                // The final block is cut to what is left, so the frames handed over add up to
                // exactly the track.
                const std::size_t n = std::min<std::size_t>(block_sizes[turn % 5], frames - at);
                list.append(samples.data() + at * channels, static_cast<std::uint32_t>(n), channels, rate);
                at += n;
            }
            // Only the batch that reaches the end carries the flags. Empty `samples` make no batch
            // at all, so their flags would never be delivered.
            const std::uint32_t flags = at == frames ? last_flags : 0;
            if (without_abort)
                processor_.process_without_abort(list, &track_, flags);
            else
                processor_.process(list, &track_, flags, abort_);
            // The processor changes the list in place; what it leaves there is its output for this
            // batch.
            collect(list);
        }
    }

    /// Everything given back so far, in order.
    const std::vector<float>& output() const { return output_; }

private:
    // The ASSERT leaves only this function, so after a wrong channel count the run goes on without
    // that block and those behind it in the list.
    void collect(owning_block_list& list) {
        for (std::size_t i = 0; i < list.count(); ++i) {
            const owning_audio_block& block = list.at(i);
            EXPECT_EQ(block.rate(), rate);
            ASSERT_EQ(block.channel_count(), channels);
            output_.insert(output_.end(), block.data(), block.data() + std::size_t{block.frame_count()} * channels);
        }
    }

    dsp_v2& processor_;
    player_track track_;
    abort_callback_dummy abort_;
    std::vector<float> output_;
};

bool is_prefix(const std::vector<float>& part, const std::vector<float>& whole) {
    // The size check comes first because std::equal reads as many values from `whole` as `part`
    // has.
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(Processor, PoweredOffItIsAPlainDelayThatGivesBackEveryFrame) {
    settings_restorer restore;
    // At 44.1 kHz a buffer of 200 ms is 8820 frames, far less than the 66150 of the first track,
    // so output must appear before that track ends.
    load_settings(blob::builder().setting("enabled", 0).setting("buffer_ms", 200).bytes());
    service_ptr_t<dsp> processor = new_processor();
    player_run run(as_dsp_v2(processor));

    const std::vector<float> a = track_samples(66150, 0.031f), b = track_samples(44100, 0.017f);
    std::vector<float> both = a;
    both.insert(both.end(), b.begin(), b.end());

    // The end of a track does not empty the delay: its last frames come out only when more audio
    // follows or playback ends.
    run.play(a, flag_track_end);
    EXPECT_TRUE(is_prefix(run.output(), both)) << "the first track, delayed and in order";
    EXPECT_LT(run.output().size(), a.size()) << "some audio is held back";
    // The end of playback must flush what is held, here through the call without an abort
    // callback. In all 110250 frames have gone in and must have come out.
    run.play(b, flag_playback_end, true);
    EXPECT_EQ(run.output().size(), both.size());
    // An exact comparison of floats: even a rounding error from a gain or a mix would fail it.
    EXPECT_TRUE(run.output() == both) << "every frame once, in order, unchanged";
}

TEST(Processor, TwoProcessorsAreIndependent) {
    settings_restorer restore;
    load_settings(blob::builder().setting("enabled", 0).setting("buffer_ms", 100).bytes());
    service_ptr_t<dsp> first = new_processor();
    service_ptr_t<dsp> second = new_processor();
    ASSERT_NE(first.get(), second.get());
    player_run run_first(as_dsp_v2(first)), run_second(as_dsp_v2(second));

    const std::vector<float> a = track_samples(30000, 0.02f), b = track_samples(20000, 0.05f);
    run_first.play(a, 0);
    run_second.play(b, 0);
    // Released by hand to see the count reach 0 while the second processor is in use. `run_first`
    // refers to a destroyed object from here on and must not play again.
    EXPECT_EQ(first->release(), 0) << "the last reference destroys the first processor";
    // Without this the smart pointer would release the destroyed processor once more at the end of
    // the test.
    first.slot() = nullptr;

    run_second.play(b, flag_playback_end);
    // The second run got `b` twice, the second time with the end of playback, so it must give back
    // 40000 frames: `b` followed by `b`.
    std::vector<float> expected = b;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_TRUE(run_second.output() == expected) << "the second one saw only its own audio";
}

TEST(PlayListener, SubscribesToSeeksAndChangesNothing) {
    settings_restorer restore;
    // The listener is called directly, also for events outside its subscription; none of them may
    // disturb the settings.
    auto& listener = static_cast<play_callback_static&>(service_of<service_base>(play_callback_static_class));
    EXPECT_EQ(listener.subscription_flags(), 8u);
    const auto before = saved_settings();
    player_track track;
    track_info_impl info;
    listener.on_playback_starting(0, false);
    listener.on_playback_new_track(&track);
    listener.on_playback_seek(12.5);
    listener.on_playback_pause(true);
    listener.on_playback_edited(&track);
    listener.on_playback_dynamic_info(info);
    listener.on_playback_dynamic_info_track(info);
    listener.on_playback_time(13.0);
    listener.on_volume_change(-6.0f);
    listener.on_playback_stop(0);
    EXPECT_EQ(saved_settings(), before);
    // Any reference the listener took on the track must have been given back, or the count would
    // not be 0.
    EXPECT_EQ(track.references(), 0);
}

TEST(SettingsBlob, SaveWritesEveryRecordNewestFirst) {
    settings_restorer restore;
    const auto bytes = saved_settings();
    // 7 times 21 is 147 and 11 times 24 is 264, together 411.
    EXPECT_EQ(bytes.size(), 411u) << "7 switches of 1 byte and 11 numbers of 4, each behind a head of 20";
    EXPECT_EQ(blob::parse_saved(bytes), blob::first_start_values());
}

TEST(SettingsBlob, RoundTripsEveryValue) {
    settings_restorer restore;
    const blob::values changed = blob::changed_values();
    load_settings(blob::full_blob(changed));
    EXPECT_EQ(module().setting_values(), changed);
    // The values alone could match while the layout differs. Comparing bytes also ties the
    // module's writer to the test's own encoder, record order included.
    EXPECT_EQ(saved_settings(), blob::full_blob(changed));
}

class BlobOfAnotherVersion : public testing::TestWithParam<blob::version_case> {};

TEST_P(BlobOfAnotherVersion, LoadsTheRecordsItHoldsAndLeavesTheRest) {
    settings_restorer restore;
    // Sets every value to a known one first, so a setting that the case's blob lacks can be seen
    // to keep its earlier value.
    load_settings(blob::full_blob(GetParam().before));
    load_settings(GetParam().bytes);
    EXPECT_EQ(module().setting_values(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlobOfAnotherVersion, testing::ValuesIn(blob::version_cases()),
                         [](const testing::TestParamInfo<blob::version_case>& info) {
                             // GoogleTest needs a unique name of letters, digits and underscores
                             // for each case.
                             return blob::test_name(info.param);
                         });

// A component that knew only the first settings, given what this one saves, passes over each
// newer record by its size and loads every other.
TEST(SettingsBlob, AnOlderLoaderSkipsTheNewerRecords) {
    settings_restorer restore;
    load_settings(blob::full_blob(blob::changed_values()));
    const std::vector<std::uint8_t> saved = saved_settings();
    // load_known plays the older loader with only `known` settings. Those must come out with the
    // changed values, the others with the first-start ones.
    for (std::size_t known : blob::older_setting_counts) {
        SCOPED_TRACE(known);
        // It has no newer settings: their values stay where its walk started, at first start.
        EXPECT_EQ(blob::load_known(saved, known, blob::first_start_values()),
                  blob::with_newer_settings(blob::changed_values(), known, blob::first_start_values()));
    }
}

class DamagedBlobThroughTheEntry : public testing::TestWithParam<blob::damaged_case> {};

// No error leaves the entry, whatever the stream holds; what preceded the damage is kept.
TEST_P(DamagedBlobThroughTheEntry, KeepsWhatPrecedesTheDamage) {
    // The expected values build on this: records the damage cuts off must still show the
    // first-start values.
    settings_restorer restore;
    // An exception that escaped from the module here would fail the case before the values are
    // compared.
    load_settings(GetParam().bytes);
    EXPECT_EQ(module().setting_values(), blob::expected_after(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedBlobThroughTheEntry, testing::ValuesIn(blob::damaged_cases()),
                         [](const testing::TestParamInfo<blob::damaged_case>& info) {
                             return blob::test_name(info.param);
                         });

}  // namespace
