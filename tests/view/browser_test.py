#!/usr/bin/env python3
"""zorvante view in headless Chromium: the page shows what zorvante render draws, pixel for pixel;
keys, the timeline and play move the frame; a frame that cannot be drawn is marked; requests
without the token or with a foreign Host header are refused; SIGINT and SIGTERM stop the server.

Exits 77 (skipped) with the reason when Chromium, its driver or Selenium is missing. With
KERVA_VIEW_SCREENSHOT=FILE it also saves a screenshot of the page with the sample clip.
"""
import argparse
import base64
import http.client
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

SKIP = 77
WAIT = 20  # seconds a page has to reach a state; never a measure of speed

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("SKIPPED: python3-selenium is not installed (bash tools/setup.sh installs it)")
    sys.exit(SKIP)

ARGS = None


def start_browser(width=1280, height=800):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     f"--window-size={width},{height}", "--force-device-scale-factor=1",
                     "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                     "--disable-background-networking", "--disable-sync", "--disable-component-update"):
        options.add_argument(argument)
    options.binary_location = shutil.which("chromium")
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)


class Viewer:
    """zorvante view on a free loopback port, its URL read from the line it prints."""

    def __init__(self, *args):
        self.process = subprocess.Popen([ARGS.zorvante, "view", *args, "--port", "0"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"http://\S+", line)
        if not match:
            self.process.kill()
            raise RuntimeError(f"zorvante view printed no URL: {line!r} {self.process.stderr.read()!r}")
        self.url = match.group(0)
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def get(self, path, host=None):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=WAIT)
        connection.putrequest("GET", path, skip_host=True)
        connection.putheader("Host", host if host is not None else f"{self.host}:{self.port}")
        connection.endheaders()
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response.status, body

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        out, err = self.process.communicate(timeout=WAIT)
        return self.process.returncode, out, err


def read_pam(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2])
    return int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"]), data[end:]


def render(clip, frame, width, height, sequence=True):
    out = os.path.join(ARGS.work, f"render-{frame}-{width}x{height}.pam")
    command = [ARGS.zorvante, "render", clip, "--frame", str(frame), "--size", f"{width}x{height}!", "--filter", "point",
               "--out", out]
    if sequence:
        command.append("--sequence")
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return read_pam(out)


CANVAS_PIXELS = """
const canvas = document.getElementById('frame');
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let text = '';
for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
return [canvas.width, canvas.height, btoa(text)];
"""


class PageTest(unittest.TestCase):
    driver = None

    @classmethod
    def setUpClass(cls):
        cls.driver = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def wait(self, condition, what):
        try:
            return WebDriverWait(self.driver, WAIT, poll_frequency=0.02).until(lambda d: condition())
        except Exception as error:  # the page state says more than the timeout
            self.fail(f"{what}: {error!r}; position {self.position()!r}")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def position(self):
        return self.js("const p = document.getElementById('position'); return p && p.textContent;")

    def open(self, viewer):
        self.driver.get(viewer.url)
        self.wait(lambda: self.js("return document.body.dataset.ready === 'true' && "
                                  "document.getElementById('frame').dataset.frame !== undefined"), "the page is up")

    def link(self):
        """The page's URL once it has caught up with the view, which it follows a moment later."""
        self.wait(lambda: self.js("return location.search === '?' + new URLSearchParams(stateParams())"),
                  "the URL follows the view")
        return self.driver.current_url

    def shown(self):
        return self.js("const c = document.getElementById('frame'); "
                       "return c.dataset.frame === undefined ? -1 : Number(c.dataset.frame);")

    def wait_shown(self, frame):
        self.wait(lambda: self.shown() == frame and self.js("return kervaView.inFlight") == 0, f"frame {frame} shown")

    def canvas(self):
        width, height, text = self.js(CANVAS_PIXELS)
        return width, height, base64.b64decode(text)

    def screenshot(self, name):
        """With KERVA_VIEW_SCREENSHOTS=DIR, saves the page as DIR/name."""
        folder = os.environ.get("KERVA_VIEW_SCREENSHOTS")
        if folder:
            time.sleep(0.3)
            self.driver.save_screenshot(os.path.join(folder, name))

    def keys(self, *keys, shift=False):
        actions = ActionChains(self.driver)
        if shift:
            actions.key_down(Keys.SHIFT)
        actions.send_keys(*keys)
        if shift:
            actions.key_up(Keys.SHIFT)
        actions.perform()


class SequencePage(PageTest):
    """The sample sequence with frame 5 cut short."""

    broken = 5

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        sample = os.path.join(ARGS.work, "sample")
        subprocess.run([ARGS.make_sample, sample], check=True, stdout=subprocess.DEVNULL)
        cls.clip = os.path.join(sample, "sequence", "SHOT00.TGA")
        with open(os.path.join(sample, "sequence", f"SHOT{cls.broken:02}.TGA"), "r+b") as f:
            f.truncate(10)
        cls.frames = len(os.listdir(os.path.dirname(cls.clip)))
        cls.viewer = Viewer(cls.clip, "--sequence")

    @classmethod
    def tearDownClass(cls):
        cls.viewer.stop()
        super().tearDownClass()

    def setUp(self):
        self.open(self.viewer)

    def test_frame_on_the_canvas_is_what_render_draws_at_that_size(self):
        self.keys(Keys.ARROW_RIGHT * 3)
        self.wait_shown(3)
        # Above 1:1 the plug-in draws at 1:1 and the page shows its pixels as squares; below, the
        # plug-in draws at the size shown.
        for size, expected, zoom in (("fit", (160, 90), None), ("1", (160, 90), "100%"), ("2", (160, 90), "200%"),
                                     ("-", (160, 90), "100%"), ("-", (80, 45), "50%"), ("-", (40, 23), "25%")):
            with self.subTest(size=size, zoom=zoom):
                if size == "-":
                    self.keys("-")
                else:
                    self.driver.find_element(By.CSS_SELECTOR, f'[data-size="{size}"]').click()
                self.wait(lambda: self.js("return document.getElementById('frame').dataset.size") ==
                          f"{expected[0]}x{expected[1]}", f"drawn at {expected}")
                self.wait_shown(3)
                shown = self.driver.find_element(By.ID, "zoom").text
                if size == "fit":
                    self.assertTrue(shown.startswith("fit "), shown)
                else:
                    self.assertEqual(shown, zoom)
                width, height, pixels = self.canvas()
                reference_width, reference_height, depth, reference = render(self.clip, 3, width, height)
                self.assertEqual((reference_width, reference_height, depth), (width, height, 3))
                self.assertEqual(pixels[3::4], b"\xff" * (width * height))
                rgb = bytes(b for i, b in enumerate(pixels) if i % 4 != 3)
                self.assertTrue(rgb == reference, f"{size}: the canvas differs from zorvante render at {width}x{height}")

    def test_keys_step_through_the_clip(self):
        last = self.frames - 1
        for keys, shift, frame in ((Keys.END, False, last), (Keys.HOME, False, 0), (Keys.ARROW_RIGHT * 2, False, 2),
                                   (Keys.ARROW_LEFT, False, 1), (Keys.ARROW_RIGHT, True, 11),
                                   (Keys.ARROW_RIGHT, False, last), (Keys.ARROW_LEFT, True, 1)):
            with self.subTest(keys=keys, shift=shift):
                self.keys(keys, shift=shift)
                self.wait_shown(frame)
                self.assertIn(f"frame {frame} of 0-{last} · time {frame * 600} · SHOT{frame:02}.TGA", self.position())

    def test_timeline_shows_the_frame_under_the_pointer_and_scrubs_to_it(self):
        timeline = self.driver.find_element(By.ID, "timeline")
        width = timeline.size["width"]
        for frame in (7, 2, self.frames - 1):
            with self.subTest(frame=frame):
                offset = int((frame + 0.5) / self.frames * width - width / 2)
                ActionChains(self.driver).move_to_element_with_offset(timeline, offset, 0).perform()
                tip = self.driver.find_element(By.ID, "tip")
                self.wait(lambda: tip.is_displayed() and f"SHOT{frame:02}.TGA" in tip.text, "the tip names the frame")
                self.assertTrue(tip.text.startswith(f"{frame}"))
                ActionChains(self.driver).click().perform()
                self.wait_shown(frame)

    def test_play_advances_and_pause_stops(self):
        self.keys(Keys.SPACE)
        self.wait(lambda: self.js("return kervaView.stats.shown") >= 5, "five frames shown while playing")
        self.assertTrue(self.js("return kervaView.playing"))
        self.keys(Keys.SPACE)
        self.wait(lambda: not self.js("return kervaView.playing") and self.js("return kervaView.inFlight") == 0,
                  "paused")
        # Playing loops over the clip, so the frame it stops on may be any, frame 0 included.
        held = self.shown()
        count = self.js("return kervaView.stats.shown")
        self.assertEqual(self.js("return kervaView.frame"), held)
        time.sleep(0.3)
        self.assertEqual(self.shown(), held)
        self.assertEqual(self.js("return kervaView.stats.shown"), count)

    def set_rate(self, rate):
        self.js("const r = document.getElementById('rate'); r.value = arguments[0]; "
                "r.dispatchEvent(new Event('change'));", str(rate))

    def play_until(self, presented):
        self.keys(Keys.SPACE)
        self.wait(lambda: self.js("return kervaView.stats.presented") >= presented, f"{presented} frames shown")
        self.keys(Keys.SPACE)
        self.wait(lambda: not self.js("return kervaView.playing") and self.js("return kervaView.inFlight") == 0,
                  "paused")
        return self.js("return kervaView.stats.history")

    def test_play_between_in_and_out_points_looping_back_and_forth_and_once(self):
        self.keys(Keys.ARROW_RIGHT * 2, "i", Keys.ARROW_RIGHT * 4, "o")
        timeline = self.driver.find_element(By.ID, "timeline")
        self.wait(lambda: (timeline.get_attribute("data-in"), timeline.get_attribute("data-out")) == ("2", "6"),
                  "in and out marked")
        self.set_rate(0)  # every frame shown, in order
        bounce = [2, 3, 4, 5, 6, 5, 4, 3]
        for mode, cycle in (("loop", [2, 3, 4, 5, 6]), ("pingpong", bounce)):
            with self.subTest(mode=mode):
                self.js("const l = document.getElementById('loop'); l.value = arguments[0]; "
                        "l.dispatchEvent(new Event('change'));", mode)
                self.keys(Keys.HOME)  # outside the range: play starts at the in point
                self.wait_shown(0)
                history = self.play_until(14)
                self.assertEqual(history[0], 3)  # the step after the in point
                start = cycle.index(history[0])
                self.assertEqual(history, [cycle[(start + i) % len(cycle)] for i in range(len(history))])
                # Each frame was drawn once; the rest came from the frames kept.
                self.assertGreater(self.js("return kervaView.stats.fromCache"), 0)
                self.assertLessEqual(self.js("return kervaView.cache.bytes"), 384 << 20)
        with self.subTest(mode="once"):
            self.keys("l")  # ping-pong -> once
            self.assertEqual(self.js("return kervaView.loop"), "once")
            self.keys(Keys.SPACE)
            self.wait(lambda: not self.js("return kervaView.playing"), "stopped at the out point")
            self.assertEqual(self.shown(), 6)
        link = self.link()
        for part in ("in=2", "out=6", "loop=once", "rate=0"):
            self.assertIn(part, link)
        self.driver.get(link)
        self.wait(lambda: self.js("return document.body.dataset.ready") == "true", "reopened")
        self.assertEqual(self.driver.find_element(By.ID, "timeline").get_attribute("data-in"), "2")
        self.assertEqual(self.js("return [kervaView.marks.out, kervaView.loop, kervaView.rate]"), [6, "once", 0])

    def test_dropped_frames_are_counted_and_shown(self):
        self.set_rate(60)
        self.keys(Keys.SPACE)
        self.wait(lambda: self.js("return kervaView.stats.presented") >= 20, "twenty frames shown")
        stats = self.driver.find_element(By.ID, "play-stats")
        self.assertTrue(stats.is_displayed())
        self.assertRegex(stats.text, r"^[0-9.]+ fps of 60 · [0-9]+ dropped · [0-9]+ drawn ahead or kept$")
        self.keys(Keys.SPACE)
        self.wait(lambda: not self.js("return kervaView.playing"), "paused")
        presented, dropped, shown = self.js(
            "const s = kervaView.stats; return [s.presented, s.dropped, kervaView.play.shown];")
        # Every step whose time came was shown or counted as dropped.
        self.assertEqual(presented + dropped, shown)
        self.assertEqual(int(stats.get_attribute("data-dropped")), dropped)

    def test_orientation_names_the_frame_every_way_and_lists_every_key(self):
        self.set_rate(6)
        self.keys(Keys.ARROW_RIGHT * 7)
        self.wait_shown(7)
        where = self.driver.find_element(By.ID, "orientation")
        self.wait(lambda: where.get_attribute("data-index") == "7", "frame 7")
        self.assertEqual((where.get_attribute("data-number"), where.get_attribute("data-time"),
                          where.get_attribute("data-timecode")), ("7", "4200", "00:00:01:01"))
        self.assertIn("file number 7", where.text)
        self.assertIn("4200 host units", where.text)
        self.keys("?")
        help = self.driver.find_element(By.ID, "help")
        self.wait(lambda: help.is_displayed(), "the keys")
        listed = help.text
        for key in ("Space", "I O U", "L", "+ -", "0 1", "K B A C", "P W D X", "M", "S", "F", "?"):
            self.assertIn(key, listed)
        self.keys(Keys.ESCAPE)
        self.wait(lambda: not help.is_displayed(), "the keys hidden")
        self.driver.find_element(By.ID, "help-button").click()
        self.wait(lambda: help.is_displayed(), "the keys from the button")
        self.driver.find_element(By.ID, "help-button").click()
        self.wait(lambda: not help.is_displayed(), "the keys hidden by the button")
        # Letters as the list writes them work as well, and keys typed into a field of the bar are its own.
        self.keys("L")
        self.assertEqual(self.js("return kervaView.loop"), "pingpong")
        self.keys("l", "l")
        self.assertEqual(self.js("return kervaView.loop"), "loop")
        field = self.driver.find_element(By.ID, "compare-frame")
        self.js("arguments[0].hidden = false;", field)
        field.click()
        field.send_keys(Keys.ARROW_RIGHT, "1")
        self.assertEqual(self.js("return [kervaView.frame, kervaView.zoom]"), [7, "fit"])
        self.js("arguments[0].blur(); arguments[0].hidden = true;", field)
        self.keys("f")
        self.wait(lambda: self.js("return document.fullscreenElement !== null"), "fullscreen")
        self.keys("f")
        self.wait(lambda: self.js("return document.fullscreenElement === null"), "out of fullscreen")

    def test_a_frame_that_cannot_be_drawn_is_marked(self):
        timeline = self.driver.find_element(By.ID, "timeline")
        self.wait(lambda: timeline.get_attribute("data-broken") == str(self.broken), "the timeline marks frame 5")
        self.keys(Keys.ARROW_RIGHT * self.broken)
        self.wait(lambda: self.shown() == self.broken, "frame 5 shown")
        self.assertEqual(self.js("return document.getElementById('frame').dataset.broken"), "true")
        note = self.driver.find_element(By.ID, "broken-note")
        self.assertTrue(note.is_displayed())
        self.assertIn("could not be drawn", note.text)
        self.assertIn("SHOT05.TGA", note.text)
        line = self.driver.find_element(By.ID, "status").text
        self.assertIn("frame 5 could not be drawn", line)
        self.assertNotIn(" ms", line)

    def test_sheet_shows_every_frame_drawn_by_the_plugin_and_a_click_opens_one(self):
        self.driver.find_element(By.ID, "mode-sheet").click()
        drawn = f"figure[data-drawn='true']"
        self.wait(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, drawn)) == self.frames - 1 and
                  len(self.driver.find_elements(By.CSS_SELECTOR, "figure.broken")) == 1, "every thumbnail drawn")
        broken = self.driver.find_element(By.CSS_SELECTOR, "figure.broken")
        self.assertEqual(broken.get_attribute("data-frame"), str(self.broken))
        self.driver.find_element(By.CSS_SELECTOR, "figure[data-frame='7']").click()
        self.wait_shown(7)
        self.assertTrue(self.driver.find_element(By.ID, "stage").is_displayed())

    def test_panel_says_what_info_says_of_the_frame(self):
        self.keys(Keys.ARROW_RIGHT * 4)
        self.wait_shown(4)
        panel = self.driver.find_element(By.ID, "frame-info")
        self.wait(lambda: "SHOT04.TGA" in panel.text, "the panel shows frame 4")
        for text in ("header\ntype 10 (run-length true colour)", 'image ID\n13 bytes: "SHOT frame 04"',
                     "attributes type 0 (no alpha)", "author\nKerva sample",
                     "alpha\ndropped, the picture is opaque"):
            self.assertIn(text, panel.text)

    def test_screenshot(self):
        path = os.environ.get("KERVA_VIEW_SCREENSHOT")
        if not path:
            self.skipTest("KERVA_VIEW_SCREENSHOT not set")
        self.driver.set_window_size(1100, 760)
        self.open(self.viewer)
        self.keys(Keys.ARROW_RIGHT * 4)
        self.wait_shown(4)
        self.wait(lambda: self.js("return kervaView.panelFrame") == 4 and
                  self.driver.find_element(By.ID, "timeline").get_attribute("data-broken") == str(self.broken),
                  "the page settled")
        self.driver.save_screenshot(path)


class StillAlpha(PageTest):
    """Stills with alpha: the canvas holds what render writes, with info's alpha decision applied."""

    def check(self, name, expected_use):
        still = os.path.join(ARGS.work, "sample", "stills", name)
        viewer = Viewer(still)
        try:
            self.open(viewer)
            self.driver.find_element(By.CSS_SELECTOR, '[data-size="1"]').click()
            self.wait(lambda: self.js("return document.getElementById('frame').dataset.size") is not None and
                      self.js("return kervaView.inFlight") == 0, "drawn at 1:1")
            width, height, pixels = self.canvas()
            ref_width, ref_height, depth, reference = render(still, 0, width, height, sequence=False)
            self.assertEqual((ref_width, ref_height), (width, height))
            if expected_use == "none":
                self.assertEqual(depth, 3)
                self.assertEqual(pixels[3::4], b"\xff" * (width * height))
                self.assertTrue(bytes(b for i, b in enumerate(pixels) if i % 4 != 3) == reference)
                return
            self.assertEqual(depth, 4)
            self.assertEqual(pixels[3::4], reference[3::4])  # alpha exactly
            # The canvas keeps colours premultiplied, so a faint pixel reads back to within 255 / alpha.
            for i in range(0, len(pixels), 4):
                alpha = reference[i + 3]
                if alpha == 0:
                    continue
                for c in range(3):
                    self.assertLessEqual(abs(pixels[i + c] - reference[i + c]), 255 // alpha + 1, f"pixel {i // 4}")
            self.assertGreater(reference[3::4].count(0), 0)  # the checkerboard shows somewhere
        finally:
            viewer.stop()

    def test_alpha_kept_premultiplied_divided_out_and_all_zero_dropped(self):
        sample = os.path.join(ARGS.work, "sample")
        if not os.path.isdir(sample):
            subprocess.run([ARGS.make_sample, sample], check=True, stdout=subprocess.DEVNULL)
        for name, use in (("badge32.tga", "straight"), ("badge32_premultiplied.tga", "premultiplied"),
                          ("zero_alpha32.tga", "none")):
            with self.subTest(still=name):
                self.check(name, use)


def read_targa(path):
    with open(path, "rb") as f:
        data = f.read()
    header = data[:18]
    return {"width": header[12] | header[13] << 8, "height": header[14] | header[15] << 8,
            "descriptor": header[17], "id": header[0], "map_type": header[1], "map_first": header[3] | header[4] << 8,
            "map_length": header[5] | header[6] << 8, "entry_bits": header[7], "data": data}


class Inspector(PageTest):
    """Zoom and pan, pixel readouts, alpha views and the view kept in the URL, on stills."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        sample = os.path.join(ARGS.work, "inspector")
        subprocess.run([ARGS.make_sample, sample], check=True, stdout=subprocess.DEVNULL)
        cls.stills = os.path.join(sample, "stills")
        cls.viewers = {}

    @classmethod
    def tearDownClass(cls):
        for viewer in cls.viewers.values():
            viewer.stop()
        super().tearDownClass()

    def viewer(self, name):
        if name not in self.viewers:
            self.viewers[name] = Viewer(os.path.join(self.stills, name))
        return self.viewers[name]

    def zoom(self):
        return self.js("return Number(document.getElementById('zoom').dataset.zoom)")

    def picture_point(self, client_x, client_y):
        """The picture coordinate (fractional) under a point of the window."""
        return self.js("const b = document.getElementById('frame-box').getBoundingClientRect(); "
                       "const c = kervaView.clip; "
                       "return [(arguments[0] - b.left) / b.width * c.width, (arguments[1] - b.top) / b.height * c.height];",
                       client_x, client_y)

    def stage_point(self, fx, fy):
        """Window coordinates of the point at fractions fx, fy of the stage."""
        return self.js("const b = document.getElementById('stage').getBoundingClientRect(); "
                       "return [b.left + b.width * arguments[0], b.top + b.height * arguments[1]];", fx, fy)

    def point_at(self, x, y):
        """Moves the pointer over picture pixel (x, y); gives the window point."""
        cx, cy = self.js("const b = document.getElementById('frame-box').getBoundingClientRect(); "
                         "const c = kervaView.clip; "
                         "return [b.left + (arguments[0] + 0.5) * b.width / c.width, "
                         "b.top + (arguments[1] + 0.5) * b.height / c.height];", x, y)
        stage = self.driver.find_element(By.ID, "stage")
        box = stage.rect
        ActionChains(self.driver).move_to_element_with_offset(
            stage, round(cx - box["x"] - box["width"] / 2), round(cy - box["y"] - box["height"] / 2)).perform()
        return cx, cy

    def test_wheel_zooms_about_the_pointer_keys_zoom_and_drag_pans(self):
        from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
        self.open(self.viewer("bars16.tga"))
        stage = self.driver.find_element(By.ID, "stage")
        fitted = self.zoom()
        for dx, dy, delta in ((-100, -50, -200), (120, 60, -300), (30, -40, 250)):
            with self.subTest(dx=dx, dy=dy, delta=delta):
                box = stage.rect
                cx, cy = box["x"] + box["width"] / 2 + dx, box["y"] + box["height"] / 2 + dy
                before = self.picture_point(cx, cy)
                zoom = self.zoom()
                ActionChains(self.driver).scroll_from_origin(ScrollOrigin.from_element(stage, dx, dy), 0, delta).perform()
                self.wait(lambda: abs(self.zoom() - zoom) > 1e-6, "the wheel zoomed")
                self.assertEqual(self.zoom() > zoom, delta < 0)
                after = self.picture_point(cx, cy)
                self.assertAlmostEqual(before[0], after[0], delta=0.6)
                self.assertAlmostEqual(before[1], after[1], delta=0.6)
        for key, expected in (("0", fitted), ("1", 1), ("+", 2), ("+", 4), ("-", 2)):
            with self.subTest(key=key):
                self.keys(key)
                self.wait(lambda: abs(self.zoom() - expected) < 1e-6, f"zoom {expected}")
        self.assertEqual(self.driver.find_element(By.ID, "zoom").text, "200%")
        # Pixels are squares above 1:1: the canvas holds the 1:1 drawing, shown twice as large.
        self.wait(lambda: self.js("return document.getElementById('frame').dataset.size") == "128x64", "drawn at 1:1")
        self.assertEqual(self.js("return getComputedStyle(document.getElementById('frame')).imageRendering"),
                         "pixelated")
        self.assertEqual(self.js("return document.getElementById('frame-box').getBoundingClientRect().width"), 256)
        cx, cy = self.stage_point(0.5, 0.5)
        before = self.picture_point(cx, cy)
        ActionChains(self.driver).move_to_element(stage).click_and_hold().move_by_offset(40, 0).move_by_offset(
            40, -30).release().perform()
        after = self.picture_point(cx, cy)
        self.assertAlmostEqual(before[0] - after[0], 80 / 2, delta=0.6)
        self.assertAlmostEqual(before[1] - after[1], -30 / 2, delta=0.6)
        self.assertFalse(self.driver.find_element(By.ID, "pinned").is_displayed())  # a drag pins nothing

    def test_pixel_readout_names_the_file_position_and_the_values_drawn(self):
        for name in ("wheel_mapped8.tga", "ramp_grey8.tga", "badge32.tga"):
            with self.subTest(still=name):
                path = os.path.join(self.stills, name)
                viewer = self.viewer(name)
                self.open(viewer)
                self.keys("1", "+", "+")  # pixels 4 screen pixels wide, so that the pointer lands inside
                self.wait(lambda: self.js("return kervaView.inFlight") == 0 and self.zoom() == 4, "at 4:1")
                tga = read_targa(path)
                w, h = tga["width"], tga["height"]
                top_first, right_to_left = tga["descriptor"] & 0x20, tga["descriptor"] & 0x10
                _, _, depth, reference = render(path, 0, w, h, sequence=False)
                for x, y in ((3, 5), (w - 2, h - 1), (w // 2, h // 3)):
                    self.point_at(x, y)
                    readout = self.driver.find_element(By.ID, "readout")
                    self.wait(lambda: readout.get_attribute("data-x") == str(x) and
                              readout.get_attribute("data-y") == str(y), f"the readout of {x},{y}")
                    data = {key: readout.get_attribute(f"data-{key}") for key in
                            ("column", "row", "origin", "b", "g", "r", "a", "index")}
                    self.assertEqual(int(data["column"]), w - 1 - x if right_to_left else x)
                    self.assertEqual(int(data["row"]), y if top_first else h - 1 - y)
                    self.assertEqual(data["origin"], f"{'top' if top_first else 'bottom'}-"
                                                     f"{'right' if right_to_left else 'left'}")
                    self.assertIn(f"origin {data['origin']}", readout.text)
                    at = (y * w + x) * depth
                    self.assertEqual((int(data["r"]), int(data["g"]), int(data["b"])), tuple(reference[at:at + 3]))
                    if depth == 4:
                        self.assertEqual(int(data["a"]), reference[at + 3])
                    if tga["map_type"]:
                        # The index names the map entry whose colour was drawn.
                        entry = 18 + tga["id"] + (int(data["index"]) - tga["map_first"]) * tga["entry_bits"] // 8
                        self.assertEqual(tuple(tga["data"][entry:entry + 3]),
                                         (int(data["b"]), int(data["g"]), int(data["r"])))
                    else:
                        self.assertIsNone(data["index"])
                # A click pins the readout; it stays when the pointer moves on.
                self.point_at(7, 2)
                ActionChains(self.driver).click().perform()
                pinned = self.driver.find_element(By.ID, "pinned")
                self.wait(lambda: pinned.is_displayed() and pinned.get_attribute("data-x") == "7", "pinned")
                self.point_at(1, 1)
                self.wait(lambda: self.driver.find_element(By.ID, "readout").get_attribute("data-x") == "1", "moved")
                self.assertEqual((pinned.get_attribute("data-x"), pinned.get_attribute("data-y")), ("7", "2"))
                self.assertTrue(self.driver.find_element(By.ID, "pin-mark").is_displayed())
                if name == "wheel_mapped8.tga":
                    self.screenshot("view-zoom.png")

    def test_alpha_views_show_alpha_colour_and_a_chosen_backdrop(self):
        path = os.path.join(self.stills, "badge32.tga")
        self.open(self.viewer("badge32.tga"))
        self.keys("1")
        self.wait(lambda: self.js("return kervaView.inFlight") == 0 and
                  self.js("return document.getElementById('frame').dataset.size") == "96x96", "at 1:1")
        _, _, depth, reference = render(path, 0, 96, 96, sequence=False)
        self.assertEqual(depth, 4)
        alpha = reference[3::4]
        colour = bytes(b for i, b in enumerate(reference) if i % 4 != 3)
        self.js("const b = document.getElementById('backdrop'); b.value = '#ff8000'; "
                "b.dispatchEvent(new Event('input'));")
        for key, view in (("a", "alpha"), ("c", "colour"), ("b", "backdrop"), ("k", "checker")):
            with self.subTest(view=view):
                self.keys(key)
                self.wait(lambda: self.js("return document.getElementById('frame').dataset.view") == view, view)
                _, _, pixels = self.canvas()
                rgb = bytes(b for i, b in enumerate(pixels) if i % 4 != 3)
                if view == "alpha":
                    self.assertEqual(pixels[0::4], alpha)
                    self.assertEqual(pixels[1::4], alpha)
                    self.assertEqual(pixels[3::4], b"\xff" * len(alpha))
                elif view == "colour":
                    self.assertEqual(rgb, colour)
                    self.assertEqual(pixels[3::4], b"\xff" * len(alpha))
                elif view == "backdrop":
                    for i in range(0, len(reference), 4):
                        a = reference[i + 3]
                        for c, under in enumerate((0xff, 0x80, 0x00)):
                            self.assertLessEqual(abs(pixels[i + c] - (reference[i + c] * a + under * (255 - a)) / 255), 1)
                else:
                    self.assertEqual(pixels[3::4], alpha)
                    self.assertTrue(self.js("return document.getElementById('frame-box').classList.contains('checker')"))
        self.assertEqual(self.driver.find_element(By.ID, "alpha-view").get_attribute("value"), "checker")

    def test_a_link_reopens_the_same_view(self):
        viewer = self.viewer("wheel_mapped8.tga")
        self.open(viewer)
        self.keys("1", "+", "+")
        self.wait(lambda: self.zoom() == 4, "zoom 4")
        stage = self.driver.find_element(By.ID, "stage")
        ActionChains(self.driver).move_to_element(stage).click_and_hold().move_by_offset(-60, 20).release().perform()
        self.keys("a")
        self.point_at(20, 10)
        ActionChains(self.driver).click().perform()
        self.wait(lambda: self.driver.find_element(By.ID, "pinned").get_attribute("data-x") == "20", "pinned")
        link = self.link()
        view = self.js("return [kervaView.zoom, kervaView.origin.x, kervaView.origin.y, kervaView.alphaView]")
        self.assertIn("token=", link)
        self.driver.get("about:blank")
        self.driver.get(link)
        self.wait(lambda: self.js("return document.body.dataset.ready === 'true' && kervaView.inFlight === 0 && "
                                  "document.getElementById('frame').dataset.frame !== undefined"), "reopened")
        again = self.js("return [kervaView.zoom, kervaView.origin.x, kervaView.origin.y, kervaView.alphaView]")
        self.assertEqual(again[0], view[0])
        self.assertAlmostEqual(again[1], view[1], delta=1)
        self.assertAlmostEqual(again[2], view[2], delta=1)
        self.assertEqual(again[3], "alpha")
        pinned = self.driver.find_element(By.ID, "pinned")
        self.wait(lambda: pinned.is_displayed() and (pinned.get_attribute("data-x"), pinned.get_attribute("data-y")) ==
                  ("20", "10"), "the pin is back")


def largest_difference(a, b, width):
    """The largest sample difference of two RGB(A) pictures of one layout, and the first pixel with it."""
    best, where = 0, 0
    for i, (x, y) in enumerate(zip(a, b)):
        if abs(x - y) > best:
            best, where = abs(x - y), i
    return best, where


class Compare(PageTest):
    """Two frames of a clip, and a clip given with --compare, side by side, as a wipe and as a difference."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        sample = os.path.join(ARGS.work, "compare")
        subprocess.run([ARGS.make_sample, sample], check=True, stdout=subprocess.DEVNULL)
        cls.clip = os.path.join(sample, "sequence", "SHOT00.TGA")
        cls.stills = os.path.join(sample, "stills")

    def canvas_of(self, element_id):
        width, height, text = self.js(CANVAS_PIXELS.replace("'frame'", f"'{element_id}'"))
        return width, height, base64.b64decode(text)

    def stats(self):
        return self.js("return Object.assign({}, document.getElementById('diff-stats').dataset)")

    def wait_stats(self, condition, what):
        """The difference's figures once they are there and condition(figures) holds, read once a
        poll: the page clears them while it takes the difference again (a frame redrawn)."""
        def taken():
            stats = self.stats()
            return stats.get("largest") is not None and condition(stats) and stats
        return self.wait(taken, what)

    def test_two_frames_of_the_clip_as_a_difference_side_by_side_and_wiped(self):
        viewer = Viewer(self.clip, "--sequence")
        try:
            self.open(viewer)
            self.keys(Keys.ARROW_RIGHT * 4, "m", Keys.ARROW_LEFT)  # frame 4 is the one compared with
            self.wait_shown(3)
            self.keys("d")
            stats = self.wait_stats(
                lambda _: self.js("return document.getElementById('frame').dataset.size") == "160x90", "the difference")
            _, _, _, three = render(self.clip, 3, 160, 90)
            _, _, _, four = render(self.clip, 4, 160, 90)
            largest, where = largest_difference(three, four, 160)
            self.assertGreater(largest, 0)
            self.assertEqual(int(stats["largest"]), largest)
            self.assertEqual((int(stats["x"]), int(stats["y"])), ((where // 3) % 160, (where // 3) // 160))
            self.assertIn(f"largest difference {largest}", self.driver.find_element(By.ID, "diff-stats").text)
            _, _, pixels = self.canvas_of("frame")
            rgb = bytes(b for i, b in enumerate(pixels) if i % 4 != 3)
            self.assertEqual(rgb, bytes(abs(x - y) for x, y in zip(three, four)))
            # Side by side: the frame compared, drawn at the same size, right of the frame shown.
            self.keys("p")
            self.wait(lambda: self.driver.find_element(By.ID, "frame-b-box").is_displayed(), "side by side")
            _, _, beside = self.canvas_of("frame-b")
            self.assertEqual(bytes(b for i, b in enumerate(beside) if i % 4 != 3), four)
            a = self.driver.find_element(By.ID, "frame-box").rect
            self.wait(lambda: self.driver.find_element(By.ID, "frame-b-box").rect ==
                      dict(a, x=self.driver.find_element(By.ID, "frame-b-box").rect["x"]), "the same size and row")
            b = self.driver.find_element(By.ID, "frame-b-box").rect
            self.assertGreaterEqual(b["x"], a["x"] + a["width"])
            # Fitted, both fit the stage.
            stage = self.driver.find_element(By.ID, "stage").rect
            self.assertGreaterEqual(a["x"], stage["x"] - 1)
            self.assertLessEqual(b["x"] + b["width"], stage["x"] + stage["width"] + 1)
            # A wipe: the frame compared over the frame shown, right of the line, which drags.
            self.keys("w")
            line = self.driver.find_element(By.ID, "wipe-line")
            self.wait(lambda: line.is_displayed(), "the wipe line")
            a = self.driver.find_element(By.ID, "frame-box").rect  # fitted alone again
            ActionChains(self.driver).click_and_hold(line).move_by_offset(-int(a["width"] / 4), 0).release().perform()
            wipe = float(line.get_attribute("data-wipe"))
            self.assertAlmostEqual(wipe, 0.25, delta=0.03)
            self.screenshot("view-compare.png")
            a = self.driver.find_element(By.ID, "frame-box").rect
            b = self.driver.find_element(By.ID, "frame-b-box").rect
            self.assertEqual((b["x"], b["width"]), (a["x"], a["width"]))
            clip_path = self.js("return document.getElementById('frame-b-box').style.clipPath")
            self.assertAlmostEqual(float(re.search(r"([0-9.]+)%\)$", clip_path).group(1)), wipe * 100, delta=0.01)
            link = self.link()
            self.assertIn("cmp=wipe", link)
            self.driver.get(link)
            self.wait(lambda: self.js("return document.body.dataset.ready === 'true'") and
                      self.driver.find_element(By.ID, "wipe-line").is_displayed(), "the wipe reopened")
            self.assertAlmostEqual(float(self.driver.find_element(By.ID, "wipe-line").get_attribute("data-wipe")), wipe,
                                   delta=0.002)
            self.assertEqual(self.js("return kervaView.compare.frame"), 4)
            self.keys("x")
            self.wait(lambda: not self.driver.find_element(By.ID, "frame-b-box").is_displayed(), "compare off")
        finally:
            viewer.stop()

    def test_a_clip_given_with_compare(self):
        first = os.path.join(self.stills, "badge32.tga")
        second = os.path.join(self.stills, "badge32_premultiplied.tga")
        viewer = Viewer(first, "--compare", second)
        try:
            self.open(viewer)
            self.keys("1", "d")
            self.wait(lambda: self.stats().get("largest") is not None, "the difference")
            _, _, _, a = render(first, 0, 96, 96, sequence=False)
            _, _, _, b = render(second, 0, 96, 96, sequence=False)
            largest, where = largest_difference(a, b, 96)
            stats = self.stats()
            self.assertEqual(int(stats["largest"]), largest)
            if largest:
                self.assertEqual((int(stats["x"]), int(stats["y"])), ((where // 4) % 96, (where // 4) // 96))
            self.assertIn("of the clip compared", self.driver.find_element(By.ID, "diff-stats").text)
            self.keys("p")
            self.wait(lambda: self.driver.find_element(By.ID, "frame-b-box").is_displayed(), "side by side")
            self.keys("a")  # alpha alone, on both
            self.wait(lambda: self.js("return document.getElementById('frame').dataset.view") == "alpha", "alpha view")
            _, _, beside = self.canvas_of("frame-b")
            self.assertEqual(beside[0::4], b[3::4])
        finally:
            viewer.stop()

    def test_the_difference_is_taken_on_a_worker_and_on_the_page_where_none_starts(self):
        first = os.path.join(self.stills, "badge32.tga")
        second = os.path.join(self.stills, "badge32_premultiplied.tga")
        _, _, depth, a = render(first, 0, 96, 96, sequence=False)
        _, _, _, b = render(second, 0, 96, 96, sequence=False)
        self.assertEqual(depth, 4)
        largest, _ = largest_difference(a, b, 96)
        expected = bytes(abs(x - y) for i, (x, y) in enumerate(zip(a, b)) if i % 4 != 3)
        for workers in (True, False):
            with self.subTest(workers=workers):
                viewer = Viewer(first, "--compare", second)
                try:
                    self.open(viewer)
                    # Counts the differences taken on the page's own thread.
                    self.js("window.takenHere = 0; const take = difference;"
                            "difference = (...pair) => { window.takenHere++; return take(...pair); };" +
                            ("" if workers else "window.Worker = function () { throw new Error('no workers'); };"))
                    self.keys("1", "d")
                    stats = self.wait_stats(lambda _: True, "the difference")
                    self.assertEqual(int(stats["largest"]), largest)
                    _, _, pixels = self.canvas_of("frame")
                    self.assertEqual(bytes(v for i, v in enumerate(pixels) if i % 4 != 3), expected)
                    self.assertEqual(pixels[3::4], b"\xff" * (96 * 96))
                    self.assertEqual(self.js("return window.takenHere") > 0, not workers)
                finally:
                    viewer.stop()

    def test_a_clip_given_with_compare_follows_the_frame_shown_paused_and_playing(self):
        # B: the first nine frames of the clip, its frame 6 a copy of frame 2, so that the frames
        # compared differ only where B is not A's frame of the same number, and past B's end.
        folder = os.path.join(ARGS.work, "compare-b")
        os.makedirs(folder, exist_ok=True)
        for k in range(9):
            shutil.copyfile(os.path.join(os.path.dirname(self.clip), f"SHOT{2 if k == 6 else k:02}.TGA"),
                            os.path.join(folder, f"SHOT{k:02}.TGA"))
        other = os.path.join(folder, "SHOT00.TGA")
        a = [render(self.clip, k, 160, 90)[3] for k in range(12)]
        b = [render(other, k, 160, 90)[3] for k in range(9)]
        expected = [largest_difference(a[k], b[min(k, 8)], 160)[0] for k in range(12)]
        self.assertEqual([k for k in range(9) if expected[k]], [6])
        viewer = Viewer(self.clip, "--sequence", "--compare", other)

        def compared(frame):
            stats = self.wait_stats(lambda stats: self.shown() == frame and stats.get("frame") == str(min(frame, 8)) and
                                    stats.get("clip") == "1",
                                    f"frame {frame} beside frame {min(frame, 8)} of the clip compared")
            self.assertEqual(int(stats["largest"]), expected[frame], f"frame {frame}")

        try:
            self.open(viewer)
            self.keys("d")
            compared(0)
            self.keys(Keys.ARROW_RIGHT * 6)
            compared(6)
            self.keys(Keys.END)
            compared(11)
            self.assertIn("frame 8 of the clip compared (its last)", self.driver.find_element(By.ID, "diff-stats").text)
            # Playing every frame in turn: each frame shown came with its own frame compared.
            self.keys(Keys.HOME)
            compared(0)
            self.js("const r = document.getElementById('rate'); r.value = '0'; r.dispatchEvent(new Event('change'));")
            for mode in ("d", "p"):
                with self.subTest(mode=mode):
                    if mode == "p":
                        self.keys("p")
                    self.keys(Keys.SPACE)
                    self.wait(lambda: self.js("return kervaView.stats.presented") >= 14, "14 frames shown")
                    self.keys(Keys.SPACE)
                    self.wait(lambda: not self.js("return kervaView.playing") and
                              self.js("return kervaView.inFlight") == 0, "paused")
                    pairs = self.js("return kervaView.stats.compared")
                    self.assertGreaterEqual(len(pairs), 14)
                    self.assertEqual(pairs, [[k, 1, min(k, 8)] for k, _, _ in pairs])
                    self.assertEqual([k for k, _, _ in pairs], self.js("return kervaView.stats.history"))
                    shown = self.shown()
                    if mode == "d":
                        compared(shown)
                    else:
                        beside = self.driver.find_element(By.ID, "frame-b")
                        self.wait(lambda: beside.is_displayed() and beside.get_attribute("data-frame") == str(min(shown, 8)),
                                  "the frame compared beside")
                        _, _, pixels = self.canvas_of("frame-b")
                        self.assertTrue(bytes(v for i, v in enumerate(pixels) if i % 4 != 3) == b[min(shown, 8)])
                        self.keys(Keys.END)
                        self.wait(lambda: self.driver.find_element(By.ID, "diff-stats").text ==
                                  "on the right: frame 8 of the clip compared (its last)", "the frame beside named")
        finally:
            viewer.stop()


class Refusals(unittest.TestCase):
    """What the server answers to requests that do not come from its own page."""

    @classmethod
    def setUpClass(cls):
        sample = os.path.join(ARGS.work, "refusals")
        subprocess.run([ARGS.make_sample, sample], check=True, stdout=subprocess.DEVNULL)
        cls.clip = os.path.join(sample, "stills", "badge32.tga")

    def test_without_the_token_or_with_a_foreign_host_403_and_no_path_from_a_request(self):
        viewer = Viewer(self.clip)
        try:
            t = viewer.token
            served = f"{viewer.host}:{viewer.port}"
            for path, host, status in (
                    (f"/?token={t}", None, 200),
                    (f"/frame?token={t}&k=0&w=8&h=8", None, 200),
                    ("/", None, 403),
                    (f"/frames.js?token={t}", None, 200),
                    ("/frames.js", None, 403),
                    ("/frame?k=0&w=8&h=8", None, 403),
                    (f"/frame?token={t[:-1]}&k=0&w=8&h=8", None, 403),
                    (f"/frame?token={t}0&k=0&w=8&h=8", None, 403),
                    (f"/?token={t}", f"attacker.example:{viewer.port}", 403),
                    (f"/?token={t}", f"localhost:{viewer.port}", 200),
                    (f"/?token={t}", f"localhost.example:{viewer.port}", 403),
                    (f"/?token={t}", f"{viewer.host}:{viewer.port + 1}", 403),
                    (f"/?token={t}", "", 403),
                    (f"/..%2f..%2fetc%2fpasswd?token={t}", None, 404),
                    (f"/view.js/../../../etc/passwd?token={t}", None, 404),
                    (f"/frame?token={t}&k=1&w=8&h=8", None, 400),
                    (f"/frame?token={t}&k=0&w=8192&h=8192", None, 400),
                    (f"/frame?token={t}&k=0&w=8&h=8&view=../x", None, 400)):
                with self.subTest(path=path, host=host):
                    got, body = viewer.get(path, host)
                    self.assertEqual(got, status, body[:200])
                    if status == 403:
                        self.assertTrue(body.startswith(b"forbidden"))
            self.assertEqual(served, viewer.url.split("/")[2])
        finally:
            viewer.stop()

    def test_sigint_and_sigterm_stop_it_with_130_and_143(self):
        for sig, name, code in ((signal.SIGINT, "SIGINT", 130), (signal.SIGTERM, "SIGTERM", 143)):
            with self.subTest(signal=name):
                viewer = Viewer(self.clip)
                self.assertEqual(viewer.get(f"/frame?token={viewer.token}&k=0&w=8&h=8")[0], 200)
                status, out, err = viewer.stop(sig)
                self.assertEqual(status, code, err)
                self.assertIn(f"stopped by {name}", out)
                self.assertEqual(err, "")
                with self.assertRaises(OSError):
                    viewer.get("/")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--zorvante", required=True)
    parser.add_argument("--make-sample", required=True)
    ARGS, rest = parser.parse_known_args()
    for program, package in (("chromium", "chromium"), ("chromedriver", "chromium-driver")):
        if not shutil.which(program) and not os.path.exists(f"/usr/bin/{program}"):
            print(f"SKIPPED: {program} is not installed (bash tools/setup.sh installs {package})")
            return SKIP
    try:
        start_browser().quit()
    except WebDriverException as error:
        print(f"SKIPPED: headless Chromium does not start here: {error.msg}")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="kerva-view-") as work:
        ARGS.work = work
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
