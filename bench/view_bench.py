#!/usr/bin/env python3
"""Frames a second that zorvante view's page shows in headless Chromium while it plays a clip,
fitted into the window at 960x540 and at 1:1, with the server's time a frame (the plug-in's
XGETVIDEO into the host buffer, and the buffer turned into RGBA for the page); then what the
browser spends putting a frame on a canvas in each form a server could send it (raw RGBA, PNG
stored, PNG at zlib level 1), beside what making that PNG costs. The page's own timeline says
where a frame's time went (fetched, read, handed over, shown; the screen's refreshes), and /proc
what each of the browser's processes spent on it. Run by bench/view.sh.
"""
import argparse
import base64
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import time
import urllib.request
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

PANEL = 300  # the page's side panel, in CSS pixels


def browser(width, height):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", f"--window-size={width},{height}",
                     "--force-device-scale-factor=1", "--no-first-run", "--disable-extensions",
                     "--disable-background-networking", "--disable-sync", "--disable-component-update"):
        options.add_argument(argument)
    options.binary_location = shutil.which("chromium")
    return webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=options)


def wait(driver, condition, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        if driver.execute_script(condition):
            return
        time.sleep(0.02)
    raise RuntimeError(f"timed out waiting for {condition}")


def fit_window(driver, width, height):
    """Sizes the window so that the frame fitted into the page is width x height."""
    for _ in range(8):
        size = driver.execute_script("const s = displaySize(); return [s.width, s.height];")
        if size == [width, height]:
            return
        window = driver.get_window_size()
        driver.set_window_size(window["width"] + width - size[0], window["height"] + max(0, height - size[1]) + 4)
        time.sleep(0.3)
    raise RuntimeError(f"the page fits the frame at {size}, not {width}x{height}")


def browser_processes(driver):
    """The browser's processes under its driver, by kind (--type=renderer, gpu-process, ... or browser)."""
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(pid))
    kinds, todo = {}, list(children.get(driver.service.process.pid, []))
    while todo:
        pid = todo.pop()
        todo += children.get(pid, [])
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        kind = re.search(r"--utility-sub-type=(\S+)", command) or re.search(r"--type=(\S+)", command)
        kinds[pid] = kind.group(1).split(".")[0] if kind else "browser"
    return kinds


def cpu_ms(kinds):
    """CPU milliseconds each kind of process has used so far."""
    used = {}
    for pid, kind in kinds.items():
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        used[kind] = used.get(kind, 0) + (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")
    return used


def play(driver, rate, seconds):
    driver.execute_script(f"document.getElementById('rate').value = '{rate}'; "
                          "document.getElementById('rate').dispatchEvent(new Event('change'));")
    kinds = browser_processes(driver)
    before = cpu_ms(kinds)
    driver.execute_script("setPlaying(true);")
    time.sleep(seconds)
    after = cpu_ms(kinds)
    stats = driver.execute_script("const s = kervaView.stats; s.elapsed = performance.now() - (s.clockStarted || s.started); "
                                  "setPlaying(false); return s;")
    wait(driver, "return kervaView.inFlight === 0")
    elapsed = stats["elapsed"] / 1000
    # Where a frame's time went, from the page's own timeline (pages before it have none).
    timeline = stats.get("timeline") or []
    refreshes = stats.get("refreshes") or []
    part = lambda i: statistics.median(t[i] for t in timeline) if timeline else float("nan")
    return {
        "presented": stats["presented"] / elapsed,
        "held": stats["presented"] / elapsed / float(rate) if float(rate) > 0 else 0,
        "drawn": stats["arrived"] / elapsed,
        "dropped": stats["dropped"],
        "dropped_between": stats.get("droppedBetweenRefreshes", float("nan")),
        "cached": stats["fromCache"],
        "draw_ms": stats["drawMs"] / max(1, stats["presented"]),
        "rgba_ms": stats["rgbaMs"] / max(1, stats["presented"]),
        "head_ms": part(0),
        "body_ms": part(1),
        "handed_ms": part(2),
        "ahead_ms": part(3),
        "late_refreshes": sum(1 for r in refreshes if r > 25) if refreshes else float("nan"),
        # The browser's CPU time a frame shown, by kind of process.
        "cpu": {kind: (after.get(kind, 0) - before.get(kind, 0)) / max(1, stats["presented"]) for kind in after},
    }


def png(width, height, rgba, level):
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, level)) + chunk(b"IEND", b""))


# Puts one frame on a canvas n times in the given form; gives milliseconds a frame.
FORM_TIMING = """
const [form, text, width, height, n, done] = arguments;
const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
const canvas = document.createElement('canvas');
canvas.width = width; canvas.height = height;
document.body.append(canvas);
const context = canvas.getContext('2d');
(async () => {
  const start = performance.now();
  for (let i = 0; i < n; i++) {
    if (form === 'rgba') {
      context.putImageData(new ImageData(new Uint8ClampedArray(bytes.buffer.slice(0)), width, height), 0, 0);
    } else if (form === 'rgba-bitmap') {
      const bitmap = await createImageBitmap(new ImageData(new Uint8ClampedArray(bytes.buffer.slice(0)), width, height));
      context.drawImage(bitmap, 0, 0);
      bitmap.close();
    } else {
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      context.drawImage(bitmap, 0, 0);
      bitmap.close();
    }
    context.getImageData(0, 0, 1, 1);  // waits for the drawing to be done
  }
  const ms = (performance.now() - start) / n;
  canvas.remove();
  done(ms);
})();
"""


def forms(driver, viewer_url, token, width, height, runs):
    base = viewer_url.split("?")[0]
    with urllib.request.urlopen(f"{base}frame?token={token}&k=0&w={width}&h={height}") as response:
        rgba = response.read()
    rows = []
    for form, level in (("rgba", None), ("rgba-bitmap", None), ("png", 0), ("png", 1)):
        if form.startswith("rgba"):
            data, encode_ms = rgba, 0.0
        else:
            start = time.perf_counter()
            data = png(width, height, rgba, level)
            encode_ms = (time.perf_counter() - start) * 1000
        text = base64.b64encode(data).decode()
        times = [driver.execute_async_script(FORM_TIMING, form, text, width, height, 20) for _ in range(runs)]
        name = {"rgba": "raw RGBA, putImageData", "rgba-bitmap": "raw RGBA, createImageBitmap"}.get(
            form, f"PNG zlib level {level}, createImageBitmap")
        rows.append((name, len(data), encode_ms, statistics.median(times)))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zorvante", required=True)
    parser.add_argument("--clip", required=True, help="the first frame of the 1920x1080 sequence")
    parser.add_argument("--clip2048", help="the first frame of a 2048x2048 sequence, played fitted at 1024x1024")
    parser.add_argument("--seconds", type=float, default=6)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", help="run only the cases whose label starts with this (\"1:1\", \"fit\")")
    parser.add_argument("--no-forms", action="store_true", help="leave out the forms of sending a frame")
    args = parser.parse_args()

    results = []
    runs = [(args.clip, (("fit 960x540", "fit", (960 + PANEL + 24, 900), (960, 540), ("0", "60")),
                         ("1:1 1920x1080", "1", (1920 + PANEL + 40, 1250), None, ("0", "24", "25"))))]
    if args.clip2048:
        runs.append((args.clip2048, (("fit 2048x2048 at 1024x1024", "fit", (1024 + PANEL + 24, 1300), (1024, 1024),
                                      ("0", "24", "25")),)))
    for clip, configs in runs:
        configs = tuple(c for c in configs if not args.only or c[0].startswith(args.only))
        if configs:
            play_clip(args, clip, configs, results)
    print_results(args, results)
    return 0


def play_clip(args, clip, configs, results):
    process = subprocess.Popen([args.zorvante, "view", clip, "--sequence", "--port", "0"], stdout=subprocess.PIPE,
                               text=True)
    url = re.search(r"http://\S+", process.stdout.readline()).group(0)
    token = url.split("token=")[1]
    try:
        for label, mode, window, fit, rates in configs:
            driver = browser(*window)
            try:
                driver.set_script_timeout(120)
                driver.get(url)
                wait(driver, "return document.body.dataset.ready === 'true' && kervaView.shown === 0")
                if fit:
                    fit_window(driver, *fit)
                else:
                    driver.execute_script(f"document.querySelector('[data-size=\"{mode}\"]').click();")
                    wait(driver, "const c = kervaView.clip; "
                                 "return document.getElementById('frame').dataset.size === `${c.width}x${c.height}`")
                wait(driver, "return kervaView.inFlight === 0 && kervaView.shown === 0")
                size = driver.execute_script("return document.getElementById('frame').dataset.size")
                for rate in rates:
                    runs = [play(driver, rate, args.seconds) for _ in range(args.runs)]
                    best = max(runs, key=lambda r: r["presented"])
                    median = {key: statistics.median(r[key] for r in runs) for key in runs[0] if key != "cpu"}
                    median["cpu"] = {kind: statistics.median(r["cpu"].get(kind, 0) for r in runs)
                                     for kind in runs[0]["cpu"]}
                    results.append((label, size, "as fast as drawn" if rate == "0" else f"{rate} fps", median, best))
                if not args.no_forms:
                    form_rows = forms(driver, url, token, *map(int, size.split("x")), args.runs)
                    results.append((label, size, "forms", form_rows, None))
            finally:
                driver.quit()
    finally:
        process.terminate()
        process.wait(timeout=30)


def print_results(args, results):
    print(f"zorvante view playing, headless Chromium, median of {args.runs} runs of {args.seconds:.0f} s")
    print()
    print("| size | canvas | rate asked | frames a second on screen (best) | rate held | frames drawn a second "
          "| dropped a run | from the cache a run | server: XGETVIDEO ms | server: RGBA ms |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for label, size, rate, median, best in results:
        if rate == "forms":
            continue
        held = f"{median['held'] * 100:.1f}%" if median["held"] else ""
        print(f"| {label} | {size} | {rate} | {median['presented']:.1f} ({best['presented']:.1f}) | {held} | "
              f"{median['drawn']:.1f} | {median['dropped']:.0f} | {median['cached']:.0f} | {median['draw_ms']:.2f} | "
              f"{median['rgba_ms']:.2f} |")
    print()
    print("Where a frame's time went (medians of the frames shown as they came from the server; none where every "
          "frame came from the cache): asked to its head, the head to the whole body, the body to the page, the page "
          "to the screen refresh that showed it; the screen refreshes more than 25 ms after the one before, and the "
          "steps dropped though their frame was there (passed over between two refreshes)")
    print()
    print("| size | rate asked | to the head ms | the body ms | to the page ms | drawn ahead by ms | refreshes late a run "
          "| dropped though drawn in time |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for label, size, rate, median, best in results:
        if rate == "forms":
            continue
        shown = lambda key, digits: "" if median[key] != median[key] else f"{median[key]:.{digits}f}"  # nan: none
        print(f"| {label} | {rate} | {shown('head_ms', 1)} | {shown('body_ms', 1)} | {shown('handed_ms', 1)} | "
              f"{shown('ahead_ms', 0)} | {shown('late_refreshes', 0)} | {shown('dropped_between', 0)} |")
    print()
    print("The browser's CPU time a frame shown, ms, by process (median of the runs)")
    print()
    kinds = sorted({kind for _, _, rate, median, _ in results if rate != "forms" for kind in median["cpu"]})
    print("| size | rate asked | " + " | ".join(kinds) + " | all |")
    print("|---|---|" + "---:|" * (len(kinds) + 1))
    for label, size, rate, median, best in results:
        if rate == "forms":
            continue
        cpu = median["cpu"]
        print(f"| {label} | {rate} | " + " | ".join(f"{cpu.get(kind, 0):.1f}" for kind in kinds) +
              f" | {sum(cpu.values()):.1f} |")
    print()
    print("| size | form | bytes | making it on the server, ms | putting it on a canvas, ms |")
    print("|---|---|---:|---:|---:|")
    for label, size, rate, rows, _ in results:
        if rate != "forms":
            continue
        for name, length, encode_ms, draw_ms in rows:
            print(f"| {label} | {name} | {length} | {encode_ms:.1f} | {draw_ms:.2f} |")


if __name__ == "__main__":
    sys.exit(main())
