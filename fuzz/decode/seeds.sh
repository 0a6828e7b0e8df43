#!/usr/bin/env bash
# Writes the seed corpus: a tenth of a second from each container's real encoder, whole, cut
# short and with bits flipped in its header and its body. Each file starts with the byte that
# picks its extension in decode_fuzzer.cpp. Run from anywhere; needs ffmpeg, lame, wavpack,
# opusenc, oggenc, flac, mpcenc and sox.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 22050 -c 2 -b 16 "$tmp/in.wav" synth 0.1 sine 440 sine 660 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$tmp/in44.wav" synth 0.1 sine 440 vol 0.5
ff() { ffmpeg -v error -y -i "$tmp/in.wav" "$@"; }
ff -c:a aac -b:a 32k "$tmp/aac.m4a"
ff -c:a alac "$tmp/alac.m4a"
ff -c:a wavpack "$tmp/ff.wv"
wavpack -q -y "$tmp/in.wav" -o "$tmp/wp.wv"
ff -c:a wmav2 -b:a 32k "$tmp/a.wma"
ff -c:a tta "$tmp/a.tta"
mpcenc --silent --overwrite "$tmp/in44.wav" "$tmp/a.mpc"
flac -s -f -o "$tmp/a.flac" "$tmp/in.wav"
oggenc -Q -q 0 -o "$tmp/a.ogg" "$tmp/in.wav"
opusenc --quiet --bitrate 16 "$tmp/in.wav" "$tmp/a.opus"
lame --quiet -b 32 "$tmp/in.wav" "$tmp/a.mp3"
cp "$tmp/in.wav" "$tmp/a.wav"
sox "$tmp/in.wav" "$tmp/a.aiff"
python3 - "$tmp" <<'PY'
import os, random, sys
tmp = sys.argv[1]
exts = [".m4a", ".wv", ".ape", ".wma", ".mpc", ".tta", ".flac", ".ogg", ".opus", ".mp3", ".wav", ".aiff", ".mp4", ".bin"]
for name in sorted(os.listdir(tmp)):
    stem, ext = os.path.splitext(name)
    if name.startswith("in"):
        continue
    data = open(os.path.join(tmp, name), "rb").read()
    rng = random.Random(name)
    variants = {"whole": data, "cut": data[: len(data) // 2]}
    for n in range(2):
        header = bytearray(data)
        for _ in range(3):
            header[rng.randrange(min(64, len(data)))] ^= 1 << rng.randrange(8)
        variants["header%d" % n] = bytes(header)
    body = bytearray(data)
    for _ in range(8):
        body[rng.randrange(len(data) // 4, len(data))] ^= 1 << rng.randrange(8)
    variants["body"] = bytes(body)
    for kind, content in variants.items():
        with open("corpus/%s_%s_%s" % (stem, ext[1:], kind), "wb") as out:
            out.write(bytes([exts.index(ext)]) + content)
PY
