// Work done off the page's thread. This file runs as the page's workers: one where frames are
// fetched and read, so that the 8 MB of a 1920x1080 frame arrive while the page draws and are
// handed over whole (moved, not copied), and one where the difference of two frames is taken; the
// page loads it too, to do the same on its own thread where a worker cannot start. Asked {id,
// path}, a worker answers what frameAnswer gives; given {give: buffer}, it keeps the buffer for a
// later frame; asked {id, difference: {a, b, width}}, it answers {id, difference} with what
// difference gives, its picture moved.
'use strict';

const kFrameHeaders = ['Server-Timing', 'X-Frame', 'X-Alpha', 'X-Alpha-Text', 'X-Alpha-Reason', 'X-Damage'];

function clockNow() { return performance.timeOrigin + performance.now(); }

// Buffers the page gave back once it was done with their frames, for the next frames of their
// length: a page playing a clip then reads every frame into memory already mapped, instead of
// having the system map and clear 8 MB afresh for each (and unmap the last), which holds up every
// thread of the page. Only the newest length is kept, and at most kPooled buffers of it.
const kPooled = 12;
const pool = { length: 0, buffers: [] };

function takeBuffer(length) {
  if (length === pool.length && pool.buffers.length) return pool.buffers.pop();
  return new ArrayBuffer(length);
}

function giveBuffer(buffer) {
  if (buffer.byteLength !== pool.length) {
    pool.length = buffer.byteLength;
    pool.buffers = [];
  }
  if (pool.buffers.length < kPooled) pool.buffers.push(buffer);
}

// The body, read straight into one buffer of the length the head gives (no list of pieces joined
// afterwards), where the browser can; else as the browser reads it.
async function bodyOf(response) {
  const length = Number(response.headers.get('Content-Length'));
  let reader = null;
  try {
    if (length > 0 && response.body) reader = response.body.getReader({ mode: 'byob' });
  } catch (error) {
    reader = null;
  }
  if (!reader) return response.arrayBuffer();
  let buffer = takeBuffer(length);
  let offset = 0;
  while (offset < length) {
    const { value, done } = await reader.read(new Uint8Array(buffer, offset, length - offset));
    if (done) break;
    buffer = value.buffer;
    offset += value.byteLength;
  }
  if (offset !== length) throw new Error(`the frame ended after ${offset} of its ${length} bytes`);
  return buffer;
}

// GETs path: {status, headers, body (an ArrayBuffer, for 200) or text, times} or {error, times}.
// times are the moments the request was sent, its head came and its body was read, in
// milliseconds since the epoch.
async function frameAnswer(path) {
  const times = { asked: clockNow() };
  try {
    const response = await fetch(path);
    times.head = clockNow();
    const headers = {};
    for (const name of kFrameHeaders) headers[name] = response.headers.get(name);
    const answer = { status: response.status, headers, times };
    if (response.status === 200) answer.body = await bodyOf(response);
    else answer.text = response.status === 204 ? '' : await response.text();
    times.body = clockNow();
    return answer;
  } catch (error) {
    return { error: error.message || String(error), times };
  }
}

// |A - B| for every sample of two RGBA pictures of one size, opaque, and where the largest
// difference is: {bytes (the picture, an ArrayBuffer), largest, x, y, channel, differing}.
function difference(a, b, width) {
  const to = new Uint8ClampedArray(a.length);
  let largest = 0;
  let where = 0;
  let channel = 0;
  let differing = 0;
  for (let i = 0; i < a.length; i += 4) {
    let any = false;
    for (let c = 0; c < 4; c++) {
      const d = Math.abs(a[i + c] - b[i + c]);
      if (d) any = true;
      if (d > largest) {
        largest = d;
        where = i / 4;
        channel = c;
      }
      if (c < 3) to[i + c] = d;
    }
    to[i + 3] = 255;
    if (any) differing++;
  }
  return { bytes: to.buffer, largest, x: where % width, y: Math.floor(where / width), channel: 'RGBA'[channel], differing };
}

if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) {
  self.addEventListener('message', async (event) => {
    if (event.data.give) {
      giveBuffer(event.data.give);
      return;
    }
    if (event.data.difference) {
      const { a, b, width } = event.data.difference;
      const taken = difference(a, b, width);
      self.postMessage({ id: event.data.id, difference: taken }, [taken.bytes]);
      return;
    }
    const answer = await frameAnswer(event.data.path);
    answer.id = event.data.id;
    self.postMessage(answer, answer.body ? [answer.body] : []);
  });
}
