#!/usr/bin/env python3
"""What the difference mode of zorvante view's page costs the page's own thread, in headless
Chromium: frame after frame of a clip taken at 1:1 against one frame of it, the time from a step
to its difference on screen and the longest the page went without a screen refresh meanwhile (a
page that takes the difference on its own thread stalls for as long as that takes). Several
programs (--zorvante, repeated) are run in turn, round after round, so that they are measured
beside each other at the same load. Run by bench/view.sh.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

STEP = """
const [k, done] = arguments;
const stats = document.getElementById('diff-stats');
const start = performance.now();
let last = start;
let gap = 0;
let longest = 0;
const tasks = new PerformanceObserver((list) => {
  for (const task of list.getEntries()) longest = Math.max(longest, task.duration);
});
tasks.observe({ type: 'longtask' });
show(k);
function tick() {
  const now = performance.now();
  gap = Math.max(gap, now - last);
  last = now;
  if (kervaView.shown === k && stats.dataset.largest !== undefined && kervaView.inFlight === 0) {
    for (const task of tasks.takeRecords()) longest = Math.max(longest, task.duration);
    tasks.disconnect();
    done([performance.now() - start, gap, longest]);
  } else {
    requestAnimationFrame(tick);
  }
}
requestAnimationFrame(tick);
"""


def browser():
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1400,1000",
                     "--force-device-scale-factor=1", "--no-first-run", "--disable-extensions",
                     "--disable-background-networking", "--disable-sync", "--disable-component-update"):
        options.add_argument(argument)
    options.binary_location = shutil.which("chromium")
    return webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=options)


def run(driver, zorvante, clip, steps):
    """[(ms from the step to its difference on screen, longest ms between two refreshes)] a step."""
    process = subprocess.Popen([zorvante, "view", clip, "--sequence", "--port", "0"], stdout=subprocess.PIPE, text=True)
    try:
        url = re.search(r"http://\S+", process.stdout.readline()).group(0)
        driver.get(f"{url}&k=0&cmp=diff&cs=frame&cf=0")
        driver.set_script_timeout(120)
        for _ in range(3000):
            if driver.execute_script("return document.body.dataset.ready === 'true'"):
                break
            time.sleep(0.02)
        driver.execute_async_script(STEP, 0)  # frame 0 against itself: the page is up
        return [driver.execute_async_script(STEP, k) for k in range(1, steps + 1)]
    finally:
        process.terminate()
        process.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zorvante", action="append", required=True, help="a program to measure (repeat to compare)")
    parser.add_argument("--clip", required=True, help="the first frame of a sequence")
    parser.add_argument("--steps", type=int, default=12)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    driver = browser()
    results = {program: [] for program in args.zorvante}
    try:
        for _ in range(args.rounds):
            for program in args.zorvante:
                results[program] += run(driver, program, args.clip, args.steps)
    finally:
        driver.quit()
    print(f"difference at 1:1, {args.steps} steps x {args.rounds} rounds, load {os.getloadavg()[0]:.1f} at the end")
    print()
    print("| program | step to its difference ms (median) | longest without a refresh ms (median / worst) "
          "| longest task of the page's thread ms (median / worst; 0: none of 50 ms) |")
    print("|---|---:|---:|---:|")
    for program, steps in results.items():
        shown = statistics.median(s[0] for s in steps)
        gaps = [s[1] for s in steps]
        tasks = [s[2] for s in steps]
        print(f"| {program} | {shown:.0f} | {statistics.median(gaps):.0f} / {max(gaps):.0f} | "
              f"{statistics.median(tasks):.0f} / {max(tasks):.0f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
