#!/usr/bin/env python3
"""Writes the seed corpus of fuzz-stream: short scripted sessions in the stream encoding
described at the top of stream_harness.cpp. Run again after changing the encoding."""
import os
import struct
import sys

RATES = [44100, 48000, 96000, 192000, 22050, 8000, 768000, 88200, 11025, 1, 49, 50, 51, 1000, 384000, 176400]
SETTINGS = ["enabled", "mode", "tag_override", "buffer_ms", "threshold", "empty_buffer", "no_overlap_seamless",
            "cd_align", "crossfade_ms", "fadeout_curve", "fadeout_ms", "fadeout_param", "fadein_curve", "fadein_ms",
            "fadein_param", "only_full_tail", "album_gapless", "seamless_test"]
SILENCE, TONE, NOISE, DC, NAN, INF, HUGE, SUBNORMAL, SPRINKLED, DECAY, ONE_CHANNEL, IMPULSE, FAINT = range(13)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def rate(hz):
    return bytes([RATES.index(hz)]) if hz in RATES else b"\xf0" + u32(hz - 1)


def frames(n):
    return b"\xe0" + u32(n)


def value(v):
    return b"\xf0" + u32(v)


def setting(name, v):
    return bytes([9, SETTINGS.index(name)]) + value(v)


def track(kind=0, text=b"", keyword=0, number=0):
    if kind == 3:
        return bytes([3, len(text)]) + text
    if kind in (4, 5):
        return bytes([kind, keyword | 16]) + value(number)
    return bytes([kind])


def blocks(parts, fmt=None, flags=0, end_track=b""):
    """parts: list of up to 4 (frames, kind, param); fmt: (rate, channels) for a new format."""
    head = (len(parts) - 1) | (flags << 2) | (0x80 if fmt else 0)
    out = bytes([0, head])
    if fmt:
        out += rate(fmt[0]) + bytes([fmt[1] - 1])
    for n, kind, param in parts:
        out += frames(n) + bytes([kind, param])
    if flags & 1:
        out += end_track
    return out


def run(n_blocks, size, kind, param, fmt=None):
    out = blocks([(size, kind, param)], fmt=fmt)
    for _ in range(n_blocks - 1):
        out += blocks([(size, kind, param)])
    return out


TRACK_END, PLAYBACK_END, FLUSH, NEW = bytes([6]), bytes([7]), bytes([8]), bytes([11])


def short_buffer(ms=1000):
    return setting("buffer_ms", ms) + NEW


seeds = {
    "two_tracks_default": short_buffer() + run(20, 4096, TONE, 1, (44100, 2)) + run(5, 4096, DECAY, 1)
    + TRACK_END + track(0) + run(20, 4096, TONE, 3) + PLAYBACK_END,
    "overlap_with_fade": short_buffer() + setting("no_overlap_seamless", 0) + setting("cd_align", 0)
    + run(25, 2048, TONE, 0, (48000, 2)) + run(10, 2048, DECAY, 0) + TRACK_END + track(2)
    + run(3, 1024, SILENCE, 0) + run(25, 2048, TONE, 1) + TRACK_END + track(0) + run(10, 2048, NOISE, 2)
    + PLAYBACK_END,
    "crossfade_empty_buffer": short_buffer(2000) + setting("mode", 1) + setting("crossfade_ms", 1500)
    + setting("empty_buffer", 1) + setting("fadeout_curve", 2) + setting("fadein_curve", 2)
    + setting("fadeout_param", 50) + setting("fadein_param", 30) + setting("no_overlap_seamless", 0)
    + run(30, 4096, TONE, 2, (44100, 1)) + TRACK_END + track(0) + run(30, 4096, NOISE, 1) + TRACK_END + track(0)
    + run(8, 4096, TONE, 4) + PLAYBACK_END,
    "tagged_tracks": short_buffer() + setting("tag_override", 1) + run(12, 4096, TONE, 1, (44100, 2))
    + TRACK_END + track(4, keyword=0, number=700) + run(12, 4096, TONE, 2) + TRACK_END
    + track(4, keyword=1, number=125) + run(12, 4096, TONE, 1) + TRACK_END + track(3, b"fade: Crossfade, -500")
    + run(12, 4096, TONE, 3) + TRACK_END + track(1) + run(6, 4096, TONE, 3) + TRACK_END + track(5, keyword=2)
    + PLAYBACK_END,
    "seamless_album": short_buffer() + run(15, 1000, DC, 1, (44100, 2)) + TRACK_END + track(0)
    + run(15, 1000, DC, 1) + TRACK_END + track(0) + run(15, 1000, DC, 3) + PLAYBACK_END,
    "format_change_mid_overlap": short_buffer() + setting("no_overlap_seamless", 0) + run(20, 4096, TONE, 1, (44100, 2))
    + run(4, 4096, DECAY, 1) + TRACK_END + track(0) + blocks([(512, TONE, 2)]) + run(4, 4096, TONE, 2, (48000, 6))
    + run(3, 999, TONE, 2, (48000, 1)) + PLAYBACK_END,
    "odd_sizes_and_rates": short_buffer(300) + run(3, 1, TONE, 1, (44100, 2)) + run(2, 131072, TONE, 1)
    + run(5, 7, NOISE, 1) + TRACK_END + track(0) + run(4, 100, TONE, 1, (1, 1)) + TRACK_END + track(0)
    + run(4, 100, TONE, 1, (49, 3)) + TRACK_END + track(0) + run(4, 200, TONE, 1, (50, 8))
    + TRACK_END + track(0) + run(3, 65536, TONE, 1, (768000, 2)) + PLAYBACK_END,
    "special_values": short_buffer() + run(10, 4096, TONE, 1, (44100, 2)) + run(2, 4096, NAN, 0)
    + run(2, 4096, INF, 0) + run(2, 4096, HUGE, 0) + run(2, 4096, SUBNORMAL, 0) + run(3, 4096, SPRINKLED, 3)
    + TRACK_END + track(0) + run(10, 4096, TONE, 1) + PLAYBACK_END,
    "flush_and_new_processor": short_buffer() + run(20, 4096, TONE, 1, (44100, 2)) + TRACK_END + track(0)
    + blocks([(300, TONE, 1)]) + FLUSH + run(10, 4096, TONE, 1) + setting("buffer_ms", 3000) + NEW
    + run(10, 4096, TONE, 2, (44100, 2)) + bytes([12]) + PLAYBACK_END + run(5, 4096, TONE, 2) + PLAYBACK_END,
    "lists_with_end_flags": short_buffer() + blocks([(4096, TONE, 1)] * 4, fmt=(96000, 2))
    + blocks([(4096, DECAY, 1), (2048, SILENCE, 0)], flags=1, end_track=track(0))
    + blocks([(1024, SILENCE, 0), (1024, FAINT, 0), (4096, TONE, 2)])
    + blocks([(4096, TONE, 2)] * 3, flags=2),
    "odd_settings": short_buffer() + setting("buffer_ms", -5) + NEW + run(4, 4096, TONE, 1, (44100, 2))
    + setting("fadein_ms", -100) + setting("fadeout_ms", 0x7FFFFFFF) + setting("threshold", -30)
    + setting("fadeout_curve", 7) + setting("mode", 1) + setting("crossfade_ms", -1) + TRACK_END + track(0)
    + run(4, 4096, TONE, 1) + setting("cd_align", 1) + setting("only_full_tail", 1) + TRACK_END + track(0)
    + PLAYBACK_END,
    "const_fadein_linear_fadeout": short_buffer() + setting("fadein_curve", 1) + setting("fadein_param", 40)
    + setting("fadeout_curve", 0) + setting("no_overlap_seamless", 0) + setting("fadein_ms", 700)
    + run(20, 4096, TONE, 1, (44100, 2)) + run(4, 4096, DECAY, 1) + TRACK_END + track(0)
    + run(20, 4096, NOISE, 3) + TRACK_END + track(0) + run(5, 4096, TONE, 2) + PLAYBACK_END,
    "spectral_seamless_test": short_buffer(2000) + setting("mode", 1) + setting("crossfade_ms", 1000)
    + setting("seamless_test", 1) + run(60, 1000, TONE, 1, (44100, 2)) + TRACK_END + track(0) + run(10, 300, TONE, 1)
    + TRACK_END + track(0) + blocks([(500, TONE, 1)]) + TRACK_END + track(0) + run(40, 7, NOISE, 1)
    + run(50, 1000, TONE, 1) + TRACK_END + track(0) + blocks([(600, TONE, 2)]) + run(3, 4096, TONE, 2, (48000, 2))
    + run(60, 1000, TONE, 1, (44100, 6)) + TRACK_END + track(0) + blocks([(100, TONE, 1)]) + FLUSH
    + run(60, 1000, TONE, 1) + TRACK_END + track(0) + blocks([(300, TONE, 1)]) + PLAYBACK_END,
    "one_channel_and_impulses": short_buffer() + run(10, 2048, ONE_CHANNEL, 1, (44100, 2))
    + run(10, 2048, IMPULSE, 5) + TRACK_END + track(0) + run(10, 2048, FAINT, 0) + TRACK_END + track(0)
    + run(10, 2048, ONE_CHANNEL, 2) + PLAYBACK_END,
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, "seed_" + name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {out}")
