// The viewer's page. Every picture on it is drawn by the plug-in on the server at the size it is
// shown, and arrives as raw RGBA bytes that go straight into a canvas.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const viewId = 'page' + Math.random().toString(36).slice(2, 10);
const $ = (id) => document.getElementById(id);

const kThumbBox = { width: 160, height: 120 };
// Requests on their way at once. While scrubbing each newer one takes the place of the one still
// waiting on the server; while playing, the next frames are asked for before the last arrives.
const kMaxInFlight = 2;
const kMaxInFlightPlaying = 4;
const kThumbJobs = 4;

const state = {
  clip: null,
  mode: 'frame',
  size: 'fit',
  frame: 0,            // the frame asked for
  shown: -1,           // the frame on the canvas
  broken: new Map(),   // frame -> why it could not be drawn
  playing: false,
  rate: 24,
  inFlight: 0,
  sent: 0,             // requests sent while paused, in order
  presentedSeq: 0,     // the newest of them on the canvas
  drawnSeq: 0,         // pictures put on the canvas
  lastAsked: -1,
  stats: null,         // while playing: frames drawn, frames on screen, time the server took
  panelFrame: -1,
};
window.kervaView = state;

function url(path, params) {
  const query = new URLSearchParams({ token, ...params });
  return `${path}?${query}`;
}

function status(text) { $('status').textContent = text; }

function frameName(k) { return state.clip.names[k] || ''; }

function frameTime(k) { return state.clip.still ? 0 : k * state.clip.frameDuration; }

// --- the frame view ---------------------------------------------------------------------------

function displaySize() {
  const clip = state.clip;
  const ratio = window.devicePixelRatio || 1;
  const limit = clip.maxSide;
  let width, height;
  if (state.size === 'fit') {
    const stage = $('stage');
    const style = getComputedStyle(stage);
    const room = {
      width: stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
      height: stage.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom),
    };
    const scale = Math.min(room.width / clip.width, room.height / clip.height) * ratio;
    width = Math.round(clip.width * scale);
    height = Math.round(clip.height * scale);
  } else {
    const factor = Number(state.size);
    width = clip.width * factor;
    height = clip.height * factor;
  }
  const fit = Math.min(1, limit / width, limit / height);
  return {
    width: Math.max(1, Math.min(limit, Math.round(width * fit))),
    height: Math.max(1, Math.min(limit, Math.round(height * fit))),
    ratio,
  };
}

function updatePosition() {
  const clip = state.clip;
  const k = state.frame;
  const position = $('position');
  position.dataset.frame = String(k);
  position.dataset.shown = String(state.shown);
  position.textContent = `frame ${k} of ${clip.frames - 1} · time ${frameTime(k)} · ${frameName(k)}`;
  drawTimeline();
}

function showBroken(k, why) {
  const canvas = $('frame');
  const size = displaySize();
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.style.width = `${size.width / size.ratio}px`;
  canvas.style.height = `${size.height / size.ratio}px`;
  const context = canvas.getContext('2d');
  context.fillStyle = '#2b2d31';
  context.fillRect(0, 0, size.width, size.height);
  context.strokeStyle = '#e0524a';
  context.lineWidth = Math.max(2, size.width / 200);
  context.beginPath();
  context.moveTo(0, 0);
  context.lineTo(size.width, size.height);
  context.moveTo(size.width, 0);
  context.lineTo(0, size.height);
  context.stroke();
  canvas.dataset.frame = String(k);
  canvas.dataset.broken = 'true';
  const note = $('broken-note');
  note.textContent = `Frame ${k} (${frameName(k)}) could not be drawn: ${why}`;
  note.hidden = false;
}

function markBroken(k, why) {
  if (!state.broken.has(k)) {
    state.broken.set(k, why);
    drawTimeline();
    const figure = document.querySelector(`figure[data-frame="${k}"]`);
    if (figure) figure.classList.add('broken');
  }
}

// The server's own times for a frame, in milliseconds: {draw, rgba}.
function serverTiming(response) {
  const times = {};
  for (const part of (response.headers.get('Server-Timing') || '').split(',')) {
    const match = /^\s*(\w+);dur=([0-9.]+)/.exec(part);
    if (match) times[match[1]] = Number(match[2]);
  }
  return times;
}

function newStats() {
  return { shown: 0, presented: 0, arrived: 0, dropped: 0, drawMs: 0, rgbaMs: 0, started: performance.now() };
}

// Asks the server for frame k at the size shown; gives what came back: the picture, why it could
// not be drawn, or nothing (superseded or failed).
async function requestFrame(k, view) {
  const size = displaySize();
  const params = { k, w: size.width, h: size.height };
  if (view) params.view = view;
  state.inFlight++;
  try {
    const response = await fetch(url('frame', params));
    if (response.status === 204) return { k, superseded: true };  // a newer request took its place
    if (response.status === 422) return { k, size, broken: (await response.text()).trim() };
    if (!response.ok) {
      status(`frame ${k}: ${(await response.text()).trim()}`);
      return null;
    }
    const bytes = await response.arrayBuffer();
    return {
      k, size, server: serverTiming(response),
      image: new ImageData(new Uint8ClampedArray(bytes), size.width, size.height),
      alpha: {
        use: response.headers.get('X-Alpha'), text: response.headers.get('X-Alpha-Text'),
        reason: response.headers.get('X-Alpha-Reason'),
      },
    };
  } catch (error) {
    status(`frame ${k}: ${error.message}`);
    return null;
  } finally {
    state.inFlight--;
  }
}

// Puts a frame that came back on the canvas.
function present(frame) {
  const k = frame.k;
  state.drawnSeq++;
  if (frame.broken) {
    markBroken(k, frame.broken);
    state.shown = k;
    showBroken(k, frame.broken);
    status(`frame ${k} could not be drawn by the plug-in: ${frame.broken}`);
  } else {
    const canvas = $('frame');
    const size = frame.size;
    if (canvas.width !== size.width || canvas.height !== size.height) {
      canvas.width = size.width;
      canvas.height = size.height;
    }
    canvas.style.width = `${size.width / size.ratio}px`;
    canvas.style.height = `${size.height / size.ratio}px`;
    canvas.getContext('2d').putImageData(frame.image, 0, 0);
    canvas.dataset.frame = String(k);
    canvas.dataset.broken = 'false';
    canvas.dataset.size = `${size.width}x${size.height}`;
    $('broken-note').hidden = true;
    state.shown = k;
    const stats = state.stats;
    stats.shown++;
    stats.drawMs += frame.server.draw || 0;
    stats.rgbaMs += frame.server.rgba || 0;
    status(`drawn by the plug-in at ${size.width}x${size.height} in ${(frame.server.draw || 0).toFixed(1)} ms`);
  }
  if (state.playing) state.frame = k;
  updatePosition();
  updateFramePanel(k, frame.alpha || null);
}

// Paused: the frame asked for, newest first; a request that waits on the server gives its place
// to a newer one of this page.
async function fetchFrame(k) {
  const seq = ++state.sent;
  state.lastAsked = k;
  const frame = await requestFrame(k, viewId);
  if (frame && frame.superseded) {
    // The server takes the request that reached it last for the newer one; two requests can reach
    // it out of order, so the newest one sent may be the one superseded: it is asked for again.
    if (seq === state.sent) state.lastAsked = -1;
  } else if (frame && seq > state.presentedSeq && !state.playing) {
    state.presentedSeq = seq;
    present(frame);
  }
  pump();
}

// Sends the request the view needs now, if there is room: never more than kMaxInFlight waiting.
function pump() {
  if (!state.clip || state.mode !== 'frame' || state.playing) return;
  if (state.frame !== state.lastAsked && state.inFlight < kMaxInFlight) fetchFrame(state.frame);
}

function show(k) {
  const clip = state.clip;
  state.frame = Math.max(0, Math.min(clip.frames - 1, k));
  updatePosition();
  if (state.mode === 'sheet') markCurrentThumb();
  pump();
}

function redraw() {
  state.lastAsked = -1;
  pump();
}

// --- playing ------------------------------------------------------------------------------------

// Frames are counted on from where play started: step n is frame (from + n) % frames. The next few
// steps are asked for ahead; each screen refresh shows the newest one whose time has come. A step
// whose time passed before it could be drawn is skipped, never shown late: frames are dropped
// rather than queued when drawing is slower than the rate.
const play = { from: 0, start: 0, asked: -1, shown: -1, arrived: new Map(), run: 0, latency: 30 };

// The step whose time has come. Steps turn half a step after the screen refreshes would, so that
// a rate equal to the screen's is not thrown off by the refreshes' jitter.
function clockStep(now) {
  return state.rate > 0 ? Math.floor(((now - play.start) * state.rate) / 1000 + 0.5) : Infinity;
}

async function fetchPlayStep(n, run) {
  const asked = performance.now();
  const frame = await requestFrame((play.from + n) % state.clip.frames, null);
  if (!state.playing || run !== play.run) return;
  play.latency += ((performance.now() - asked) - play.latency) / 8;
  const drawn = frame && !frame.superseded ? frame : null;
  if (drawn) state.stats.arrived++;
  play.arrived.set(n, drawn || { skip: true });
}

function playTick(now) {
  if (!state.playing) return;
  const clock = clockStep(now);
  let pick = -1;
  if (state.rate > 0) {
    for (const n of play.arrived.keys()) {
      if (n <= play.shown) play.arrived.delete(n);
      else if (n <= clock && n > pick) pick = n;
    }
  } else if (play.arrived.has(play.shown + 1)) {
    pick = play.shown + 1;  // as fast as drawn: every frame, in order
  }
  if (pick >= 0) {
    const frame = play.arrived.get(pick);
    state.stats.dropped += pick - play.shown - (frame.skip ? 0 : 1);
    play.shown = pick;
    play.arrived.delete(pick);
    if (!frame.skip) {
      state.stats.presented++;
      present(frame);
    }
  }
  while (state.inFlight < kMaxInFlightPlaying) {
    let next = play.asked + 1;
    // Behind the clock: skip to the step that is due when this request would come back, with a
    // step to spare for the time a request takes to vary.
    const due = clock + Math.ceil((play.latency * state.rate) / 1000) + 1;
    if (state.rate > 0 && next < due) next = due;
    if (next > (state.rate > 0 ? due : play.shown) + 2 * kMaxInFlightPlaying) break;  // far enough ahead
    play.asked = next;
    fetchPlayStep(next, play.run);
  }
  requestAnimationFrame(playTick);
}

function setPlaying(on) {
  state.playing = on && state.clip.frames > 1;
  $('play').textContent = state.playing ? 'Pause' : 'Play';
  $('play').classList.toggle('on', state.playing);
  play.run++;
  play.arrived.clear();
  if (state.playing) {
    if (state.mode !== 'frame') setMode('frame');
    play.from = state.shown >= 0 ? state.shown : state.frame;
    play.start = performance.now();
    play.asked = 0;  // step 0 is the frame on the canvas
    play.shown = 0;
    state.stats = newStats();
    requestAnimationFrame(playTick);
  } else {
    state.frame = state.shown >= 0 ? state.shown : state.frame;
    state.lastAsked = state.frame;
    updatePosition();
    updateFramePanel(state.frame, null);
  }
}

// --- the timeline -------------------------------------------------------------------------------

function drawTimeline() {
  const clip = state.clip;
  const canvas = $('timeline');
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.round(canvas.clientHeight * ratio);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const context = canvas.getContext('2d');
  context.fillStyle = '#2b2d31';
  context.fillRect(0, 0, width, height);
  const step = width / clip.frames;
  context.fillStyle = '#e0524a';
  for (const k of state.broken.keys()) context.fillRect(Math.floor(k * step), 0, Math.max(2 * ratio, step), height);
  context.fillStyle = '#4e9cf5';
  context.fillRect(Math.floor(state.frame * step), 0, Math.max(2 * ratio, step), height);
  canvas.dataset.broken = [...state.broken.keys()].sort((a, b) => a - b).join(',');
}

function frameAt(event) {
  const box = $('timeline').getBoundingClientRect();
  const k = Math.floor(((event.clientX - box.left) / box.width) * state.clip.frames);
  return Math.max(0, Math.min(state.clip.frames - 1, k));
}

function setUpTimeline() {
  const timeline = $('timeline');
  const tip = $('tip');
  let scrubbing = false;
  timeline.addEventListener('pointerdown', (event) => {
    scrubbing = true;
    timeline.setPointerCapture(event.pointerId);
    if (state.playing) setPlaying(false);
    if (state.mode !== 'frame') setMode('frame');
    show(frameAt(event));
  });
  timeline.addEventListener('pointermove', (event) => {
    const k = frameAt(event);
    const name = frameName(k);
    tip.textContent = `${k}${state.broken.has(k) ? ' (cannot be drawn)' : ''} · ${name}`;
    tip.hidden = false;
    const box = timeline.getBoundingClientRect();
    tip.style.left = `${Math.min(box.width - tip.offsetWidth, Math.max(0, event.clientX - box.left))}px`;
    if (scrubbing) show(k);
  });
  timeline.addEventListener('pointerup', () => { scrubbing = false; });
  timeline.addEventListener('pointerleave', () => { tip.hidden = true; });
}

// --- the panel ------------------------------------------------------------------------------------

function row(list, term, value, bad = false) {
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = value;
  if (bad) dd.className = 'bad';
  list.append(dt, dd);
}

function describeFile(list, file) {
  if (file.error) return row(list, 'file', file.error, true);
  const h = file.header;
  row(list, 'header', `type ${h.imageType} (${h.typeName}), depth ${h.pixelDepth}, ` +
    `${h.width} x ${h.height}, origin ${h.topFirst ? 'top-left' : 'bottom-left'}, ` +
    `pixels ${h.rightToLeft ? 'right to left' : 'left to right'}, ${h.alphaBits} alpha bits`);
  if (h.mapLength || h.colourMapType)
    row(list, 'map', `type ${h.colourMapType}, first ${h.mapFirst}, ${h.mapLength} entries of ${h.mapEntrySize} bits`);
  row(list, 'x/y origin', `${h.xOrigin}, ${h.yOrigin}`);
  if (file.imageIdBytes) row(list, 'image ID', `${file.imageIdBytes} bytes${file.imageId !== null ? `: "${file.imageId}"` : ''}`);
  const e = file.extension;
  if (e) {
    row(list, 'extension', `at ${file.extensionOffset}, attributes type ${e.attributesType} (${e.attributes})`);
    if (e.author) row(list, 'author', e.author);
    if (e.software || e.softwareVersion)
      row(list, 'software', `${e.software} ${Math.floor(e.softwareVersion / 100)}.${String(e.softwareVersion % 100).padStart(2, '0')}${e.versionLetter.trim()}`);
    if (/[1-9]/.test(e.date)) row(list, 'date', e.date);
    if (e.jobName || e.jobTime.some((v) => v))
      row(list, 'job', `${e.jobName} (${e.jobTime[0]}:${String(e.jobTime[1]).padStart(2, '0')}:${String(e.jobTime[2]).padStart(2, '0')})`);
    for (const line of e.comments) row(list, 'comment', line);
  } else if (file.footer) {
    row(list, 'footer', 'TGA 2.0, no extension area');
  }
  if (file.footer && file.developerOffset) row(list, 'developer', `area at ${file.developerOffset}`);
  if (file.extensionProblem) row(list, 'extension', `unreadable: ${file.extensionProblem}`, true);
}

function fillClipPanel() {
  const clip = state.clip;
  const list = $('clip-info');
  list.replaceChildren();
  row(list, 'file', clip.hostPath);
  row(list, 'DOS path', clip.dosPath);
  row(list, 'size', `${clip.width} x ${clip.height}`);
  row(list, 'depth', String(clip.depth));
  row(list, 'duration', clip.still ? `${clip.duration} (still)` : `${clip.duration} (${clip.frames} of ${clip.frameDuration})`);
  row(list, 'frames', String(clip.frames));
  row(list, 'kind', clip.still ? 'still' : 'sequence');
  row(list, 'alpha', `${clip.alpha.text}: ${clip.alpha.reason}`);
  const broken = [...state.broken.keys()].sort((a, b) => a - b);
  row(list, 'not drawn', broken.length ? broken.join(', ') : (clip.checked < clip.frames ? 'none so far' : 'none'), broken.length > 0);
}

let panelRequest = 0;
async function updateFramePanel(k, drawnAlpha) {
  if (state.playing) return;
  const asked = ++panelRequest;
  const response = await fetch(url('frameinfo', { k }));
  if (!response.ok || asked !== panelRequest) return;
  const info = await response.json();
  if (asked !== panelRequest) return;
  $('panel-frame').textContent = String(k);
  const list = $('frame-info');
  list.replaceChildren();
  row(list, 'name', info.name);
  row(list, 'DOS path', info.dosPath);
  row(list, 'time', `${info.time} (${state.clip.frameDuration} units a frame)`);
  if (state.broken.has(k)) row(list, 'drawn', `no: ${state.broken.get(k)}`, true);
  describeFile(list, info.file);
  const alpha = drawnAlpha && drawnAlpha.use ? drawnAlpha : info.alpha;
  row(list, 'alpha', `${alpha.text}: ${alpha.reason}`);
  state.panelFrame = k;
}

// --- the contact sheet ----------------------------------------------------------------------------

let thumbQueue = [];
let thumbsRunning = 0;
let thumbObserver = null;

function thumbSize() {
  const clip = state.clip;
  const scale = Math.min(kThumbBox.width / clip.width, kThumbBox.height / clip.height);
  return {
    width: Math.max(1, Math.min(kThumbBox.width, Math.round(clip.width * scale))),
    height: Math.max(1, Math.min(kThumbBox.height, Math.round(clip.height * scale))),
  };
}

async function runThumbs() {
  while (thumbsRunning < kThumbJobs && thumbQueue.length) {
    const figure = thumbQueue.shift();
    thumbsRunning++;
    drawThumb(figure).finally(() => {
      thumbsRunning--;
      runThumbs();
    });
  }
}

async function drawThumb(figure) {
  const k = Number(figure.dataset.frame);
  const canvas = figure.querySelector('canvas');
  const ratio = window.devicePixelRatio || 1;
  const size = thumbSize();
  const width = Math.round(size.width * ratio);
  const height = Math.round(size.height * ratio);
  const response = await fetch(url('frame', { k, w: width, h: height }));
  if (response.status === 422) {
    markBroken(k, (await response.text()).trim());
    figure.classList.add('broken');
    return;
  }
  if (!response.ok) return;
  const bytes = await response.arrayBuffer();
  canvas.width = width;
  canvas.height = height;
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(bytes), width, height), 0, 0);
  figure.dataset.drawn = 'true';
}

function buildSheet() {
  const sheet = $('sheet');
  if (sheet.childElementCount) return;
  const size = thumbSize();
  thumbObserver = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      thumbObserver.unobserve(entry.target);
      thumbQueue.push(entry.target);
    }
    runThumbs();
  }, { root: sheet, rootMargin: '200px' });
  for (let k = 0; k < state.clip.frames; k++) {
    const figure = document.createElement('figure');
    figure.dataset.frame = String(k);
    if (state.broken.has(k)) figure.classList.add('broken');
    const box = document.createElement('div');
    box.className = 'thumb checker';
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    box.style.width = canvas.style.width = `${size.width}px`;
    box.style.height = canvas.style.height = `${size.height}px`;
    box.append(canvas);
    const caption = document.createElement('figcaption');
    caption.textContent = String(k);
    caption.title = frameName(k);
    figure.append(box, caption);
    figure.addEventListener('click', () => {
      setMode('frame');
      show(k);
    });
    sheet.append(figure);
    thumbObserver.observe(figure);
  }
}

function markCurrentThumb() {
  for (const figure of document.querySelectorAll('figure.current')) figure.classList.remove('current');
  const figure = document.querySelector(`figure[data-frame="${state.frame}"]`);
  if (figure) figure.classList.add('current');
}

function setMode(mode) {
  state.mode = mode;
  $('mode-frame').classList.toggle('on', mode === 'frame');
  $('mode-sheet').classList.toggle('on', mode === 'sheet');
  $('stage').hidden = mode !== 'frame';
  $('sheet').hidden = mode !== 'sheet';
  if (mode === 'sheet') {
    if (state.playing) setPlaying(false);
    buildSheet();
    markCurrentThumb();
  } else {
    redraw();
  }
}

// --- start ------------------------------------------------------------------------------------------

function onKey(event) {
  if (event.target instanceof HTMLSelectElement) return;
  const frames = state.clip.frames;
  const step = event.shiftKey ? 10 : 1;
  const moves = {
    ArrowRight: () => show(state.frame + step),
    ArrowLeft: () => show(state.frame - step),
    ArrowUp: () => show(state.frame - 10),
    ArrowDown: () => show(state.frame + 10),
    Home: () => show(0),
    End: () => show(frames - 1),
    ' ': () => setPlaying(!state.playing),
    f: () => setMode('frame'),
    s: () => setMode('sheet'),
  };
  const move = moves[event.key];
  if (!move) return;
  event.preventDefault();
  if (event.key !== ' ' && state.playing) setPlaying(false);
  move();
}

async function pollBroken() {
  const response = await fetch(url('broken', {}));
  if (!response.ok) return;
  const clip = await response.json();
  for (const k of clip.broken) markBroken(k, state.broken.get(k) || 'the plug-in could not draw it');
  state.clip.checked = clip.checked;
  fillClipPanel();
  if (clip.checked < clip.frames) setTimeout(pollBroken, 1000);
}

async function start() {
  const response = await fetch(url('clip', {}));
  if (!response.ok) {
    status(`the clip could not be read: ${response.status}`);
    return;
  }
  state.clip = await response.json();
  document.title = `${state.clip.names[0] || state.clip.path} · zorvante view`;
  $('title').textContent = state.clip.path;
  $('title').title = state.clip.hostPath;
  for (const k of state.clip.broken) state.broken.set(k, 'the plug-in could not draw it');
  fillClipPanel();
  setUpTimeline();
  $('mode-frame').addEventListener('click', () => setMode('frame'));
  $('mode-sheet').addEventListener('click', () => setMode('sheet'));
  for (const button of document.querySelectorAll('[data-size]')) {
    button.addEventListener('click', () => {
      state.size = button.dataset.size;
      $('stage').classList.toggle('fit', state.size === 'fit');
      for (const other of document.querySelectorAll('[data-size]')) other.classList.toggle('on', other === button);
      redraw();
    });
  }
  $('play').addEventListener('click', () => setPlaying(!state.playing));
  $('rate').addEventListener('change', () => {
    state.rate = Number($('rate').value);
    if (state.playing) setPlaying(true);
  });
  state.rate = Number($('rate').value);
  // Space plays and pauses; it does not press the button that has the focus.
  for (const control of document.querySelectorAll('button')) {
    for (const kind of ['keydown', 'keyup']) control.addEventListener(kind, (e) => { if (e.key === ' ') e.preventDefault(); });
  }
  document.addEventListener('keydown', onKey);
  let resizing = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizing);
    resizing = setTimeout(() => { drawTimeline(); if (state.size === 'fit') redraw(); }, 100);
  });
  updatePosition();
  state.stats = newStats();
  pump();
  if (state.clip.checked < state.clip.frames) setTimeout(pollBroken, 500);
  document.body.dataset.ready = 'true';
}

start();
