/*
 * Turns one host batch into handler calls: usable blocks go to on_block in list order, then the
 * end flags select at most one end handler. The loop shares cursor_ with insert_output_block, so
 * handlers can add blocks during the walk without these being processed again.
 */
#include "player_api/dsp.h"

#include "player_api/abort_event.h"
#include "player_api/exceptions.h"

namespace {

// Restores the driver's per-call members when `process` leaves, also by an exception.
template <typename T>
class restore_on_exit {
public:
    explicit restore_on_exit(T& slot) : slot_(slot), saved_(slot) {}
    ~restore_on_exit() { slot_ = saved_; }
    restore_on_exit(const restore_on_exit&) = delete;
    restore_on_exit& operator=(const restore_on_exit&) = delete;

private:
    T& slot_;
    T saved_;
};

}  // namespace

void dsp_impl_base_t::process_without_abort(block_list& list, track_handle* track, std::uint32_t flags) {
    abort_event never_raised;
    process(list, track, flags, never_raised);
}

void dsp_impl_base_t::process(block_list& list, track_handle* track, std::uint32_t flags, abort_callback& abort) {
    restore_on_exit keep_list(list_);
    restore_on_exit keep_track(track_);
    restore_on_exit keep_cursor(cursor_);
    list_ = &list;
    track_ = track;
    cursor_ = 0;

    while (cursor_ < list.count()) {
        audio_block& block = *list.item(cursor_);
        const bool usable = block.channel_count() != 0 && block.rate() != 0 && block.frame_count() != 0;
        // An insertion from on_block moves both the current block and cursor_ up by one, say from
        // 2 to 3, so the removal or increment still applies to the block just handled.
        if (!usable || !on_block(block, abort)) {
            list.remove_at(cursor_);
        } else {
            ++cursor_;
        }
    }

    // Playback end takes precedence: flags of 3 call only on_playback_end.
    if (flags & flag_playback_end) {
        on_playback_end(abort);
    } else if (flags & flag_track_end) {
        if (wants_track_end()) on_track_end(abort);
    }
}

audio_block& dsp_impl_base_t::insert_output_block(std::size_t size_hint) {
    // list_ is null outside process, so there is nothing to insert into.
    if (!list_) throw exception_bug_check();
    audio_block* block = list_->insert_new(cursor_, size_hint);
    ++cursor_;
    return *block;
}
