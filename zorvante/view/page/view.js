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
const kMaxInFlightPlaying = 6;
const kThumbJobs = 4;

const state = {
  clip: null,
  mode: 'frame',
  zoom: 'fit',         // picture pixels to CSS pixels, or 'fit'
  origin: { x: 0, y: 0 },  // the picture's top-left corner in the stage when not fitted
  alphaView: 'checker',
  image: null,         // the frame on the canvas as the server sent it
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
// For the page's tests: the run being played and the frames kept.
const exposed = () => { state.play = play; state.cache = cache; };

function url(path, params) {
  const query = new URLSearchParams({ token, ...params });
  return `${path}?${query}`;
}

// --- frames, fetched by the page's worker ---------------------------------------------------------

// Requests given to the worker (frames.js), by id: what to do with the answer, and the path asked.
const fetcher = { worker: null, next: 0, waiting: new Map() };

function startFetcher() {
  let worker;
  try {
    worker = new Worker(url('frames.js', {}));
  } catch (error) {
    return;  // frames are fetched on the page's thread
  }
  worker.addEventListener('message', (event) => {
    const asked = fetcher.waiting.get(event.data.id);
    if (!asked) return;
    fetcher.waiting.delete(event.data.id);
    asked.done(event.data);
  });
  // A worker that cannot run: what it was asked is asked again from here, and so is what follows.
  worker.addEventListener('error', () => {
    if (fetcher.worker !== worker) return;
    fetcher.worker = null;
    const waiting = [...fetcher.waiting.values()];
    fetcher.waiting.clear();
    for (const asked of waiting) frameAnswer(asked.path).then(asked.done);
  });
  fetcher.worker = worker;
}

// A frame from the server: what frameAnswer gives, with the times on this page's clock.
async function getFrame(params) {
  const path = url('frame', params);
  const answer = await (fetcher.worker ? new Promise((done) => {
    const id = ++fetcher.next;
    fetcher.waiting.set(id, { done, path });
    fetcher.worker.postMessage({ id, path });
  }) : frameAnswer(path));
  const times = answer.times || {};
  for (const key of Object.keys(times)) times[key] -= performance.timeOrigin;
  times.handed = performance.now();
  answer.times = times;
  return answer;
}

// Gives the bytes of a frame drawn while playing back to the fetcher for a later frame, once
// nothing holds it: not the canvas, nor the frames kept, nor the steps drawn ahead. Its picture
// can then no longer be read.
function releaseFrame(frame) {
  if (!frame || !frame.pooled || !frame.image || frame === state.shownFrame || frame === compare.shownFrame) return;
  if (cache.frames.get(frame.key) === frame || play.holding.has(frame)) return;
  for (const ahead of play.arrived.values()) if (ahead === frame) return;
  for (const ahead of play.compared.values()) if (ahead === frame) return;
  frame.pooled = false;
  const buffer = frame.image.data.buffer;
  frame.image = null;
  if (fetcher.worker) fetcher.worker.postMessage({ give: buffer }, [buffer]);
  else giveBuffer(buffer);
}

// The frame's bytes as a picture of the size asked for, or null when they are not that size.
function imageOf(answer, size) {
  const bytes = answer.body;
  if (!bytes || bytes.byteLength !== size.width * size.height * 4) return null;
  return new ImageData(new Uint8ClampedArray(bytes), size.width, size.height);
}

function status(text) { $('status').textContent = text; }

function frameName(k) { return state.clip.names[k] || ''; }

function frameTime(k) { return state.clip.still ? 0 : k * state.clip.frameDuration; }

// --- the frame view ---------------------------------------------------------------------------

// The view: the zoom (picture pixels to CSS pixels, or 'fit') and, when not fitted, where the
// picture's top-left corner sits in the stage. The plug-in draws the frame at the size shown, or at
// 1:1 when zoomed in, where the browser shows its pixels as squares.
const kMinZoom = 1 / 64;
const kMaxZoom = 64;
const kZoomStep = 2;
const kMaxPixels = 32 * 1024 * 1024;

function stageRoom() {
  const stage = $('stage');
  return { width: Math.max(1, stage.clientWidth), height: Math.max(1, stage.clientHeight) };
}

// Fitted, side by side, the two frames fit the stage together.
function fitZoom() {
  const room = stageRoom();
  const width = compare.mode === 'side' ? Math.max(1, room.width - kCompareGap) / 2 : room.width;
  return Math.min(width / state.clip.width, room.height / state.clip.height);
}

// Where the picture sits: its zoom and its top-left corner in the stage, in CSS pixels.
function placement() {
  const clip = state.clip;
  if (state.zoom === 'fit') {
    const z = fitZoom();
    const room = stageRoom();
    const width = compare.mode === 'side' ? 2 * clip.width * z + kCompareGap : clip.width * z;
    return { z, x: (room.width - width) / 2, y: (room.height - clip.height * z) / 2 };
  }
  return { z: state.zoom, x: state.origin.x, y: state.origin.y };
}

// The size the plug-in draws the frame at: as shown, never more than 1:1 (nor the server's bounds).
function displaySize() {
  const clip = state.clip;
  const ratio = window.devicePixelRatio || 1;
  const z = compare.mode === 'diff' ? Infinity : placement().z * ratio;
  let width = Math.min(clip.width, clip.width * z);
  let height = Math.min(clip.height, clip.height * z);
  const fit = Math.min(1, clip.maxSide / width, clip.maxSide / height, Math.sqrt(kMaxPixels / (width * height)));
  width = Math.max(1, Math.min(clip.maxSide, Math.round(width * fit)));
  height = Math.max(1, Math.min(clip.maxSide, Math.round(height * fit)));
  return { width, height, ratio };
}

// Puts the frame where the view says, at its zoom.
function place() {
  if (!state.clip) return;
  const clip = state.clip;
  const p = placement();
  const box = $('frame-box');
  box.style.left = `${p.x}px`;
  box.style.top = `${p.y}px`;
  box.style.width = `${clip.width * p.z}px`;
  box.style.height = `${clip.height * p.z}px`;
  const zoom = $('zoom');
  zoom.dataset.zoom = String(p.z);
  zoom.textContent = `${state.zoom === 'fit' ? 'fit ' : ''}${formatZoom(p.z)}`;
  placePin();
  placeCompared();
}

function formatZoom(z) {
  const percent = z * 100;
  return `${percent >= 10 ? Math.round(percent) : percent.toFixed(1)}%`;
}

// Zooms to z keeping the picture point under (x, y) of the stage (its centre by default) in place.
function setZoom(z, about) {
  const p = placement();
  const room = stageRoom();
  const at = about || { x: room.width / 2, y: room.height / 2 };
  const next = z === 'fit' ? 'fit' : Math.max(kMinZoom, Math.min(kMaxZoom, z));
  if (next !== 'fit') {
    const px = (at.x - p.x) / p.z;
    const py = (at.y - p.y) / p.z;
    state.origin = { x: at.x - px * next, y: at.y - py * next };
  }
  state.zoom = next;
  for (const button of document.querySelectorAll('[data-size]'))
    button.classList.toggle('on', button.dataset.size === String(next));
  place();
  redrawIfResized();
  saveState();
}

function panBy(dx, dy) {
  if (state.zoom === 'fit') {
    const p = placement();
    state.zoom = p.z;
    state.origin = { x: p.x, y: p.y };
    for (const button of document.querySelectorAll('[data-size]')) button.classList.remove('on');
  }
  state.origin = { x: state.origin.x + dx, y: state.origin.y + dy };
  place();
  saveState();
}

// A new request when the frame shown was drawn at another size than the view needs now.
let resizeTimer = 0;
function redrawIfResized() {
  const size = displaySize();
  if ($('frame').dataset.size === `${size.width}x${size.height}`) return;
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(redraw, 60);
}

// The picture pixel under a pointer event, top row first; null outside the picture.
function pixelAt(event) {
  const clip = state.clip;
  const box = $('frame-box').getBoundingClientRect();
  const x = Math.floor(((event.clientX - box.left) / box.width) * clip.width);
  const y = Math.floor(((event.clientY - box.top) / box.height) * clip.height);
  if (x < 0 || y < 0 || x >= clip.width || y >= clip.height) return null;
  return { x, y };
}

// --- alpha views: what the page does with the RGBA the plug-in drew ------------------------------

const kAlphaViews = ['checker', 'backdrop', 'alpha', 'colour'];

function backdropColour() {
  const hex = $('backdrop').value || '#000000';
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

// The frame's bytes as the alpha view shows them (the bytes the server sent are kept as they came).
function viewed(image) {
  const view = state.alphaView;
  if (view === 'checker') return image;
  const out = new ImageData(image.width, image.height);
  const from = image.data;
  const to = out.data;
  const [br, bg, bb] = backdropColour();
  for (let i = 0; i < from.length; i += 4) {
    const a = from[i + 3];
    if (view === 'alpha') {
      to[i] = to[i + 1] = to[i + 2] = a;
    } else if (view === 'colour') {
      to[i] = from[i];
      to[i + 1] = from[i + 1];
      to[i + 2] = from[i + 2];
    } else {
      to[i] = (from[i] * a + br * (255 - a) + 127) / 255;
      to[i + 1] = (from[i + 1] * a + bg * (255 - a) + 127) / 255;
      to[i + 2] = (from[i + 2] * a + bb * (255 - a) + 127) / 255;
    }
    to[i + 3] = 255;
  }
  return out;
}

function setAlphaView(view) {
  if (!kAlphaViews.includes(view)) return;
  state.alphaView = view;
  $('alpha-view').value = view;
  const box = $('frame-box');
  box.classList.toggle('checker', view === 'checker');
  box.classList.toggle('backdrop', view === 'backdrop');
  box.style.setProperty('--backdrop', $('backdrop').value);
  $('frame').dataset.view = view;
  if (state.image) compose();
  saveState();
}

// A frame canvas's context. Every frame arrives as bytes and goes onto its canvas whole, so the
// canvas is kept in memory: the browser then copies a frame in, instead of handing it to the GPU
// side to be put there (which, at 1920x1080, halved the frames a second it could show).
function frameContext(canvas) { return canvas.getContext('2d', { willReadFrequently: true }); }

// Puts the frame's bytes on the canvas through the alpha view.
function paint(image) {
  const canvas = $('frame');
  if (canvas.width !== image.width || canvas.height !== image.height) {
    canvas.width = image.width;
    canvas.height = image.height;
  }
  frameContext(canvas).putImageData(viewed(image), 0, 0);
}

// --- compare: the frame beside another frame of the clip, or of the clip given with --compare ---------

const kCompareModes = ['off', 'side', 'wipe', 'diff'];
const kCompareGap = 8;
const compare = { mode: 'off', source: 'frame', frame: 0, wipe: 0.5, image: null, key: '', seq: 0 };
state.compare = compare;

// The frame compared with frame k of the clip: [clip index, frame]. Frame k of the clip compared
// (its last frame past its end), or the frame of this clip chosen.
function compareTarget(k = state.frame) {
  if (compare.source === 'clip' && state.clip.compare) return [1, Math.min(k, state.clip.compare.frames - 1)];
  return [0, Math.max(0, Math.min(state.clip.frames - 1, compare.frame))];
}

function comparedKey(c, k, size) { return `${c}:${k}:${size.width}x${size.height}`; }

// What compose() says of the frame compared.
function comparedName() {
  if (!compare.c) return `frame ${compare.k}`;
  const last = state.clip.compare.frames - 1;
  return `frame ${compare.k} of the clip compared${compare.k === last && state.shown > last ? ' (its last)' : ''}`;
}

// Takes a frame drawn for compare as the one compared: its picture, or why it could not be drawn.
function takeCompared(frame, c, k, size) {
  const before = compare.shownFrame;
  compare.shownFrame = frame && frame.image ? frame : null;
  compare.image = frame && frame.image ? frame.image : null;
  compare.why = frame && frame.image ? '' : (frame && frame.broken) || 'it could not be had';
  compare.key = comparedKey(c, k, size);
  compare.k = k;
  compare.c = c;
  releaseFrame(before);
}

function setCompare(mode) {
  if (!kCompareModes.includes(mode)) return;
  compare.mode = mode;
  $('compare-mode').value = mode;
  showCompareControls();
  place();
  if (state.playing) setPlaying(true);  // the steps drawn ahead are drawn again with their compared frames
  else if (mode === 'diff' || compare.image === null) redraw();  // the difference is taken at 1:1
  else redrawIfResized();
  fetchCompared();
  compose();
  saveState();
}

function setCompareSource(source, frame) {
  compare.source = source === 'clip' && state.clip.compare ? 'clip' : 'frame';
  if (frame !== undefined) compare.frame = Math.max(0, Math.min(state.clip.frames - 1, frame));
  $('compare-source').value = compare.source;
  $('compare-frame').value = String(compare.frame);
  showCompareControls();
  if (state.playing && compare.mode !== 'off') setPlaying(true);
  fetchCompared();
  compose();
  saveState();
}

// What the frame is compared with is asked only while comparing.
function showCompareControls() {
  $('compare-source').hidden = compare.mode === 'off';
  $('compare-frame').hidden = compare.mode === 'off' || compare.source !== 'frame';
}

// Asks for the frame compared with frame k, at the size given (that of the frame shown), when it
// is not there yet; then puts both on the page, unless told the frame shown comes with it.
async function fetchCompared(k = state.shown, size = state.image, composeAfter = true) {
  if (compare.mode === 'off' || !size || k < 0) return;
  const [c, kb] = compareTarget(k);
  if (comparedKey(c, kb, size) === compare.key) return;
  const seq = ++compare.seq;
  const frame = await requestFrame(kb, `${viewId}b`, c, { width: size.width, height: size.height });
  if (seq !== compare.seq || (frame && frame.superseded)) return;
  takeCompared(frame, c, kb, size);
  if (composeAfter) compose();
}

// The difference of the frame shown and the frame compared, taken on a worker of its own (a
// picture at 1:1 holds millions of samples) while the page goes on; on the page's thread where no
// worker can start. One pair at a time: while one is being taken, a newer pair waits in its place.
// taken is the last pair's: {a, b, image, largest, x, y, channel, differing}.
const differ = { worker: undefined, seq: 0, running: null, busy: false, next: null, taken: null };

function startDiffer() {
  let worker = null;
  try {
    worker = new Worker(url('frames.js', {}));
  } catch (error) {
    return null;
  }
  worker.addEventListener('message', (event) => {
    const running = differ.running;
    if (running && event.data.id === running.id) running.done(event.data.difference);
  });
  // A worker that cannot run: the pair it was given is taken here, and so are the next ones.
  worker.addEventListener('error', () => {
    if (differ.worker !== worker) return;
    differ.worker = null;
    const running = differ.running;
    if (running) running.done(onPage(running.a, running.b) ? difference(running.a.data, running.b.data, running.a.width) : null);
  });
  return worker;
}

// What difference() gives for two pictures, from the worker or taken here.
function takeDifference(a, b) {
  if (differ.worker === undefined) differ.worker = startDiffer();
  if (!differ.worker) return Promise.resolve(difference(a.data, b.data, a.width));
  return new Promise((done) => {
    const id = ++differ.seq;
    differ.running = { id, a, b, done };
    // The worker is given copies (made at memory speed, then moved): the page keeps its frames.
    const copies = { a: a.data.slice(), b: b.data.slice(), width: a.width };
    differ.worker.postMessage({ id, difference: copies }, [copies.a.buffer, copies.b.buffer]);
  });
}

// Whether a and b are the pair on the page in the difference mode (a frame given back for a later
// one, whose bytes are gone, never is).
function onPage(a, b) { return compare.mode === 'diff' && state.image === a && compare.image === b; }

// Asks for the difference of a and b; compose() shows it once it is taken, if they are still the
// pair on the page.
async function askDifference(a, b) {
  differ.next = { a, b };
  if (differ.busy) return;
  differ.busy = true;
  try {
    while (differ.next) {
      const { a: next, b: other } = differ.next;
      differ.next = null;
      const taken = differ.taken;
      if (!onPage(next, other) || (taken && taken.a === next && taken.b === other)) continue;
      const d = await takeDifference(next, other);
      differ.running = null;
      if (!d) continue;
      const image = new ImageData(new Uint8ClampedArray(d.bytes), next.width, next.height);
      differ.taken = { ...d, a: next, b: other, image };
      if (onPage(next, other)) compose();
    }
  } finally {
    differ.running = null;
    differ.busy = false;
  }
}

// Puts the frame shown, and the frame compared, on the page as the compare mode says.
function compose() {
  const boxB = $('frame-b-box');
  const line = $('wipe-line');
  const stats = $('diff-stats');
  const mode = compare.mode;
  const image = state.image;
  // Never a pair that does not belong together: the frame compared is the one for the frame shown,
  // drawn at its size.
  const [c, k] = compareTarget(state.shown);
  const paired = image !== null && compare.key === comparedKey(c, k, image);
  const other = paired ? compare.image : null;
  $('frame').dataset.compare = mode;
  for (const key of ['largest', 'x', 'y', 'channel', 'differing', 'frame', 'clip']) delete stats.dataset[key];
  const d = differ.taken;
  if (mode === 'diff' && image && other && d && d.a === image && d.b === other) {
    paintOn($('frame'), d.image);
    Object.assign(stats.dataset, { largest: d.largest, x: d.x, y: d.y, channel: d.channel, differing: d.differing });
    stats.textContent = d.largest === 0 ? `no difference from ${comparedName()}` :
      `largest difference ${d.largest} (${d.channel}) at x ${d.x} y ${d.y} · ${d.differing} pixels differ from ` +
      `${comparedName()} (at ${image.width}x${image.height})`;
  } else if (mode === 'diff' && image && other) {
    // The canvas keeps what it shows until the difference is taken.
    stats.textContent = `taking the difference from ${comparedName()}…`;
    askDifference(image, other);
  } else {
    if (mode !== 'diff') differ.taken = null;
    if (image) paint(image);
    if (mode !== 'off' && paired && !other) stats.textContent = `${comparedName()} could not be drawn: ${compare.why}`;
    else if (mode !== 'off' && image && !paired) stats.textContent = `drawing frame ${k}${c ? ' of the clip compared' : ''}…`;
  }
  if ((mode === 'side' || mode === 'wipe') && other) stats.textContent = `on the right: ${comparedName()}`;
  if (paired) Object.assign(stats.dataset, { frame: compare.k, clip: compare.c });
  stats.hidden = mode === 'off';
  const showB = (mode === 'side' || mode === 'wipe') && other !== null;
  boxB.hidden = !showB;
  line.hidden = !(mode === 'wipe' && showB);
  if (showB) {
    paintOn($('frame-b'), viewed(other));
    Object.assign($('frame-b').dataset, { frame: compare.k, clip: compare.c });
  }
  boxB.classList.toggle('checker', state.alphaView === 'checker');
  boxB.classList.toggle('backdrop', state.alphaView === 'backdrop');
  boxB.style.setProperty('--backdrop', $('backdrop').value);
  placeCompared();
}

function paintOn(canvas, image) {
  if (canvas.width !== image.width || canvas.height !== image.height) {
    canvas.width = image.width;
    canvas.height = image.height;
  }
  frameContext(canvas).putImageData(image, 0, 0);
}

function placeCompared() {
  if (!state.clip) return;
  const boxB = $('frame-b-box');
  const line = $('wipe-line');
  const p = placement();
  const width = state.clip.width * p.z;
  const height = state.clip.height * p.z;
  let left = p.x;
  if (compare.mode === 'side') left = p.x + width + kCompareGap;
  boxB.style.left = `${left}px`;
  boxB.style.top = `${p.y}px`;
  boxB.style.width = `${width}px`;
  boxB.style.height = `${height}px`;
  boxB.style.clipPath = compare.mode === 'wipe' ? `inset(0 0 0 ${compare.wipe * 100}%)` : 'none';
  line.style.left = `${p.x + width * compare.wipe}px`;
  line.style.top = `${p.y}px`;
  line.style.height = `${height}px`;
  line.dataset.wipe = String(compare.wipe);
}

function setUpCompare() {
  const source = $('compare-source');
  if (state.clip.compare) {
    const option = document.createElement('option');
    option.value = 'clip';
    option.textContent = `the clip compared (${state.clip.compare.path})`;
    source.prepend(option);
    compare.source = 'clip';
  }
  $('compare-frame').max = String(state.clip.frames - 1);
  $('compare-mode').addEventListener('change', () => setCompare($('compare-mode').value));
  source.addEventListener('change', () => setCompareSource(source.value));
  $('compare-frame').addEventListener('change', () => setCompareSource('frame', Number($('compare-frame').value)));
  const line = $('wipe-line');
  line.addEventListener('pointerdown', (event) => {
    event.stopPropagation();
    line.setPointerCapture(event.pointerId);
    const move = (e) => {
      const box = $('frame-box').getBoundingClientRect();
      compare.wipe = Math.max(0, Math.min(1, (e.clientX - box.left) / box.width));
      placeCompared();
      saveState();
    };
    const up = () => {
      line.removeEventListener('pointermove', move);
      line.removeEventListener('pointerup', up);
    };
    line.addEventListener('pointermove', move);
    line.addEventListener('pointerup', up);
  });
  setCompareSource(compare.source, compare.frame);
}

// --- pixel readouts -------------------------------------------------------------------------------

const pixel = { hover: null, asked: null, busy: false, pin: null };

function describePixel(p) {
  const d = p.drawn;
  let text = `x ${p.x} y ${p.y}`;
  if (p.column !== undefined) text += ` · file column ${p.column} row ${p.row} (origin ${p.origin})`;
  text += ` · B ${d.b} G ${d.g} R ${d.r} A ${d.a}${p.alpha === 'none' ? ' (alpha not kept: shown opaque)' : ''}`;
  if (p.index !== undefined && p.index !== null) text += ` · index ${p.index}`;
  return text;
}

function fillReadout(element, p) {
  element.textContent = `${element.id === 'pinned' ? 'pinned: ' : ''}${describePixel(p)}`;
  for (const key of ['x', 'y', 'column', 'row', 'origin', 'index']) {
    if (p[key] === undefined || p[key] === null) delete element.dataset[key];
    else element.dataset[key] = String(p[key]);
  }
  for (const key of ['b', 'g', 'r', 'a']) element.dataset[key] = String(p.drawn[key]);
  element.dataset.frame = String(p.frame);
}

async function fetchPixel(k, at, view) {
  const response = await fetch(url('pixel', { k, x: at.x, y: at.y, view }));
  if (response.status === 204) return null;
  if (!response.ok) return { error: (await response.text()).trim() };
  return response.json();
}

// One readout request at a time; the newest position is asked for when it comes back.
async function askHover() {
  if (pixel.busy || !pixel.hover) return;
  const at = pixel.hover;
  const k = state.frame;
  pixel.busy = true;
  try {
    const p = await fetchPixel(k, at, `${viewId}h`);
    if (p && !p.error && pixel.hover && pixel.hover.x === p.x && pixel.hover.y === p.y) fillReadout($('readout'), p);
    else if (p && p.error) $('readout').textContent = p.error;
  } catch (error) {
    $('readout').textContent = error.message;
  } finally {
    pixel.busy = false;
  }
  if (pixel.hover && (pixel.hover.x !== at.x || pixel.hover.y !== at.y || k !== state.frame)) askHover();
}

async function refreshPin() {
  const pinned = $('pinned');
  if (!pixel.pin) {
    pinned.hidden = true;
    $('pin-mark').hidden = true;
    return;
  }
  placePin();
  const p = await fetchPixel(state.frame, pixel.pin, `${viewId}p`);
  if (!p || !pixel.pin) return;
  if (p.error) pinned.textContent = `pinned: ${p.error}`;
  else fillReadout(pinned, p);
  pinned.hidden = false;
}

function setPin(at) {
  pixel.pin = at;
  refreshPin();
  saveState();
}

function placePin() {
  const mark = $('pin-mark');
  if (!pixel.pin || !state.clip) {
    mark.hidden = true;
    return;
  }
  const p = placement();
  const side = Math.max(6, p.z);
  mark.style.left = `${p.x + (pixel.pin.x + 0.5) * p.z - side / 2}px`;
  mark.style.top = `${p.y + (pixel.pin.y + 0.5) * p.z - side / 2}px`;
  mark.style.width = mark.style.height = `${side}px`;
  mark.hidden = false;
}

function setUpStage() {
  const stage = $('stage');
  let drag = null;
  stage.addEventListener('wheel', (event) => {
    if (state.mode !== 'frame') return;
    event.preventDefault();
    const box = stage.getBoundingClientRect();
    const steps = event.deltaMode === 1 ? event.deltaY / 3 : event.deltaY / 100;
    setZoom(placement().z * Math.pow(2, -steps / 2), { x: event.clientX - box.left, y: event.clientY - box.top });
  }, { passive: false });
  stage.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    drag = { x: event.clientX, y: event.clientY, moved: false, id: event.pointerId };
    stage.setPointerCapture(event.pointerId);
  });
  stage.addEventListener('pointermove', (event) => {
    if (drag && drag.id === event.pointerId) {
      const dx = event.clientX - drag.x;
      const dy = event.clientY - drag.y;
      if (drag.moved || Math.abs(dx) + Math.abs(dy) > 3) {
        drag.moved = true;
        stage.classList.add('panning');
        drag.x = event.clientX;
        drag.y = event.clientY;
        panBy(dx, dy);
      }
      return;
    }
    pixel.hover = pixelAt(event);
    if (pixel.hover) askHover();
  });
  const end = (event) => {
    if (!drag || drag.id !== event.pointerId) return;
    const clicked = !drag.moved;
    drag = null;
    stage.classList.remove('panning');
    if (clicked && event.type === 'pointerup') {
      const at = pixelAt(event);
      setPin(at && pixel.pin && at.x === pixel.pin.x && at.y === pixel.pin.y ? null : at);
    }
  };
  stage.addEventListener('pointerup', end);
  stage.addEventListener('pointercancel', end);
  stage.addEventListener('pointerleave', () => { if (!drag) pixel.hover = null; });
}

// The number in a frame file's name (12 for SHOT012.TGA), or null.
// The digits that number a frame's file, as written there (SHOT025.TGA gives 025).
function fileDigits(name) {
  const match = /(\d+)(?:\.[^.]*)?$/.exec(name || '');
  return match ? match[1] : '';
}

function fileNumber(name) {
  const digits = fileDigits(name);
  return digits ? Number(digits) : null;
}

// A time in frames at a rate as hours:minutes:seconds:frames.
function timecode(frames, rate) {
  if (!(rate > 0)) return '';
  const whole = Math.round(rate);
  const two = (v) => String(v).padStart(2, '0');
  const seconds = Math.floor(frames / whole);
  return `${two(Math.floor(seconds / 3600))}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}:${two(frames % whole)}`;
}

function updatePosition() {
  const clip = state.clip;
  const k = state.frame;
  const position = $('position');
  position.dataset.frame = String(k);
  position.dataset.shown = String(state.shown);
  position.textContent = `frame ${k} of 0-${clip.frames - 1} · time ${frameTime(k)} · ${frameName(k)}`;
  const where = $('orientation');
  const number = clip.still ? null : fileNumber(frameName(k));
  const rate = state.rate > 0 ? state.rate : 24;
  where.dataset.index = String(k);
  where.dataset.number = number === null ? '' : String(number);
  where.dataset.time = String(frameTime(k));
  where.dataset.timecode = timecode(k, rate);
  where.textContent = `index ${k} of 0-${clip.frames - 1}` + (number === null ? '' : ` · file number ${number}`) +
    ` · ${frameTime(k)} host units (${clip.frameDuration} a frame) · frame ${k} at ${rate} fps = ${timecode(k, rate)}`;
  drawTimeline();
}

function showBroken(k, why) {
  const canvas = $('frame');
  const size = displaySize();
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.dataset.size = `${size.width}x${size.height}`;
  state.image = null;
  place();
  const context = frameContext(canvas);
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
function serverTiming(header) {
  const times = {};
  for (const part of (header || '').split(',')) {
    const match = /^\s*(\w+);dur=([0-9.]+)/.exec(part);
    if (match) times[match[1]] = Number(match[2]);
  }
  return times;
}

function newStats() {
  return {
    shown: 0, presented: 0, arrived: 0, dropped: 0, droppedBetweenRefreshes: 0, fromCache: 0, cached: 0, rateNow: 0, drawMs: 0, rgbaMs: 0,
    started: performance.now(), history: [],
    // While playing: for each frame shown as it came from the server, milliseconds from asking to
    // its head, from the head to the whole body, from there to the page, from there to the screen
    // refresh that showed it; and the time between screen refreshes.
    timeline: [], refreshes: [],
    compared: [],  // while comparing: [frame shown, clip compared (0 or 1), frame compared] for each
  };
}

// Asks the server for frame k at the size shown; gives what came back: the picture, why it could
// not be drawn, or nothing (superseded or failed).
async function requestFrame(k, view, c = 0, size = displaySize()) {
  const params = { k, w: size.width, h: size.height };
  if (view) params.view = view;
  if (c) params.c = c;
  state.inFlight++;
  const answer = await getFrame(params);
  state.inFlight--;
  if (answer.error) {
    status(`frame ${k}: ${answer.error}`);
    return null;
  }
  const key = frameKey(c, k);
  if (answer.status === 204) return { k, superseded: true };  // a newer request took its place
  if (answer.status === 422) return { k, c, key, size, broken: answer.text.trim(), times: answer.times };
  const image = imageOf(answer, size);
  if (!image) {
    status(`frame ${k}: ${(answer.text || `not ${size.width}x${size.height} pixels`).trim()}`);
    return null;
  }
  const headers = answer.headers;
  return {
    k, c, key, size, image, times: answer.times, server: serverTiming(headers['Server-Timing']),
    alpha: { use: headers['X-Alpha'], text: headers['X-Alpha-Text'], reason: headers['X-Alpha-Reason'] },
    damage: headers['X-Damage'],
  };
}

// Puts a frame that came back on the canvas.
function present(frame) {
  const k = frame.k;
  state.drawnSeq++;
  if (frame.broken) {
    const before = state.shownFrame;
    state.shownFrame = null;
    releaseFrame(before);
    markBroken(k, frame.broken);
    state.shown = k;
    showBroken(k, frame.broken);
    status(`frame ${k} could not be drawn by the plug-in: ${frame.broken}`);
  } else {
    const canvas = $('frame');
    const size = frame.size;
    const before = state.shownFrame;
    state.image = frame.image;
    state.shownFrame = frame;
    state.shown = k;
    releaseFrame(before);
    compose();
    place();
    canvas.dataset.frame = String(k);
    canvas.dataset.broken = 'false';
    canvas.dataset.size = `${size.width}x${size.height}`;
    canvas.dataset.damage = frame.damage || '';
    $('broken-note').hidden = true;
    const stats = state.stats;
    stats.shown++;
    stats.drawMs += frame.server.draw || 0;
    stats.rgbaMs += frame.server.rgba || 0;
    const drawn = `drawn by the plug-in at ${size.width}x${size.height} in ${(frame.server.draw || 0).toFixed(1)} ms`;
    status(frame.damage ? `${drawn}, but damaged: ${frame.damage}` : drawn);
  }
  if (state.playing) state.frame = k;
  updatePosition();
  updateFramePanel(k, frame.alpha || null);
  if (!state.playing) {
    if (pixel.pin) refreshPin();
    if (pixel.hover) askHover();
  }
}

// Paused: the frame asked for, newest first; a request that waits on the server gives its place
// to a newer one of this page.
async function fetchFrame(k) {
  const seq = ++state.sent;
  state.lastAsked = k;
  // While comparing, the frame compared with it comes with it.
  const size = displaySize();
  const [frame] = await Promise.all([requestFrame(k, viewId, 0, size), fetchCompared(k, size, false)]);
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
  saveState();
  if (state.mode === 'sheet') markCurrentThumb();
  pump();
}

function redraw() {
  state.lastAsked = -1;
  pump();
}

// --- playing ------------------------------------------------------------------------------------

// Play runs over the frames from the in point to the out point (the whole clip when unset): looping,
// back and forth (ping-pong), or once. Step n of a run is the n-th frame shown after the one play
// started on. The next steps are drawn ahead and kept in a bounded cache of frames; each screen
// refresh shows the newest step whose time has come. A step whose time passed before it was drawn
// is dropped (counted, never shown late).
const kPlayCacheBytes = 384 * 1024 * 1024;
const kMaxPlayAhead = 24;
const kLoopModes = ['loop', 'pingpong', 'once'];
const kStatsKept = 5000;
// arrived: step -> its frame, once drawn (with the frame compared, in compared, while comparing);
// holding: frames drawn for a step whose other frame is still being drawn, and how many such steps.
const play = {
  from: 0, start: 0, asked: -1, shown: -1, arrived: new Map(), compared: new Map(), holding: new Map(), run: 0,
  latency: 30, recent: [],
};
const cache = { frames: new Map(), bytes: 0, size: '' };  // frame -> ImageData, newest last
state.loop = 'loop';
state.marks = { in: null, out: null };
exposed();

function playRange() {
  const last = state.clip.frames - 1;
  let first = state.marks.in === null ? 0 : state.marks.in;
  let end = state.marks.out === null ? last : state.marks.out;
  if (first > end) [first, end] = [end, first];
  return { first, last: end, length: end - first + 1 };
}

// The frame of step n of a run started at frame `from` (inside the range), or -1 after the end.
function stepFrame(n) {
  const range = playRange();
  const start = Math.max(range.first, Math.min(range.last, play.from)) - range.first;
  const length = range.length;
  if (state.loop === 'once') return start + n < length ? range.first + start + n : -1;
  if (state.loop === 'loop' || length === 1) return range.first + ((start + n) % length);
  const period = 2 * (length - 1);
  const p = (start + n) % period;
  return range.first + (p < length ? p : period - p);
}

function cacheKey(size) { return `${size.width}x${size.height}`; }

// A frame's key among those kept: its number, or for the clip compared c and its number.
function frameKey(c, k) { return c ? `c${k}` : k; }

function cacheGet(key, size) {
  if (cache.size !== cacheKey(size)) return null;
  const frame = cache.frames.get(key);
  if (!frame) return null;
  cache.frames.delete(key);
  cache.frames.set(key, frame);  // used last
  return frame;
}

// Whether step n is kept whole: its frame and, while comparing, the frame compared with it.
function stepKept(n, size) {
  const k = stepFrame(n);
  if (k < 0 || !cacheGet(frameKey(0, k), size)) return false;
  if (compare.mode === 'off') return true;
  const [c, kb] = compareTarget(k);
  return cacheGet(frameKey(c, kb), size) !== null;
}

function cachePut(frame) {
  const key = cacheKey(frame.size);
  if (cache.size !== key) {
    const kept = [...cache.frames.values()];
    cache.frames.clear();
    cache.bytes = 0;
    cache.size = key;
    for (const old of kept) releaseFrame(old);
  }
  if (cache.frames.has(frame.key)) return;
  const bytes = frame.image.data.length;
  while (cache.bytes + bytes > kPlayCacheBytes && cache.frames.size) {
    const [oldest, dropped] = cache.frames.entries().next().value;
    cache.frames.delete(oldest);
    cache.bytes -= dropped.image.data.length;
    releaseFrame(dropped);
  }
  if (bytes <= kPlayCacheBytes) {
    cache.frames.set(frame.key, frame);
    cache.bytes += bytes;
  }
  state.stats.cached = cache.frames.size;
}

// How many steps may be drawn ahead: as many as the cache holds, at most kMaxPlayAhead.
function playAhead() {
  const size = displaySize();
  const frames = Math.floor(kPlayCacheBytes / (size.width * size.height * 4 * (compare.mode === 'off' ? 1 : 2)));
  return Math.max(2, Math.min(kMaxPlayAhead, Math.floor(frames / 2)));
}

// The step whose time has come. Steps turn half a step after the screen refreshes would, so that
// a rate equal to the screen's is not thrown off by the refreshes' jitter.
function clockStep(now) {
  if (state.rate <= 0) return Infinity;
  if (play.start === null) return 0;
  return Math.floor(((now - play.start) * state.rate) / 1000 + 0.5);
}

// Play's clock starts once the first steps are drawn (or a second has passed), so that the frames
// drawn ahead absorb the time drawing takes to vary.
const kPreroll = 12;
const kMaxPrerollMs = 1000;
function startClock(now) {
  if (play.start !== null || state.rate <= 0) return;
  const steps = Math.min(kPreroll, playAhead());
  let ready = 0;
  while (ready < steps && play.arrived.has(ready + 1)) ready++;
  if (ready === steps || now - play.pressed > kMaxPrerollMs || (ready > 0 && play.arrived.get(ready).end)) {
    play.start = now;
    state.stats.clockStarted = now;
  }
}

// Step n of a run: its frame and, while comparing, the frame compared with it, each kept or drawn;
// the step has arrived once both are there.
async function fetchPlayStep(n, run) {
  const k = stepFrame(n);
  if (k < 0) {
    play.arrived.set(n, { end: true });
    return;
  }
  const size = displaySize();
  const comparing = compare.mode !== 'off';
  const [c, kb] = compareTarget(k);
  const [frame, compared] = await Promise.all([playFrame(0, k, size, run), comparing ? playFrame(c, kb, size, run) : null]);
  for (const held of [frame, compared]) {
    const count = play.holding.get(held);
    if (count > 1) play.holding.set(held, count - 1);
    else play.holding.delete(held);
  }
  if (!state.playing || run !== play.run) {
    releaseFrame(frame);
    releaseFrame(compared);
    return;
  }
  if (comparing) play.compared.set(n, compared || { broken: 'it could not be drawn in time', c, k: kb });
  play.arrived.set(n, frame || { skip: true });
}

// Frame k of clip c for a step: kept, or drawn by the server; held until its step has arrived.
async function playFrame(c, k, size, run) {
  let frame = cacheGet(frameKey(c, k), size);
  if (frame) {
    state.stats.fromCache++;
  } else {
    const asked = performance.now();
    frame = await requestFrame(k, null, c, size);
    if (frame && frame.image) frame.pooled = true;
    if (!frame || frame.superseded) return null;
    if (state.playing && run === play.run) {
      play.latency += ((performance.now() - asked) - play.latency) / 8;
      if (c === 0) state.stats.arrived++;
      if (frame.image) cachePut(frame);
    }
  }
  play.holding.set(frame, (play.holding.get(frame) || 0) + 1);
  return frame;
}

function showPlayStats(now) {
  const stats = state.stats;
  play.recent.push(now);
  while (play.recent.length && play.recent[0] < now - 2000) play.recent.shift();
  const seconds = play.recent.length > 1 ? (play.recent[play.recent.length - 1] - play.recent[0]) / 1000 : 0;
  stats.rateNow = seconds > 0 ? (play.recent.length - 1) / seconds : 0;
  const element = $('play-stats');
  element.hidden = false;
  element.dataset.dropped = String(stats.dropped);
  element.dataset.rate = stats.rateNow.toFixed(2);
  element.textContent = `${stats.rateNow.toFixed(1)} fps${state.rate > 0 ? ` of ${state.rate}` : ''} · ` +
    `${stats.dropped} dropped · ${cache.frames.size} drawn ahead or kept`;
}

function playTick(now) {
  if (!state.playing) return;
  if (play.lastTick !== undefined && state.stats.refreshes.length < kStatsKept)
    state.stats.refreshes.push(now - play.lastTick);
  play.lastTick = now;
  startClock(now);
  const clock = clockStep(now);
  let pick = -1;
  if (state.rate > 0) {
    for (const [n, frame] of play.arrived) {
      if (n <= play.shown) {
        const compared = play.compared.get(n);
        play.arrived.delete(n);
        play.compared.delete(n);
        releaseFrame(frame);
        releaseFrame(compared);
      } else if (n <= clock && n > pick) {
        pick = n;
      }
    }
  } else if (play.arrived.has(play.shown + 1)) {
    pick = play.shown + 1;  // as fast as drawn: every frame, in order
  }
  if (pick >= 0) {
    const frame = play.arrived.get(pick);
    if (frame.end) {
      setPlaying(false);
      return;
    }
    // The steps passed over: those drawn in time went by between two screen refreshes; the rest
    // (and a step whose frame could not be had) were not drawn in time.
    for (let n = play.shown + 1; n <= pick; n++) {
      const passed = play.arrived.get(n);
      if (n === pick && !frame.skip) break;
      state.stats.dropped++;
      if (passed && !passed.skip) state.stats.droppedBetweenRefreshes++;
    }
    play.shown = pick;
    play.arrived.delete(pick);
    const compared = play.compared.get(pick);
    play.compared.delete(pick);
    if (compared) takeCompared(compared, compared.c, compared.k, compared.size || displaySize());
    if (!frame.skip) {
      const stats = state.stats;
      stats.presented++;
      if (stats.history.length < kStatsKept) stats.history.push(frame.k);
      const t = frame.times;
      if (t && !frame.timed && stats.timeline.length < kStatsKept)
        stats.timeline.push([t.head - t.asked, t.body - t.head, t.handed - t.body, now - t.handed]);
      frame.timed = true;
      present(frame);
      if (compare.mode !== 'off' && stats.compared.length < kStatsKept) stats.compared.push([frame.k, compare.c, compare.k]);
      showPlayStats(now);
    }
  }
  const ahead = playAhead();
  while (state.inFlight < kMaxInFlightPlaying || (play.asked < play.shown + ahead && stepKept(play.asked + 1, displaySize()))) {
    let next = play.asked + 1;
    // Behind the clock: skip to the step that is due when this request would come back, with a
    // step to spare for the time a request takes to vary. Before the clock starts nothing is behind.
    const timed = state.rate > 0 && play.start !== null;
    const due = timed ? clock + Math.ceil((play.latency * state.rate) / 1000) + 1 : 0;
    if (timed && next < due && !stepKept(next, displaySize())) next = due;
    if (next > Math.max(due, play.shown) + ahead) break;  // far enough ahead
    if (play.asked >= 0 && stepFrame(play.asked) < 0) break;  // past the end of a run played once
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
  const ahead = [...play.arrived.values(), ...play.compared.values()];
  play.arrived.clear();
  play.compared.clear();
  for (const frame of ahead) releaseFrame(frame);
  if (state.playing) {
    if (state.mode !== 'frame') setMode('frame');
    const range = playRange();
    const at = state.shown >= 0 ? state.shown : state.frame;
    play.from = at >= range.first && at <= range.last ? at : range.first;
    if (state.loop === 'once' && play.from === range.last) play.from = range.first;
    play.pressed = performance.now();
    play.start = state.rate > 0 ? null : play.pressed;
    play.asked = 0;  // step 0 is the frame on the canvas
    play.shown = 0;
    play.recent = [];
    play.lastTick = undefined;
    state.stats = newStats();
    requestAnimationFrame(playTick);
  } else {
    state.frame = state.shown >= 0 ? state.shown : state.frame;
    state.lastAsked = state.frame;
    fetchCompared();
    updatePosition();
    updateFramePanel(state.frame, null);
    saveState();
  }
}

function setLoop(mode) {
  if (!kLoopModes.includes(mode)) return;
  state.loop = mode;
  $('loop').value = mode;
  if (state.playing) setPlaying(true);
  saveState();
}

function setMark(which, k) {
  state.marks[which] = k;
  if (state.playing) setPlaying(true);
  drawTimeline();
  updatePosition();
  saveState();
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
  if (state.marks.in !== null || state.marks.out !== null) {
    const range = playRange();
    context.fillStyle = '#3d4a5f';
    context.fillRect(Math.floor(range.first * step), 0, Math.ceil(range.length * step), height);
    context.fillStyle = '#ffd400';
    for (const k of [state.marks.in, state.marks.out]) {
      if (k === null) continue;
      const x = k === state.marks.out ? Math.floor((k + 1) * step) - 2 * ratio : Math.floor(k * step);
      context.fillRect(x, 0, 2 * ratio, height);
    }
  }
  canvas.dataset.in = state.marks.in === null ? '' : String(state.marks.in);
  canvas.dataset.out = state.marks.out === null ? '' : String(state.marks.out);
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
  const answer = await getFrame({ k, w: width, h: height });
  if (answer.status === 422) {
    markBroken(k, answer.text.trim());
    figure.classList.add('broken');
    return;
  }
  const image = imageOf(answer, { width, height });
  if (!image) return;
  canvas.width = width;
  canvas.height = height;
  canvas.getContext('2d').putImageData(image, 0, 0);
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
    // As the program's sheet labels: a still by its file name, a frame by its file's number.
    caption.textContent = state.clip.still ? frameName(k) : fileDigits(frameName(k)) || String(k);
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
    place();
    redraw();
  }
  saveState();
}

// --- keys ---------------------------------------------------------------------------------------

// Every key of the page, as ? shows them.
const kKeyHelp = [
  ['Space', 'play or pause'],
  ['\u2190 \u2192', 'a frame back or on (with Shift: ten)'],
  ['\u2191 \u2193', 'ten frames back or on'],
  ['Home End', 'the first or the last frame'],
  ['I O U', 'in point, out point at the frame shown; U clears both'],
  ['L', 'at the out point: loop, ping-pong, once'],
  ['+ -', 'zoom in or out by two (the wheel zooms about the pointer; drag to pan)'],
  ['0 1', 'fit into the window; 1:1'],
  ['click', 'pin the readout of the pixel (Esc unpins)'],
  ['K B A C', 'alpha over the checkerboard, over the colour chosen, alpha alone, colour alone'],
  ['P W D X', 'compare side by side, as a wipe, as the difference; no compare'],
  ['M', 'compare with the frame shown (then step away from it)'],
  ['S', 'the sheet of every frame, or back to the frame'],
  ['F', 'fullscreen'],
  ['?', 'this list (Esc closes it)'],
];

function toggleHelp() {
  const help = $('help');
  if (!help.childElementCount) {
    const title = document.createElement('h2');
    title.textContent = 'Keys';
    const list = document.createElement('dl');
    for (const [keys, what] of kKeyHelp) row(list, keys, what);
    help.append(title, list);
  }
  help.hidden = !help.hidden;
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else document.documentElement.requestFullscreen().catch((error) => status(`fullscreen: ${error.message}`));
}

// --- the view in the URL ----------------------------------------------------------------------------

// Everything a link needs to reopen the same view, beside the token.
function stateParams() {
  const params = { token, k: state.frame };
  if (state.zoom === 'fit') {
    params.z = 'fit';
  } else {
    params.z = String(+state.zoom.toPrecision(6));
    params.ox = String(Math.round(state.origin.x));
    params.oy = String(Math.round(state.origin.y));
  }
  if (state.alphaView !== 'checker') params.av = state.alphaView;
  if ($('backdrop').value !== '#000000') params.bg = $('backdrop').value.slice(1);
  if (pixel.pin) params.pin = `${pixel.pin.x},${pixel.pin.y}`;
  if (state.mode !== 'frame') params.mode = state.mode;
  if (state.marks.in !== null) params.in = String(state.marks.in);
  if (state.marks.out !== null) params.out = String(state.marks.out);
  if (state.loop !== 'loop') params.loop = state.loop;
  if (state.rate !== 24) params.rate = String(state.rate);
  if (compare.mode !== 'off') {
    params.cmp = compare.mode;
    params.cs = compare.source;
    if (compare.source === 'frame') params.cf = String(compare.frame);
    if (compare.mode === 'wipe') params.wipe = compare.wipe.toFixed(3);
  }
  return params;
}

let saveTimer = 0;
function saveState() {
  if (!state.clip || state.loading) return;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    const query = new URLSearchParams(stateParams());
    history.replaceState(null, '', `${location.pathname}?${query}`);
  }, 80);
}

function loadState() {
  const params = new URLSearchParams(location.search);
  const clip = state.clip;
  const number = (name) => (params.has(name) && params.get(name) !== '' ? Number(params.get(name)) : NaN);
  state.loading = true;
  const k = number('k');
  if (Number.isInteger(k)) state.frame = Math.max(0, Math.min(clip.frames - 1, k));
  const z = number('z');
  if (Number.isFinite(z) && z > 0) {
    state.zoom = Math.max(kMinZoom, Math.min(kMaxZoom, z));
    const ox = number('ox');
    const oy = number('oy');
    if (Number.isFinite(ox) && Number.isFinite(oy)) {
      state.origin = { x: ox, y: oy };
    } else {
      const room = stageRoom();
      state.origin = { x: (room.width - clip.width * state.zoom) / 2, y: (room.height - clip.height * state.zoom) / 2 };
    }
    for (const button of document.querySelectorAll('[data-size]'))
      button.classList.toggle('on', button.dataset.size === String(state.zoom));
  }
  const bg = params.get('bg');
  if (bg && /^[0-9a-f]{6}$/i.test(bg)) $('backdrop').value = `#${bg.toLowerCase()}`;
  setAlphaView(kAlphaViews.includes(params.get('av')) ? params.get('av') : 'checker');
  const pin = /^(\d+),(\d+)$/.exec(params.get('pin') || '');
  if (pin && Number(pin[1]) < clip.width && Number(pin[2]) < clip.height) pixel.pin = { x: Number(pin[1]), y: Number(pin[2]) };
  for (const which of ['in', 'out']) {
    const k = number(which);
    if (Number.isInteger(k) && k >= 0 && k < clip.frames) state.marks[which] = k;
  }
  if (kLoopModes.includes(params.get('loop'))) setLoop(params.get('loop'));
  const rate = params.get('rate');
  if (rate !== null && [...$('rate').options].some((o) => o.value === rate)) {
    $('rate').value = rate;
    state.rate = Number(rate);
  }
  const cf = number('cf');
  if (Number.isInteger(cf)) compare.frame = Math.max(0, Math.min(clip.frames - 1, cf));
  if (params.get('cs') === 'frame' || params.get('cs') === 'clip') setCompareSource(params.get('cs'), compare.frame);
  const wipe = number('wipe');
  if (Number.isFinite(wipe)) compare.wipe = Math.max(0, Math.min(1, wipe));
  if (kCompareModes.includes(params.get('cmp'))) {
    compare.mode = params.get('cmp');
    $('compare-mode').value = compare.mode;
    showCompareControls();
  }
  state.loading = false;
  if (params.get('mode') === 'sheet') setMode('sheet');
}

// --- start ------------------------------------------------------------------------------------------

function onKey(event) {
  // Keys typed into a field of the bar (the frame compared, a colour) or a list of it are its own.
  const target = event.target;
  if (target instanceof HTMLSelectElement || target instanceof HTMLInputElement || target.isContentEditable) return;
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
    s: () => setMode(state.mode === 'sheet' ? 'frame' : 'sheet'),
  };
  const views = {
    '+': () => setZoom(placement().z * kZoomStep),
    '=': () => setZoom(placement().z * kZoomStep),
    '-': () => setZoom(placement().z / kZoomStep),
    '0': () => setZoom('fit'),
    '1': () => setZoom(1),
    k: () => setAlphaView('checker'),
    b: () => setAlphaView('backdrop'),
    a: () => setAlphaView('alpha'),
    c: () => setAlphaView('colour'),
    Escape: () => { if (!$('help').hidden) toggleHelp(); else setPin(null); },
    p: () => setCompare(compare.mode === 'side' ? 'off' : 'side'),
    w: () => setCompare(compare.mode === 'wipe' ? 'off' : 'wipe'),
    d: () => setCompare(compare.mode === 'diff' ? 'off' : 'diff'),
    x: () => setCompare('off'),
    m: () => setCompareSource('frame', state.frame),
    f: () => toggleFullscreen(),
    '?': () => toggleHelp(),
    l: () => setLoop(kLoopModes[(kLoopModes.indexOf(state.loop) + 1) % kLoopModes.length]),
    i: () => setMark('in', state.shown >= 0 && state.playing ? state.shown : state.frame),
    o: () => setMark('out', state.shown >= 0 && state.playing ? state.shown : state.frame),
    u: () => { setMark('in', null); setMark('out', null); },
  };
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  // Letters as the list of keys writes them (K, with Shift or Caps Lock) do what the small ones do.
  const key = event.key.length === 1 && /[A-Z]/.test(event.key) ? event.key.toLowerCase() : event.key;
  const view = views[key];
  if (view) {
    event.preventDefault();
    view();
    return;
  }
  const move = moves[key];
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
  startFetcher();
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
    button.addEventListener('click', () => setZoom(button.dataset.size === 'fit' ? 'fit' : Number(button.dataset.size)));
  }
  $('alpha-view').addEventListener('change', () => setAlphaView($('alpha-view').value));
  $('backdrop').addEventListener('input', () => setAlphaView('backdrop'));
  setUpStage();
  setUpCompare();
  $('play').addEventListener('click', () => setPlaying(!state.playing));
  $('help-button').addEventListener('click', toggleHelp);
  $('loop').addEventListener('change', () => setLoop($('loop').value));
  $('rate').addEventListener('change', () => {
    state.rate = Number($('rate').value);
    if (state.playing) setPlaying(true);
    saveState();
  });
  state.rate = Number($('rate').value);
  // Space plays and pauses; it does not press the button that has the focus.
  for (const control of document.querySelectorAll('button')) {
    for (const kind of ['keydown', 'keyup']) control.addEventListener(kind, (e) => { if (e.key === ' ') e.preventDefault(); });
  }
  document.addEventListener('keydown', onKey);
  let resizing = 0;
  // The stage changes size with the window and with the lines under it.
  new ResizeObserver(() => { place(); redrawIfResized(); }).observe($('stage'));
  window.addEventListener('resize', () => {
    place();
    clearTimeout(resizing);
    resizing = setTimeout(() => { drawTimeline(); redrawIfResized(); }, 100);
  });
  loadState();
  place();
  updatePosition();
  state.stats = newStats();
  pump();
  if (state.clip.checked < state.clip.frames) setTimeout(pollBroken, 500);
  document.body.dataset.ready = 'true';
}

start();
