/*
 * Pulls audio from a source callback and gives it out at another rate, channel count or both.
 * Without a rate change, blocks go straight through the channel matrix. With one, fill_input loads
 * a block, mixed down if needed, and read_resampled feeds it to soxr and mixes up what comes out.
 * Unconsumed input, the end flags and the frame totals carry over between calls, so an object
 * serves one track, read from start to end.
 */
#include "cli/input/format_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Source frames read at once: large enough that the resampler's per-call cost vanishes.
constexpr std::int64_t chunk_frames = 8192;

}  // namespace

format_converter::format_converter(audio_format from, audio_format to)
    : from_(from), to_(to), resampled_channels_(std::min(from.channels, to.channels)) {
    // The matrix exists only when the channel counts differ. The route without a resampler always
    // applies it, so formats of equal rate must differ in channels.
    if (from.channels != to.channels) matrix_.emplace(from.channels, to.channels);
    if (from.rate != to.rate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // One thread: the decode threads already keep the cores busy.
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        resampler_ = soxr_create(from.rate, to.rate, resampled_channels_, &error, &io, &quality, &runtime);
        if (error) throw std::runtime_error(std::string("the resampler cannot start: ") + error);
    }
}

format_converter::~format_converter() {
    if (resampler_) soxr_delete(resampler_);
}

// Adding half the divisor before dividing rounds to nearest: 1000 frames from 44100 to 48000 Hz
// are 1088.4, giving 1088. A negative, unknown length is returned as it is.
std::int64_t format_converter::converted_frames(std::int64_t frames, std::uint32_t from_rate, std::uint32_t to_rate) {
    if (frames < 0 || from_rate == to_rate) return frames;
    // Whole numbers throughout: frames × rate stays far inside 64 bits for any track a file can hold.
    const auto product = static_cast<unsigned __int128>(frames) * to_rate * 2 + from_rate;
    return static_cast<std::int64_t>(product / (std::uint64_t{from_rate} * 2));
}

std::int64_t format_converter::read(const source& input, float* out, std::int64_t frames) {
    return resampler_ ? read_resampled(input, out, frames) : read_mixed(input, out, frames);
}

std::int64_t format_converter::read_mixed(const source& input, float* out, std::int64_t frames) {
    std::int64_t given = 0;
    while (given < frames && !input_ended_) {
        const std::int64_t want = std::min(frames - given, chunk_frames);
        const std::size_t samples = static_cast<std::size_t>(want) * from_.channels;
        if (read_buffer_.size() < samples) read_buffer_.resize(samples);
        const std::int64_t got = input(read_buffer_.data(), want);
        // Only a read of 0 ends the track; a short block just makes the loop ask again.
        if (got == 0) input_ended_ = true;
        matrix_->apply(read_buffer_.data(), static_cast<std::size_t>(got), out + given * to_.channels);
        given += got;
    }
    return given;
}

// Call this only when nothing is pending: it overwrites the buffers that pending_ points into. At
// the end of the source it leaves pending_frames_ at 0, and frames_in_ is then the final count
// from which the track's exact length is computed.
void format_converter::fill_input(const source& input) {
    const std::size_t samples = static_cast<std::size_t>(chunk_frames) * from_.channels;
    if (read_buffer_.size() < samples) read_buffer_.resize(samples);
    const std::int64_t got = input(read_buffer_.data(), chunk_frames);
    if (got == 0) {
        input_ended_ = true;
        return;
    }
    frames_in_ += got;
    pending_ = read_buffer_.data();
    // Mixing up is left for after the resampler, and with equal counts the resampler reads the
    // source's buffer directly.
    if (from_.channels > to_.channels) {
        if (mixed_buffer_.size() < static_cast<std::size_t>(got) * to_.channels)
            mixed_buffer_.resize(static_cast<std::size_t>(chunk_frames) * to_.channels);
        matrix_->apply(read_buffer_.data(), static_cast<std::size_t>(got), mixed_buffer_.data());
        pending_ = mixed_buffer_.data();
    }
    pending_frames_ = static_cast<std::size_t>(got);
}

std::int64_t format_converter::read_resampled(const source& input, float* out, std::int64_t frames) {
    const bool upmix = to_.channels > from_.channels;
    std::int64_t given = 0;
    while (given < frames && !flushed_) {
        if (pending_frames_ == 0 && !input_ended_) fill_input(input);
        std::int64_t room = frames - given;
        if (input_ended_) {
            // The tail ends the track at its exact converted length: nothing beyond it, silence for what the
            // filter gives short of it.
            room = std::min(room, converted_frames(frames_in_, from_.rate, to_.rate) - frames_out_ - given);
            // If 1000 source frames convert to 1088 and earlier calls gave 1000, this call may
            // give 88 in all. At 0 the track is complete, and flushed_ makes later calls return 0
            // without touching the resampler.
            if (room <= 0) {
                flushed_ = true;
                break;
            }
        }
        // Upmixed output passes through a buffer of the resampler's own channel count first.
        float* target = out + given * to_.channels;
        if (upmix) {
            // The cap bounds the intermediate buffer; a larger request is met by further passes of
            // the loop.
            room = std::min(room, chunk_frames);
            const std::size_t samples = static_cast<std::size_t>(room) * resampled_channels_;
            if (output_buffer_.size() < samples) output_buffer_.resize(samples);
            target = output_buffer_.data();
        }
        std::size_t taken = 0, made = 0;
        // A null input tells the resampler that the track ended, and it gives out its tail.
        const soxr_error_t error =
            soxr_process(resampler_, input_ended_ ? nullptr : pending_, input_ended_ ? 0 : pending_frames_, &taken,
                         target, static_cast<std::size_t>(room), &made);
        if (error) throw std::runtime_error(std::string("resampling failed: ") + error);
        // The resampler has nothing more to give but the track is still short of its length, so
        // all the remaining room becomes silence and the loop can finish.
        if (input_ended_ && made == 0) {
            made = static_cast<std::size_t>(room);
            std::memset(target, 0, made * resampled_channels_ * sizeof(float));
        }
        if (!input_ended_) {
            // The resampler may take only part of the block; the rest waits for the next pass or
            // the next call. The pointer moves in samples of the mixed-down layout, not the
            // source's.
            pending_ += taken * resampled_channels_;
            pending_frames_ -= taken;
        }
        if (upmix) matrix_->apply(target, made, out + given * to_.channels);
        given += static_cast<std::int64_t>(made);
    }
    // Updated once per call, which is why the limit above subtracts both frames_out_ and given.
    frames_out_ += given;
    return given;
}
