// What keeps errors inside the component, and what the entry keeps for the
// rest of the component, checked in process with stand-in processors.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "component/client_entry_impl.h"
#include "component/component_services.h"
#include "module/component_state.h"
#include "player_api/component.h"
#include "player_standin/audio_blocks.h"

namespace {

// A processor whose audio path fails on demand and which counts its flushes.
class failing_processor : public dsp_impl_base_t {
public:
    // Static because the boundary template and the entry construct the processor themselves, which
    // leaves the tests no object of this type to configure. The values outlive a test, so the
    // fixture's SetUp resets them.
    static inline bool fail = false;
    static inline int flushes = 0;

    bool query_interface(service_base*&, const guid&) override { return false; }
    void flush() override { ++flushes; }
    double latency_seconds() override { return 0.0; }
    bool wants_track_end() override { return true; }
    void on_track_end(abort_callback&) override {}
    void on_playback_end(abort_callback&) override {}
    // Returning true keeps the block: a healthy pass over the one-block list leaves its count at
    // 1.
    bool on_block(audio_block&, abort_callback&) override {
        if (fail) throw std::bad_alloc();
        return true;
    }
};

// A processor that can never be allocated.
class unallocatable_processor : public failing_processor {
public:
    // The base is already built when this throws, so the new expression frees the memory and no
    // object reaches the caller.
    unallocatable_processor() { throw std::bad_alloc(); }
};

class ProcessorBoundary : public testing::Test {
protected:
    void SetUp() override {
        failing_processor::fail = false;
        failing_processor::flushes = 0;
        const float frames[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
        // The 8 floats are 4 interleaved stereo frames: 4 frames * 2 channels.
        list.append(frames, 4, 2, 44100);
    }
    owning_block_list list;
};

TEST_F(ProcessorBoundary, AFailedBatchEmptiesTheProcessorAndStaysInside) {
    service_ptr_t<dsp> processor(new service_impl_t<dsp_at_module_boundary<failing_processor>>());
    auto& v2 = static_cast<dsp_v2&>(*processor.get());
    abort_callback_dummy abort;

    // The healthy pass comes first to show that ordinary processing doesn't flush, so the count of
    // 1 below can come from the failure alone.
    v2.process(list, nullptr, 0, abort);
    EXPECT_EQ(failing_processor::flushes, 0);
    EXPECT_EQ(list.count(), 1u);

    // Stays set for both calls below, so the path without an abort callback meets the same
    // exception.
    failing_processor::fail = true;
    EXPECT_NO_THROW(v2.process(list, nullptr, flag_track_end, abort));
    EXPECT_EQ(failing_processor::flushes, 1);
    EXPECT_NO_THROW(processor->process_without_abort(list, nullptr, 0));
    // A lower bound: one flush is left from the batch above, and this call must add at least one
    // more.
    EXPECT_GE(failing_processor::flushes, 2);
}

TEST(DspEntryBoundary, AProcessorThatCannotBeAllocatedIsReportedAsNone) {
    service_impl_single_t<dsp_entry_impl_nopreset_t<unallocatable_processor>> entry("x", merivane_dsp_entry_guid);
    processor_preset_impl preset;
    // Making the preset must work even though the processor's constructor throws; creation below
    // needs it as input.
    ASSERT_TRUE(entry.default_preset(preset));
    dsp* out = nullptr;
    EXPECT_FALSE(entry.create_processor(out, preset));
    EXPECT_EQ(out, nullptr);
}

TEST(DspEntryBoundary, ANewProcessorHoldsTheOneReferenceOfOut) {
    service_impl_single_t<dsp_entry_impl_nopreset_t<failing_processor>> entry("x", merivane_dsp_entry_guid);
    processor_preset_impl preset;
    entry.default_preset(preset);
    service_ptr_t<dsp> first;
    ASSERT_TRUE(entry.create_processor(first.slot(), preset));
    // add_ref returns the new count, so 2 means exactly one reference existed before; an extra one
    // left by creation would give 3. The release below restores 1, which the smart pointer drops
    // at the end of the test.
    EXPECT_EQ(first->add_ref(), 2);
    EXPECT_EQ(first->release(), 1);
}

// A host that offers no services.
class empty_host final : public host_api {
public:
    service_class_ref find_service_class(const guid&) override { return nullptr; }
    std::size_t service_count(service_class_ref) override { return 0; }
    bool create_service(service_base*&, service_class_ref, std::size_t) override { return false; }
    bool is_main_thread() override { return true; }
};

TEST(ComponentState, TheEntryKeepsWhatTheHostHandsIt) {
    empty_host host;
    // Its address alone matters, as a value the component must hand back unchanged.
    int instance_marker = 0;
    client_entry* entry = foobar2000_get_interface(&host, &instance_marker);
    ASSERT_EQ(entry, &component_client_entry());
    EXPECT_EQ(component_host_api(), &host);
    EXPECT_EQ(component_module_instance(), &instance_marker);

    // The state is process-wide, so this holds if nothing earlier in the process left the flag
    // set.
    EXPECT_FALSE(component_services_ready());
    entry->set_services_ready(true);
    EXPECT_TRUE(component_services_ready());

    EXPECT_STREQ(component_file_name(), "");
    entry->set_module_path("/opt/player/components/foo_dsp_merivane.so", "foo_dsp_merivane.so");
    EXPECT_STREQ(component_module_path(), "/opt/player/components/foo_dsp_merivane.so");
    EXPECT_STREQ(component_file_name(), "foo_dsp_merivane.so");
    // Null paths are accepted and read back as an empty string, not as a null pointer.
    entry->set_module_path(nullptr, nullptr);
    EXPECT_STREQ(component_file_name(), "");

    entry->set_services_ready(false);
    // Host and marker are locals of this test, so the stored pointers must be cleared before they
    // go out of scope.
    foobar2000_get_interface(nullptr, nullptr);
}

// A linker takes an object file from a static library when something refers to its symbols, so a
// self-registering factory that nothing names could silently vanish.
TEST(ComponentState, LinkingTheStaticLibraryKeepsEveryRegistration) {
    std::vector<guid> classes;
    for (service_factory_base* f = foobar2000_get_interface(nullptr, nullptr)->first_factory(); f; f = f->next())
        classes.push_back(f->class_guid());
    // Vector equality compares order and length too, so a missing, duplicate or reordered
    // registration fails.
    EXPECT_EQ(classes, (std::vector<guid>{mainmenu_commands_class, mainmenu_group_class, preferences_page_class,
                                          dsp_entry_class, play_callback_static_class, componentversion_class}));
}

}  // namespace
