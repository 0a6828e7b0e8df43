#!/usr/bin/env python3
"""Renders a small mix with --review and checks the page in headless chromium, from file://.

The tracks are the generated examples, two of them renamed: one to a name that is markup, one to
a name that is not UTF-8. The browser is driven over --remote-debugging-pipe (NUL-separated JSON
on file descriptors 3 and 4), so nothing beyond Python's standard library and chromium is needed.

Checks: no console error, exception, dialog or failed request; one card per join of the report;
every image and clip loaded, each clip as long as the page says it was written; a clip plays when
started; the players take the keyboard's focus; the names show as text; nothing runs off the side
at phone width. With --screenshot PATH the page at 1280 px wide is saved there.

A second mix of 200 short tracks checks the whole-mix timeline at scale, at desktop, tablet and phone
widths: the join marks never overlap, merge so that every join is in one of them, stay inside the
level; a segment of the strip shows a name only where it has room; a mark shows its joins' names on
focus, a segment its track's on hover, inside the window; the list below names every track.
"""
import argparse
import base64
import html.parser
import json
import math
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import wave
from pathlib import Path

MARKUP_NAME = "<img src=x onerror=alert(1)>.flac"
RAW_NAME = b"\xff\xfe raw name.flac"


def fail(message):
    print("review page test: " + message, file=sys.stderr)
    sys.exit(1)


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    fail("chromium is not on PATH (./dev setup installs it)")


class Browser:
    """A headless chromium and one page of it, spoken to over the DevTools pipe."""

    def __init__(self, profile, log):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = [find_chromium(), "--headless", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic",
                "--autoplay-policy=no-user-gesture-required", "--remote-debugging-pipe",
                "--user-data-dir=" + str(profile), "about:blank"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # chromium refuses to start as root with its sandbox
        log_fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        actions = [(os.POSIX_SPAWN_DUP2, to_browser_r, 3), (os.POSIX_SPAWN_DUP2, from_browser_w, 4),
                   (os.POSIX_SPAWN_DUP2, log_fd, 1), (os.POSIX_SPAWN_DUP2, log_fd, 2)]
        self.pid = os.posix_spawn(args[0], args, os.environ, file_actions=actions)
        for fd in (to_browser_r, from_browser_w, log_fd):
            os.close(fd)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=5)
        except Exception:
            pass
        for _ in range(50):
            if os.waitpid(self.pid, os.WNOHANG)[0]:
                return
            time.sleep(0.1)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)

    def _read(self, timeout):
        end = time.time() + timeout
        while b"\0" not in self.buffer:
            left = end - time.time()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise TimeoutError("no answer from chromium")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("chromium closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._read(timeout)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})
            if "method" in answer:
                self.events.append(answer)

    def wait_event(self, method, timeout=30):
        end = time.time() + timeout
        while True:
            for event in self.events:
                if event["method"] == method:
                    return event
                if event["method"] == "Page.javascriptDialogOpening":
                    fail("a dialog opened, so a name ran as script: " + event["params"].get("message", ""))
            self.events.append(self._read(max(end - time.time(), 0.01)))

    def evaluate(self, expression, timeout=60):
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, timeout=timeout)
        if "exceptionDetails" in result:
            raise RuntimeError("page script failed: " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def open_page(self):
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(domain + ".enable")

    def set_width(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 700})


VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr",
        "path"}


class TagBalance(html.parser.HTMLParser):
    """Every element the page opens it closes, in order: what a name turned into markup would break."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open = []
        self.problems = []

    def handle_starttag(self, tag, attrs):
        if tag not in VOID:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        pass

    def handle_endtag(self, tag):
        if not self.open or self.open[-1] != tag:
            self.problems.append(f"</{tag}> closes <{self.open[-1] if self.open else 'nothing'}>")
        else:
            self.open.pop()


def check_markup(page_path):
    text = page_path.read_bytes().decode("utf-8")  # raises on bytes that are not UTF-8
    balance = TagBalance()
    balance.feed(text)
    balance.close()
    problems = balance.problems[:5]
    if balance.open:
        problems.append("left open: " + " ".join(balance.open))
    if not text.startswith("<!DOCTYPE html>"):
        problems.append("no doctype")
    return ["markup: " + p for p in problems]


def make_mix(args, work):
    tracks = work / "tracks"
    subprocess.run([args.examples, str(tracks)], check=True, stdout=subprocess.DEVNULL)
    examples = sorted(p for p in tracks.iterdir() if p.suffix == ".flac")
    # Four tracks, the second and the third under hostile names.
    markup = tracks / MARKUP_NAME
    raw = os.path.join(os.fsencode(tracks), RAW_NAME)
    os.rename(examples[1], markup)
    os.rename(examples[2], raw)
    inputs = [os.fsencode(examples[0]), os.fsencode(markup), raw, os.fsencode(examples[3])]
    review = work / "review"
    run = subprocess.run([os.fsencode(args.render), b"--report", os.fsencode(work / "report.json"), b"--review",
                          os.fsencode(review), *inputs, b"-o", os.fsencode(work / "mix.flac")],
                         capture_output=True)
    if run.returncode != 0:
        fail("merivane-render failed: " + run.stderr.decode(errors="replace"))
    if b"file://" not in run.stderr:
        fail("merivane-render did not say how to open the page: " + run.stderr.decode(errors="replace"))
    report = json.loads((work / "report.json").read_bytes().decode("utf-8", errors="replace"))
    return review, len(report["transitions"])


LONG_TRACKS = 200


def make_long_mix(args, work):
    """200 tracks of 1 to 2 s (8 kHz mono tones, so the run stays short), joined with --review."""
    tracks = work / "long-tracks"
    tracks.mkdir()
    names = []
    for i in range(LONG_TRACKS):
        name = f"{i + 1:03d} {['Blue', 'A much longer title of a song', 'Ode', 'Night drive'][i % 4]}.wav"
        rate, frames = 8000, 8000 + (i * 397) % 8000
        with wave.open(str(tracks / name), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(rate)
            step = 2 * math.pi * (220 + 3 * i) / rate
            out.writeframes(b"".join(int(9000 * math.sin(step * k)).to_bytes(2, "little", signed=True)
                                     for k in range(frames)))
        names.append(name)
    playlist = work / "long.m3u"
    playlist.write_text("".join(f"long-tracks/{n}\n" for n in names))
    review = work / "long-review"
    run = subprocess.run([args.render, "-q", "--review", str(review), str(playlist), "-n"], capture_output=True)
    if run.returncode != 0:
        fail("merivane-render failed on 200 tracks: " + run.stderr.decode(errors="replace"))
    return review


TIMELINE_CHECK = r"""
(() => {
  const shown = (e) => getComputedStyle(e).display !== 'none' && e.getClientRects().length > 0;
  const wave = document.querySelector('.wave').getBoundingClientRect();
  const marks = [...document.querySelectorAll('.marker')].filter(shown)
    .sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left);
  const rects = marks.map((m) => m.getBoundingClientRect());
  const overlaps = [];
  for (let i = 0; i + 1 < rects.length; ++i)
    if (rects[i].right > rects[i + 1].left) overlaps.push(marks[i].textContent.slice(0, 9) + '/' + marks[i + 1].textContent.slice(0, 9));
  const outside = rects.filter((r) => r.left < wave.left - 1 || r.right > wave.right + 1).length;
  let next = 1;
  for (const m of marks) {
    if (+m.dataset.first !== next) break;
    next = +m.dataset.last + 1;
  }
  const labels = [...document.querySelectorAll('.seg .label')].filter(shown);
  const cramped = labels.filter((l) => l.clientWidth < 40).length;
  // Focus on a mark in the middle shows its joins' names, inside the window.
  const mark = marks[Math.floor(marks.length / 2)];
  mark.focus();
  const tip = mark.querySelector('.tip');
  const tipRect = tip.getBoundingClientRect();
  const focusTip = {shown: shown(tip), text: tip.innerText, inside: tipRect.left >= 0 && tipRect.right <= innerWidth,
                    first: mark.dataset.first};
  mark.blur();
  const last = marks[marks.length - 1];
  last.focus();
  const lastRect = last.querySelector('.tip').getBoundingClientRect();
  const lastInside = lastRect.left >= 0 && lastRect.right <= innerWidth;
  last.blur();
  return {marks: marks.length, overlaps, outside, covered: next - 1, cramped, named: labels.length,
          focusTip, lastInside, list: document.querySelectorAll('ol.tracks li').length,
          overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
          strip: [...document.querySelectorAll('.seg')].map((s) => { const r = s.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })};
})()
"""

HOVER_CHECK = r"""
(() => {
  const tip = document.querySelector('.seg:hover .tip');
  return tip ? {shown: getComputedStyle(tip).display !== 'none', text: tip.innerText,
                inside: tip.getBoundingClientRect().left >= 0 && tip.getBoundingClientRect().right <= innerWidth} : null;
})()
"""


def check_long_page(browser, review):
    url = "file://" + urllib.parse.quote(str((review / "index.html").resolve()))
    joins = LONG_TRACKS - 1
    problems = []
    # The clips and plots are not what this page is checked for: loading 400 clips and 200 plots at every
    # width would only take time.
    browser.call("Network.setBlockedURLs", {"urls": ["*.opus", "*.svg"]})
    for width, height in ((1280, 900), (900, 900), (390, 800)):
        browser.set_width(width, height)
        browser.events = [e for e in browser.events if e["method"] != "Page.loadEventFired"]
        browser.call("Page.navigate", {"url": url})
        browser.wait_event("Page.loadEventFired")
        t = browser.evaluate(TIMELINE_CHECK)
        at = f"at {width} px: "
        if not 2 <= t["marks"] <= width // 20:
            problems.append(at + f"{t['marks']} join marks on the timeline")
        if t["overlaps"]:
            problems.append(at + "join marks overlap: " + ", ".join(t["overlaps"][:5]))
        if t["outside"]:
            problems.append(at + f"{t['outside']} join marks run outside the level")
        if t["covered"] != joins:
            problems.append(at + f"the marks hold joins 1 to {t['covered']} in turn, not all {joins}")
        if t["cramped"]:
            problems.append(at + f"{t['cramped']} names squeezed into segments of the strip")
        tip = t["focusTip"]
        if not tip["shown"] or f"Join {tip['first']} at" not in tip["text"] or ".wav" not in tip["text"]:
            problems.append(at + f"a focused mark shows no names: {tip}")
        if not tip["inside"] or not t["lastInside"]:
            problems.append(at + "a focused mark's names run outside the window")
        if t["list"] != LONG_TRACKS:
            problems.append(at + f"the list below has {t['list']} tracks")
        if t["overflow"] > 0:
            problems.append(at + f"the page runs {t['overflow']} px off the side")
        # Hover over the segment of a track in the middle of the strip shows its name.
        left, top, w, h = t["strip"][LONG_TRACKS // 2]
        browser.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": left + w / 2, "y": top + h / 2})
        hover = browser.evaluate(HOVER_CHECK)
        if not hover or not hover["shown"] or f"{LONG_TRACKS // 2 + 1} " not in hover["text"] or not hover["inside"]:
            problems.append(at + f"hovering over track {LONG_TRACKS // 2 + 1}'s segment shows {hover}")
        browser.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": 0, "y": 0})
    browser.call("Network.setBlockedURLs", {"urls": []})
    browser.events = [e for e in browser.events if not (e["method"] == "Network.loadingFailed" and
                                                        e["params"].get("blockedReason"))]
    browser.set_width(1280, 900)
    return problems


PAGE_CHECK = r"""
(async () => {
  const audios = [...document.querySelectorAll('audio')];
  const images = [...document.images];
  const settle = (a) => a.readyState >= 1 || a.error ? Promise.resolve() : new Promise((done) => {
    a.addEventListener('loadedmetadata', done, {once: true});
    a.addEventListener('error', done, {once: true});
  });
  const loaded = (img) => img.complete ? Promise.resolve() : new Promise((done) => {
    img.addEventListener('load', done, {once: true});
    img.addEventListener('error', done, {once: true});
  });
  await Promise.all([...audios.map(settle), ...images.map(loaded)]);
  const focusable = audios.every((a) => { a.focus(); return document.activeElement === a; });
  return {
    cards: document.querySelectorAll('section.card').length,
    audios: audios.map((a) => ({src: a.getAttribute('src'), error: a.error && a.error.code,
                               duration: a.duration, written: parseFloat(a.dataset.seconds)})),
    images: images.map((i) => ({src: i.getAttribute('src'), ok: i.complete && i.naturalWidth > 0})),
    players_per_card: [...document.querySelectorAll('section.card')].map((c) => c.querySelectorAll('audio').length),
    text: document.body.innerText,
    focusable,
  };
})()
"""

PLAY_CHECK = r"""
(async () => {
  const a = document.querySelector('audio');
  await a.play();
  const start = a.currentTime;
  await new Promise((done) => setTimeout(done, 1500));
  const now = a.currentTime;
  a.pause();
  return {start, now, paused: a.paused};
})()
"""


def check_page(browser, review, joins):
    url = "file://" + urllib.parse.quote(str((review / "index.html").resolve()))
    browser.set_width(1280, 900)
    browser.call("Page.navigate", {"url": url})
    browser.wait_event("Page.loadEventFired")
    page = browser.evaluate(PAGE_CHECK)
    problems = []
    if page["cards"] != joins:
        problems.append(f"{page['cards']} cards for {joins} joins")
    if page["players_per_card"] != [2] * joins:
        problems.append(f"players per card: {page['players_per_card']}")
    for a in page["audios"]:
        if a["error"] or not a["duration"] or abs(a["duration"] - a["written"]) > 0.03:
            problems.append(f"clip {a['src']}: error {a['error']}, {a['duration']} s, written {a['written']} s")
    if not page["images"] or not all(i["ok"] for i in page["images"]):
        problems.append(f"images: {page['images']}")
    if len(page["images"]) != joins:
        problems.append(f"{len(page['images'])} images for {joins} joins (a name became markup?)")
    if not page["focusable"]:
        problems.append("a player does not take the keyboard's focus")
    if MARKUP_NAME not in page["text"]:
        problems.append("the markup name is not shown as text")
    if "\ufffd\ufffd raw name.flac" not in page["text"]:
        problems.append("the name that is not UTF-8 is not shown with replacement characters")

    played = browser.evaluate(PLAY_CHECK)
    if not played["now"] > played["start"] + 0.5:
        problems.append(f"the first clip does not play: currentTime {played['start']} -> {played['now']}")

    browser.set_width(390, 800)
    overflow = browser.evaluate("document.documentElement.scrollWidth - document.documentElement.clientWidth")
    if overflow > 0:
        problems.append(f"at phone width the page runs {overflow} px off the side")
    browser.set_width(1280, 900)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshot", help="saves the page at 1280 px wide as this PNG")
    args = parser.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    review, joins = make_mix(args, work)
    long_review = make_long_mix(args, work)

    with tempfile.TemporaryDirectory(prefix="merivane-chromium-") as profile:
        browser = Browser(profile, work / "chromium.log")
        try:
            browser.open_page()
            problems = check_markup(review / "index.html") + check_page(browser, review, joins)
            problems += check_markup(long_review / "index.html") + check_long_page(browser, long_review)
            for event in browser.events:
                method, params = event["method"], event.get("params", {})
                if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                    problems.append("console error: " + json.dumps(params.get("args")))
                elif method == "Runtime.exceptionThrown":
                    problems.append("exception: " + json.dumps(params.get("exceptionDetails")))
                elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                    problems.append("log error: " + params["entry"].get("text", ""))
                elif method == "Network.loadingFailed":
                    problems.append("failed request: " + json.dumps(params))
                elif method == "Page.javascriptDialogOpening":
                    problems.append("a dialog opened (a name ran as script): " + params.get("message", ""))
            if args.screenshot:
                browser.set_width(1280, 1600)
                browser.evaluate("document.activeElement.blur(); document.querySelectorAll('audio').forEach((a) => { a.currentTime = 0; }); window.scrollTo(0, 0); true")
                shot = browser.call("Page.captureScreenshot", {"format": "png"})["data"]
                Path(args.screenshot).write_bytes(base64.b64decode(shot))
        finally:
            browser.close()
    if problems:
        fail("\n  ".join(["the page has problems:"] + problems))
    print(f"review page test: {joins} joins, {2 * joins} clips and {joins} plots load and play in chromium; "
          f"the timeline of {LONG_TRACKS} tracks reads at desktop, tablet and phone widths")


if __name__ == "__main__":
    main()
