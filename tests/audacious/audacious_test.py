#!/usr/bin/env python3
"""Plays playlists through a real Audacious with the Merivane plugin and checks what it played.

Audacious runs from a prefix of the test's own: /usr/bin/audacious copied into it, the system's
input, output and container plugins linked beside it and the plugin under test in its Effect folder
(Audacious finds plugins only next to its executable), with a hand-written plugin registry and config
in an XDG folder of the run's own. No display, sound card or root is needed.

Headless cases run `audacious -H -q FILES`, unpaced, with the file writer as output (32-bit float WAV,
one file per song); the files joined in playing order must be, bit for bit, merivane-render's mix of the
same files with the same settings. Real-time cases play through SDL's dummy driver with the file writer
recording after the effects, and act through audtool in a D-Bus session of their own: a seek, a skip
and a stop in the middle of a transition.

Usage: audacious_test.py --plugin SO --render BIN --examples BIN --work DIR --build-dir DIR [--preload LIB] CASE
"""
import argparse
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

SYSTEM_PLUGINS = Path("/usr/lib/x86_64-linux-gnu/audacious")
# Where an Audacious finds its plugins, relative to the prefix it runs from (PREFIX/bin/audacious).
PLUGINS_IN_PREFIX = Path("lib/x86_64-linux-gnu/audacious")
HEADLESS_PLUGINS = [("transport", "Transport/gio.so"), ("playlist", "Container/m3u.so"), ("playlist", "Container/cue.so"),
                    ("input", "Input/flacng.so"), ("input", "Input/madplug.so"), ("input", "Input/sndfile.so"),
                    ("input", "Input/ffaudio.so"), ("output", "Output/filewriter.so")]
REALTIME_PLUGINS = [("transport", "Transport/gio.so"), ("input", "Input/flacng.so"), ("output", "Output/sdlout.so"),
                    ("output", "Output/filewriter.so")]


def fail(message):
    print("audacious test: " + message, file=sys.stderr)
    sys.exit(1)


def run(args, **kwargs):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        fail("%s failed (%d):\n%s%s" % (" ".join(map(str, args)), result.returncode, result.stdout, result.stderr))
    return result


# ---- WAV files ------------------------------------------------------------------------------------

class Wav:
    """A WAV file's format and its samples' bytes."""

    def __init__(self, path):
        data = Path(path).read_bytes()
        if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
            fail("%s is not a WAV file" % path)
        self.path, self.fmt, self.data = path, None, b""
        at = 12
        while at + 8 <= len(data):
            chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
            if chunk == b"fmt ":
                self.fmt = struct.unpack("<HHIIHH", data[at + 8:at + 24])
            elif chunk == b"data":
                self.data = data[at + 8:at + 8 + size]
            at += 8 + size + (size & 1)
        if not self.fmt or self.fmt[5] != 32:
            fail("%s does not hold 32-bit samples" % path)
        self.channels, self.rate = self.fmt[1], self.fmt[2]

    def frames(self):
        return len(self.data) // (4 * self.channels)

    def samples(self, data=None):
        data = self.data if data is None else data
        return struct.unpack("<%df" % (len(data) // 4), data)


def first_difference(a, b):
    """The first sample index where two byte strings of float samples differ, or None."""
    n = min(len(a), len(b)) // 4
    for k in range(n):
        if a[4 * k:4 * k + 4] != b[4 * k:4 * k + 4]:
            return k
    return None if len(a) == len(b) else n


def expect_same(what, got, want):
    if got == want:
        return
    k = first_difference(got, want)
    fail("%s: %d samples where %d were expected, first different at sample %s" % (what, len(got) // 4,
                                                                                   len(want) // 4, k))


# ---- the two players ------------------------------------------------------------------------------

def config_value(value):
    if value is True or value is False:
        return "TRUE" if value else "FALSE"
    return str(value)


def render_value(value):
    if value is True or value is False:
        return "on" if value else "off"
    return str(value)


class Player:
    """Audacious in a prefix of its own, with the plugin under test and a config of the run's."""

    def __init__(self, work, plugin, preload, realtime, extra_plugins=()):
        """`plugin` None: Audacious as it comes, without ours; `extra_plugins` more (kind, name) of the system's."""
        self.work, self.preload, self.realtime = work, preload, realtime
        prefix = work / "prefix"
        shutil.rmtree(prefix, ignore_errors=True)
        (prefix / "bin").mkdir(parents=True)
        shutil.copy2("/usr/bin/audacious", prefix / "bin")
        self.binary = prefix / "bin" / "audacious"
        lib = prefix / PLUGINS_IN_PREFIX
        entries = []
        for kind, name in (REALTIME_PLUGINS if realtime else HEADLESS_PLUGINS) + list(extra_plugins):
            (lib / name).parent.mkdir(parents=True, exist_ok=True)
            (lib / name).symlink_to(SYSTEM_PLUGINS / name)
            # As recorder, the file writer is the second output: enabled 2.
            enabled = 2 if realtime and name == "Output/filewriter.so" else 1
            entries.append((kind, lib / name, enabled))
        if plugin:
            (lib / "Effect").mkdir(parents=True)
            shutil.copy2(plugin, lib / "Effect" / "merivane.so")
            entries.append(("effect", lib / "Effect" / "merivane.so", 1))
        self.config_home = work / "config"
        shutil.rmtree(self.config_home, ignore_errors=True)
        (self.config_home / "audacious").mkdir(parents=True)
        with open(self.config_home / "audacious" / "plugin-registry", "w") as f:
            f.write("format 11\n")
            for kind, path, enabled in entries:
                f.write("%s %s\nstamp 0\nenabled %d\n" % (kind, path, enabled))

    def configure(self, out, settings, core=None):
        """The file writer writing to `out`, the plugin's `settings`, Audacious's own `core` settings."""
        core = dict(core or {})
        if self.realtime:
            core.update(record=True, record_stream=2)
        lines = ["[audacious]"] + ["%s=%s" % (k, config_value(v)) for k, v in core.items()] + [""]
        lines += ["[filewriter]", "file_path=file://%s" % out, "fileext=0", "filenamefromtags=FALSE", ""]
        lines += ["[merivane]"] + ["%s=%s" % (k, config_value(v)) for k, v in settings.items()] + [""]
        (self.config_home / "audacious" / "config").write_text("\n".join(lines))

    def environment(self):
        env = dict(os.environ, XDG_CONFIG_HOME=str(self.config_home), XDG_DATA_HOME=str(self.work / "data"),
                   XDG_CACHE_HOME=str(self.work / "cache"), SDL_AUDIODRIVER="dummy")
        if self.preload:
            env["LD_PRELOAD"] = self.preload
            # Audacious itself leaks a few allocations at exit (12584 bytes in 19 of them, with or without
            # this plugin): the exit code stays Audacious's, and the log is read for our own leaks.
            env["ASAN_OPTIONS"] = "exitcode=0:detect_leaks=1"
            env["TSAN_OPTIONS"] = "exitcode=0"
        return env

    def check_log(self, log):
        # Leak and thread reports count when a frame of theirs is in the plugin. Audacious is not built
        # with the sanitizers: its own locks (atomics of its own) are invisible to ThreadSanitizer, which
        # then reports races inside libaudcore alone, and it leaks a few allocations of its own at exit.
        for report in re.split(r"\n\n|={18}", log):
            frames = [line for line in report.splitlines() if re.match(r"\s+#\d+ ", line)]
            if any("merivane.so" in frame for frame in frames):
                fail("a sanitizer reports the plugin:\n%s" % report)
        for bad in ("ERROR: AddressSanitizer", "runtime error:", "Hook not disconnected", "Merivane: audio failed",
                    "Merivane: start failed", "Merivane: cannot start"):
            if bad in log:
                fail("Audacious's log says %r:\n%s" % (bad, log))

    def play(self, files, settings, name, core=None):
        """Plays `files` unpaced; returns the written files in playing order and the log."""
        out = self.work / name
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir(parents=True)
        self.configure(out, settings, core)
        result = subprocess.run([str(self.binary), "-H", "-q", "-V"] + [str(f) for f in files], env=self.environment(),
                                capture_output=True, text=True, timeout=120)
        log = result.stdout + result.stderr
        (self.work / (name + ".log")).write_text(log)
        if result.returncode != 0:
            fail("audacious ended with %d:\n%s" % (result.returncode, log))
        self.check_log(log)
        written = [out / (Path(f).stem + ".wav") for f in files]
        for w in written:
            if not w.exists():
                fail("the file writer wrote no %s:\n%s" % (w, log))
        # Every file written (a cue sheet's tracks as image.wav, image-1.wav, ...), in the order they were
        # written, which is the playing order also when shuffled.
        written = sorted(out.glob("*.wav"), key=lambda w: w.stat().st_mtime_ns)
        return [Wav(w) for w in written], log


    def play_in_time(self, files, settings, name, tries=3):
        """As `play`, for a case whose joins need every track's fields: a run in which the plugin's thread
        read them too late (a loaded machine; the plugin then joins as between albums and says so) is
        played again, up to `tries` times in all."""
        for attempt in range(1, tries + 1):
            played, log = self.play(files, settings, name)
            if LATE_FIELDS not in log:
                return played, log
            print("%s: run %d: the fields of a track were not read in time; playing it again" % (name, attempt))
        fail("%s: the fields of a track were not read in time in %d runs:\n%s" % (name, tries, log))


# What the plugin logs when a track's fields came too late for its join.
LATE_FIELDS = "were not read in time"


def render(render_bin, files, settings, out, block_frames=4096):
    args = [render_bin] + list(files) + ["-o", out, "--format", "f32", "--block-frames", block_frames]
    for k, v in settings.items():
        args += ["--set", "%s=%s" % (k, render_value(v))]
    run(args)
    parts = [Wav(out)]
    n = 2
    while Path(str(out)[:-4] + ".%d.wav" % n).exists():
        parts.append(Wav(str(out)[:-4] + ".%d.wav" % n))
        n += 1
    return parts


def joined(parts):
    if len({(p.rate, p.channels) for p in parts}) != 1:
        fail("the parts have more than one format: %s" % [(p.path, p.rate, p.channels) for p in parts])
    return b"".join(p.data for p in parts)


# ---- inputs ---------------------------------------------------------------------------------------

class Inputs:
    """The generated example tracks and the files each case makes from them."""

    def __init__(self, work, examples):
        self.dir = work / "tracks"
        shutil.rmtree(self.dir, ignore_errors=True)
        run([examples, self.dir])
        self.examples = sorted(self.dir.glob("0*.flac"))

    def example(self, prefix):
        return next(p for p in self.examples if p.name.startswith(prefix))

    def tagged(self, source, name, tags):
        """A copy of `source` with its tags replaced (Vorbis comments; a MERIVANE tag is kept)."""
        target = self.dir / name
        shutil.copy2(source, target)
        run(["metaflac", "--remove-tag=ALBUM", "--remove-tag=ARTIST", "--remove-tag=TRACKNUMBER", target])
        run(["metaflac"] + ["--set-tag=%s=%s" % kv for kv in tags.items()] + [target])
        return target

    def converted(self, source, name, options=(), effects=()):
        """`source` through sox: output `options` (bits, rate) and `effects` (trim)."""
        target = self.dir / name
        run(["sox", source] + list(options) + [target] + list(effects))
        return target

    def mp3(self, source, name):
        target = self.dir / name
        wav = self.dir / (name + ".wav")
        run(["sox", source, wav])
        run(["lame", "--quiet", "-V2", wav, target])
        wav.unlink()
        return target


def album(name, number):
    return {"ALBUM": name, "ALBUMARTIST": "Merivane examples", "TRACKNUMBER": str(number), "DISCNUMBER": "1"}


# ---- headless cases -------------------------------------------------------------------------------

def compare_with_render(ctx, files, settings, name):
    """Plays `files` in Audacious and renders them; the joined files must be the mix, bit for bit."""
    played, _ = ctx.player.play_in_time(files, settings, name)
    mix = render(ctx.args.render, files, settings, ctx.work / (name + "-mix.wav"))
    expect_same(name + ": Audacious's files joined against merivane-render's mix", joined(played), joined(mix))
    print("%s: %d files, %d frames, the same as merivane-render's mix" % (name, len(played),
                                                                          len(joined(played)) // 8))
    return played


def case_album_left_alone(ctx):
    # A join into the album, then one inside it that would be trimmed, faded and overlapped between albums:
    # the first track fades out into silence, the second ends in silence.
    first = ctx.inputs.tagged(ctx.inputs.example("06"), "a1-other-album.flac", album("Another album", 1))
    part1 = ctx.inputs.tagged(ctx.inputs.example("01"), "a2-album-track-3.flac", album("One album", 3))
    part2 = ctx.inputs.tagged(ctx.inputs.example("02"), "a3-album-track-4.flac", album("One album", 4))
    played = compare_with_render(ctx, [first, part1, part2], {}, "album")
    # Left alone: the second part follows the first untouched, its lead and the first's end as they are.
    p1 = Wav(run_decoded(ctx, part1, "part1"))
    p2 = Wav(run_decoded(ctx, part2, "part2"))
    back_to_back = p1.data[len(p1.data) // 2:] + p2.data
    expect_same("album: the two parts back to back", joined(played)[-len(back_to_back):], back_to_back)
    # Without the album rule the same join is made as any other: the fields reached the processor.
    joined_anyway, _ = ctx.player.play_in_time([first, part1, part2], {"album_gapless": False}, "album-rule-off")
    if joined(joined_anyway)[-len(back_to_back):] == back_to_back:
        fail("album: with album_gapless off the join is left alone too, so the check above proves nothing")
    print("album: the join inside the album is left alone, the two parts back to back; with album_gapless off "
          "it is joined")


def case_cue_sheet_left_alone(ctx):
    # An image under a sheet that says nothing of an album (no TITLE, no PERFORMER), its tracks cut at whole
    # seconds (Audacious places a sheet's tracks in milliseconds): the sheet's neighbours are one recording.
    image = ctx.inputs.dir / "image.flac"
    run(["sox", ctx.inputs.example("01"), ctx.inputs.example("02"), ctx.inputs.example("03"), image, "trim", "0", "12"])
    sheet = ctx.inputs.dir / "image.cue"
    sheet.write_text('FILE "image.flac" WAVE\n' + "".join(
        "  TRACK %02d AUDIO\n    INDEX 01 00:%02d:00\n" % (t + 1, 4 * t) for t in range(3)))
    played, _ = ctx.player.play_in_time([sheet], {}, "cue-sheet")
    mix = render(ctx.args.render, [sheet], {}, ctx.work / "cue-sheet-mix.wav")
    expect_same("cue sheet: Audacious's files joined against merivane-render's mix", joined(played), joined(mix))
    whole = Wav(run_decoded(ctx, image, "image"))
    expect_same("cue sheet: the image as it is", joined(played), whole.data)
    apart, _ = ctx.player.play_in_time([sheet], {"album_gapless": False}, "cue-sheet-rule-off")
    if joined(apart) == whole.data:
        fail("cue sheet: with album_gapless off the joins are left alone too, so the check above proves nothing")
    print("cue sheet: %d tracks played as the image, bit for bit; with album_gapless off they are joined"
          % len(played))


def case_album_under_shuffle(ctx):
    # Shuffled, the track after each is not known ahead: no join is left alone as an album's, and the
    # log says why, whichever order the two tracks of the album come in.
    part1 = ctx.inputs.tagged(ctx.inputs.example("01"), "s1-album-track-1.flac", album("One album", 1))
    part2 = ctx.inputs.tagged(ctx.inputs.example("02"), "s2-album-track-2.flac", album("One album", 2))
    played, log = ctx.player.play([part1, part2], {}, "shuffled", core={"shuffle": True})
    if "shuffle is on, so the next track is not known ahead" not in log:
        fail("shuffle: the log does not say why the join is made as between two albums:\n" + log)
    by_name = {p.path.name: p for p in played}
    first = Wav(run_decoded(ctx, part1 if played[0].path.name.startswith("s1") else part2, "shuffle-first"))
    second = Wav(run_decoded(ctx, part2 if played[0].path.name.startswith("s1") else part1, "shuffle-second"))
    back_to_back = first.data[len(first.data) // 2:] + second.data
    if joined(played)[-len(back_to_back):] == back_to_back:
        fail("shuffle: the join was left alone as within an album (%s)" % sorted(by_name))
    print("shuffle: %s then %s joined as between two albums" % (played[0].path.name, played[1].path.name))


def run_decoded(ctx, path, name):
    """The file decoded to 32-bit float WAV by sox (lossless sources only)."""
    out = ctx.work / (name + ".decoded.wav")
    run(["sox", path, "-e", "floating-point", "-b", "32", out])
    return out


def case_overlap_between_albums(ctx):
    files = [ctx.inputs.example(p) for p in ("01", "02", "05", "06")]
    compare_with_render(ctx, files, {}, "overlap")
    # The engine's output does not depend on the block size: Audacious's FLAC blocks are 4096 frames, its
    # MP3 blocks 2048 (mpg123) or 882 (FFmpeg); merivane-render's mix is the same with any of them.
    files = [ctx.inputs.example(p) for p in ("01", "02")]
    a = render(ctx.args.render, files, {}, ctx.work / "blocks-4096.wav", 4096)
    for frames in (2048, 882):
        b = render(ctx.args.render, files, {}, ctx.work / ("blocks-%d.wav" % frames), frames)
        expect_same("merivane-render with %d-frame blocks against 4096" % frames, joined(b), joined(a))


def case_crossfade_between_albums(ctx):
    files = [ctx.inputs.example(p) for p in ("01", "02", "03", "06")]
    compare_with_render(ctx, files, {"mode": 1, "crossfade_ms": 3000, "no_overlap_seamless": False,
                                     "fadeout_curve": 2, "fadeout_param": 40}, "crossfade")


def case_tagged_crossfade(ctx):
    files = [ctx.inputs.example(p) for p in ("04", "05", "06")]
    tagged = compare_with_render(ctx, files, {"tag_override": True}, "tagged")
    untagged, _ = ctx.player.play(files, {"tag_override": False}, "untagged")
    if joined(tagged) == joined(untagged):
        fail("tagged: the MERIVANE tag changed nothing in Audacious")


def case_flac_24_bit(ctx):
    files = [ctx.inputs.converted(ctx.inputs.example(p), "24-" + p + ".flac", ["-b", "24"]) for p in ("01", "02")]
    compare_with_render(ctx, files, {"fadeout_ms": 2000}, "flac24")


def case_mp3(ctx):
    # Audacious decodes MP3 with mpg123 and merivane-render with FFmpeg: their samples differ in the last
    # bits, and mpg123 keeps other lengths. So the mix is rendered from Audacious's own decoding of the
    # files: Audacious without the plugin writes, one file per track, what it decoded.
    files = [ctx.inputs.mp3(ctx.inputs.example(p), "mp3-" + p + ".mp3") for p in ("01", "02", "06")]
    played, _ = ctx.player.play(files, {}, "mp3")
    plain = Player(ctx.work / "plain", None, ctx.args.preload, False)
    decoded, _ = plain.play(files, {}, "decoded")
    mix = render(ctx.args.render, [d.path for d in decoded], {}, ctx.work / "mp3-mix.wav")
    expect_same("mp3: Audacious's files joined against merivane-render's mix of Audacious's decoding",
                joined(played), joined(mix))
    print("mp3: %d frames, the same as merivane-render's mix of the decoded tracks" % (len(joined(played)) // 8))


def case_short_tracks_in_decoder_blocks(ctx):
    # Audacious hands a track's audio in the blocks its decoder makes: 4608 frames for a FLAC written by
    # FFmpeg. Two tracks shorter than the look-ahead leave a held part whose length follows those blocks,
    # so the crossfade comes out as merivane-render makes it at --block-frames 4608, and at its 4096 it
    # comes out shorter or longer.
    files = []
    for n, tone in ((1, 440), (2, 550)):
        target = ctx.inputs.dir / ("short-%d.flac" % n)
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=%d:duration=4:sample_rate=44100" % tone,
             "-ac", "2", target])
        files.append(target)
    settings = {"mode": 1, "no_overlap_seamless": False}
    played, _ = ctx.player.play(files, settings, "short")
    mix = render(ctx.args.render, files, settings, ctx.work / "short-mix.wav", block_frames=4608)
    expect_same("short: Audacious's files joined against merivane-render's mix at 4608-frame blocks",
                joined(played), joined(mix))
    at_4096 = render(ctx.args.render, files, settings, ctx.work / "short-4096.wav")
    if joined(at_4096) == joined(mix):
        fail("short: the mix at 4096-frame blocks is the one at 4608: the held part did not follow the blocks")
    print("short: %d frames, merivane-render's mix at 4608-frame blocks (%d at 4096)" % (
        len(joined(played)) // 8, len(joined(at_4096)) // 8))


def case_single_track(ctx):
    compare_with_render(ctx, [ctx.inputs.example("06")], {}, "single")


def case_rate_change(ctx):
    first = ctx.inputs.example("01")
    second = ctx.inputs.converted(ctx.inputs.example("02"), "48k-02.flac", ["-r", "48000"])
    played, _ = ctx.player.play([first, second], {}, "rates")
    mix = render(ctx.args.render, [first, second], {}, ctx.work / "rates-mix.wav")
    if len(mix) != 2 or len(played) != 2:
        fail("rates: %d rendered parts and %d played files, 2 of each expected" % (len(mix), len(played)))
    before, after = played
    if (before.rate, after.rate, mix[0].rate, mix[1].rate) != (44100, 48000, 44100, 48000):
        fail("rates: the files have the rates %s" % [p.rate for p in played + mix])
    # Before the change: what the plugin passed on at 44.1 kHz is the start of merivane-render's first file.
    expect_same("rates: the audio before the change", before.data, mix[0].data[:len(before.data)])
    # The held audio, given back at the change, comes out converted at the length the rates give ...
    held = mix[0].frames() - before.frames()
    converted = (held * 48000 * 2 + 44100) // (44100 * 2)
    if after.frames() != converted + mix[1].frames():
        fail("rates: %d frames after the change, %d expected (%d held at 44.1 kHz, converted to %d, then %d)" %
             (after.frames(), converted + mix[1].frames(), held, converted, mix[1].frames()))
    # ... as the same sound ...
    cut = converted * 2 * 4
    got, want = after.samples(after.data[:cut]), mix[0].samples(mix[0].data[-held * 8:])
    energy = lambda s: sum(x * x for x in s) / max(len(s), 1)
    if not math.isclose(energy(got), energy(want), rel_tol=0.02):
        fail("rates: the converted held audio has %.6f of the energy of the held audio (%.6f)" %
             (energy(got), energy(want)))
    # ... and the new track after it is merivane-render's second file.
    expect_same("rates: the audio after the held audio", after.data[cut:], mix[1].data)
    print("rates: %d frames at 44.1 kHz, %d held ones converted to %d at 48 kHz, then %d" %
          (before.frames(), held, converted, mix[1].frames()))


# ---- real-time cases ------------------------------------------------------------------------------

REALTIME_SETTINGS = {"buffer_ms": 3000, "mode": 1, "crossfade_ms": 2000, "no_overlap_seamless": False}


def audtool(*args):
    return subprocess.run(["audtool"] + [str(a) for a in args], capture_output=True, text=True, timeout=20)


def realtime(ctx, files, action):
    """Plays `files` in real time, acts in the middle of the first transition, waits for the end."""
    player = Player(ctx.work, ctx.args.plugin, ctx.args.preload, True)
    out = ctx.work / "recorded"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    player.configure(out, REALTIME_SETTINGS)
    log = open(ctx.work / "audacious.log", "w+")
    proc = subprocess.Popen([str(player.binary), "-H"] + [str(f) for f in files], env=player.environment(),
                            stdout=log, stderr=subprocess.STDOUT)
    try:
        wait_for(lambda: audtool("playback-playing").returncode == 0, 20, "playback to start")
        # The decoder has reached the second track: its first blocks are being mixed onto the first's tail.
        wait_for(lambda: audtool("playlist-position").stdout.strip() == "2", 30, "the second track")
        time.sleep(0.5)
        action()
        wait_for(lambda: audtool("playback-playing").returncode != 0, 60, "playback to end")
        audtool("shutdown")
        code = proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    log.seek(0)
    text = log.read()
    if code != 0:
        fail("audacious ended with %d:\n%s" % (code, text))
    player.check_log(text)
    return out


def wait_for(condition, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    fail("waited %d s for %s" % (seconds, what))


def latest_recording(out, track):
    """The file writer's last file of `track`: it names a song's later files NAME-1.wav, NAME-2.wav, ..."""
    path, n = out / (track.stem + ".wav"), 1
    while (out / ("%s-%d.wav" % (track.stem, n))).exists():
        path, n = out / ("%s-%d.wav" % (track.stem, n)), n + 1
    return path


def check_recording(name, parts, last_track):
    """Nothing stuck, nothing broken: finite samples within full scale, and the last track's end intact."""
    data = b"".join(p.data for p in parts)
    samples = parts[0].samples(data)
    bad = [x for x in samples if not math.isfinite(x) or abs(x) > 1.0]
    if bad:
        fail("%s: %d samples are not finite or beyond full scale" % (name, len(bad)))
    end = Wav(last_track)
    tail = end.data[-4 * 44100 * 8:]
    expect_same(name + ": the last 4 s recorded against the last track's end", data[-len(tail):], tail)
    print("%s: %d frames recorded, the last track's end as it is" % (name, len(data) // 8))


def largest_step(samples, channels):
    """The largest change from one frame to the next in any channel."""
    return max((abs(samples[i] - samples[i - channels]) for i in range(channels, len(samples))), default=0.0)


def check_no_click(name, parts, inputs, cuts):
    """No click beyond the `cuts` a flush means: a crossfade adds two tracks, each at a gain of at most 1
    that steps every 20 ms, so from frame to frame the output moves at most twice as far as an input
    does, and a little more at a gain step; a jump beyond that is a click. Jumps within 50 ms of each
    other count as one."""
    channels = parts[0].channels
    bound = 2 * max(largest_step(w.samples(), channels) for w in inputs) + 0.01
    samples = parts[0].samples(b"".join(p.data for p in parts))
    jumps = [i // channels for i in range(channels, len(samples)) if abs(samples[i] - samples[i - channels]) > bound]
    clusters = [f for k, f in enumerate(jumps) if k == 0 or f - jumps[k - 1] > 2205]
    if len(clusters) > cuts:
        fail("%s: %d jumps beyond %.3f from one frame to the next, at frames %s; a flush explains %d" %
             (name, len(clusters), bound, clusters[:10], cuts))
    print("%s: %d jump(s) beyond %.3f from frame to frame, where %d flush(es) cut the audio" %
          (name, len(clusters), bound, cuts))


def short_tracks(ctx, count):
    return [ctx.inputs.converted(ctx.inputs.example(p), "short-%s.flac" % p, effects=["trim", "0", "7"])
            for p in ("01", "02", "05")[:count]]


def case_realtime_seek(ctx):
    files = short_tracks(ctx, 2)
    out = realtime(ctx, files, lambda: audtool("playback-seek", 1))
    recorded = [Wav(out / (f.stem + ".wav")) for f in files]
    check_recording("seek", recorded, run_decoded(ctx, files[-1], "seek-last"))
    inputs = [Wav(run_decoded(ctx, f, "seek-%d" % k)) for k, f in enumerate(files)]
    check_no_click("seek", recorded, inputs, 1)


def case_realtime_skip(ctx):
    files = short_tracks(ctx, 3)
    out = realtime(ctx, files, lambda: audtool("playlist-advance"))
    recorded = [Wav(out / (f.stem + ".wav")) for f in files]
    check_recording("skip", recorded, run_decoded(ctx, files[-1], "skip-last"))
    check_no_click("skip", recorded, [Wav(run_decoded(ctx, f, "skip-%d" % k)) for k, f in enumerate(files)], 1)
    # After the skip nothing of the transition that was cut off comes back: the third track's file is the
    # third track itself. A skip is a track change: the track's leading silence is dropped, and a fade-in
    # under way when the flush came goes on over the track's first second; after that it is as it is.
    third = Wav(run_decoded(ctx, files[2], "skip-third"))
    dropped = len(third.data) - len(recorded[2].data)
    lead = next(k for k, x in enumerate(third.samples()) if abs(x) > 0.0001) // 2 * 8
    if not 0 <= dropped <= lead:
        fail("skip: the third track's file is %d bytes shorter than the track, whose lead silence is %d" %
             (dropped, lead))
    second = 44100 * 8
    expect_same("skip: the track skipped to, from its second second", recorded[2].data[second:],
                third.data[dropped + second:])


def case_realtime_stop(ctx):
    files = short_tracks(ctx, 2)

    def stop_then_play_again():
        audtool("playback-stop")
        wait_for(lambda: audtool("playback-playing").returncode != 0, 10, "the stop")
        audtool("playlist-jump", 1)
        audtool("playback-play")
        wait_for(lambda: audtool("playback-playing").returncode == 0, 10, "playback to start again")

    out = realtime(ctx, files, stop_then_play_again)
    # Played again from the start after the stop, the run is the one merivane-render makes: nothing held
    # before the stop is left in the plugin.
    recorded = [Wav(latest_recording(out, f)) for f in files]
    mix = render(ctx.args.render, files, REALTIME_SETTINGS, ctx.work / "stop-mix.wav")
    expect_same("stop: the run after the stop against merivane-render's mix", joined(recorded), joined(mix))
    print("stop: the run after the stop is merivane-render's mix, %d frames" % (len(joined(mix)) // 8))


def case_installed_plugin(ctx):
    # `cmake --install` puts the plugin under the prefix it is given, in the Effect folder where an Audacious
    # of that prefix looks, and under DESTDIR when one is given: nothing else is written, nothing outside
    # them. The installed file is a plugin Audacious loads and plays through.
    def install(prefix, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = str(destdir)
        run(["cmake", "--install", ctx.args.build_dir, "--component", "audacious", "--prefix", prefix], env=env)

    def files_under(folder):
        return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if not p.is_dir())

    prefix = ctx.work / "install-prefix"
    dest = ctx.work / "destdir"
    for folder in (prefix, dest):
        shutil.rmtree(folder, ignore_errors=True)
    in_prefix = str(PLUGINS_IN_PREFIX / "Effect" / "merivane.so")
    install(prefix, dest)
    if files_under(dest) != [str(prefix.relative_to("/") / in_prefix)]:
        fail("install under DESTDIR %s wrote %s" % (dest, files_under(dest)))
    if prefix.exists():
        fail("install under DESTDIR wrote into the prefix itself")
    install(prefix)
    if files_under(prefix) != [in_prefix]:
        fail("install into the prefix %s wrote %s" % (prefix, files_under(prefix)))
    ctx.player = Player(ctx.work / "installed", prefix / in_prefix, ctx.args.preload, False)
    compare_with_render(ctx, [ctx.inputs.example("01"), ctx.inputs.example("02")], {}, "installed")


CASES = {
    "album_left_alone": case_album_left_alone,
    "cue_sheet_left_alone": case_cue_sheet_left_alone,
    "album_under_shuffle": case_album_under_shuffle,
    "overlap_between_albums": case_overlap_between_albums,
    "crossfade_between_albums": case_crossfade_between_albums,
    "tagged_crossfade": case_tagged_crossfade,
    "flac_24_bit": case_flac_24_bit,
    "mp3": case_mp3,
    "single_track": case_single_track,
    "short_tracks_in_decoder_blocks": case_short_tracks_in_decoder_blocks,
    "installed_plugin": case_installed_plugin,
    "rate_change": case_rate_change,
    "realtime_seek": case_realtime_seek,
    "realtime_skip": case_realtime_skip,
    "realtime_stop": case_realtime_stop,
}


class Context:
    def __init__(self, args):
        self.args = args
        self.work = Path(args.work) / args.case
        self.work.mkdir(parents=True, exist_ok=True)
        self.inputs = Inputs(self.work, args.examples)
        self.player = Player(self.work / "headless", args.plugin, args.preload, False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--render", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--build-dir", required=True, help="the build tree, for cmake --install")
    parser.add_argument("--preload", default="", help="sanitizer runtime to load into the unsanitized player")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    for tool in ("metaflac", "sox", "lame", "dbus-run-session", "audtool"):
        if not shutil.which(tool):
            fail("%s is not on PATH (./dev setup installs it)" % tool)
    if args.case.startswith("realtime_") and os.environ.get("MERIVANE_TEST_BUS") != "1":
        # A D-Bus session of the test's own, so that audtool reaches this Audacious and no other.
        env = dict(os.environ, MERIVANE_TEST_BUS="1")
        sys.exit(subprocess.run(["dbus-run-session", "--", sys.executable] + sys.argv, env=env).returncode)
    started = time.monotonic()
    CASES[args.case](Context(args))
    print("%s: passed in %.1f s" % (args.case, time.monotonic() - started))


if __name__ == "__main__":
    main()
