#!/usr/bin/env bash
# merivane-render installed under a prefix, as `cmake --install` puts it: the program runs from there and
# joins files, and its manual page is there and reads as one.
# Usage: install_test.sh BUILD_DIR EXAMPLES_PROGRAM WORK_DIR
set -euo pipefail
build=$1 examples=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --component merivane-render >/dev/null

program=$prefix/bin/merivane-render
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
"$program" --version | grep -q '^merivane-render [0-9]' || { echo "--version fails from the prefix"; exit 1; }

"$examples" "$work/tracks" >/dev/null
"$program" -q "$work"/tracks/0[12]-*.flac -o "$work/mix.flac" --report "$work/mix.json"
[ -s "$work/mix.flac" ] && grep -q '"transitions"' "$work/mix.json" || { echo "the installed program made no mix"; exit 1; }

page=$prefix/share/man/man1/merivane-render.1
[ -f "$page" ] || { echo "no manual page at $page"; exit 1; }
text=$(MANWIDTH=80 man -l "$page" 2>&1)
for heading in NAME SYNOPSIS OPTIONS EXAMPLES 'EXIT STATUS'; do
  grep -q "^$heading" <<<"$text" || { echo "the manual page has no $heading section"; exit 1; }
done
# Every option --help lists is in the page.
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$text" || { echo "the manual page lacks $option"; exit 1; }
done
echo "installed and read"
