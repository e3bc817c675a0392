// Still pictures of a movie for the guide, made by ffmpeg and cached on disk: the frame
// on screen just before a moment, whole, or cropped around an element with the
// element's frame outlined, or around a point with the point ringed.
//
// The recorder writes a key frame only once a minute, so reaching any frame means
// decoding from the one before it. Pictures asked for together are therefore taken in
// one decoding pass, and a picture asked for while its pass runs waits for that pass.
import { createHash } from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { FrameCache } from './frame-cache.js';
import { MediaError, probeMovie, runTool } from './media.js';
import { RING_COLOUR, ringRadius } from './video-effects.js';

const OUTLINE = 3;
const OUTLINE_COLOUR = `0x${[RING_COLOUR.r, RING_COLOUR.g, RING_COLOUR.b].map((c) => c.toString(16).padStart(2, '0')).join('')}`;

export function frameCacheDir(env = process.env) {
  const base = env.XDG_CACHE_HOME && path.isAbsolute(env.XDG_CACHE_HOME)
    ? env.XDG_CACHE_HOME
    : path.join(env.HOME || os.homedir(), '.cache');
  return path.join(base, 'Quillory', 'frames');
}

// How a step's picture is framed. A person finds the place by what surrounds the element
// (its label, the controls beside it), so the picture shows a margin around it, in the
// shape of a screen, and never less than a third of the movie's width: a smaller picture
// cuts the words next to a check box, and a strip as wide as a row shows nothing above
// or below it.
const MARGIN_SHARE = 0.025; // of the movie's width on each side: 48 px of a 1920 px screen
const MIN_MARGIN = 16;
const MIN_SHARE = 1 / 3;
const MIN_WIDTH = 480; // a movie narrower than this is shown whole
const SMALLEST_ASPECT = 16 / 10; // the smallest picture's
const MIN_ASPECT = 4 / 3;
const MAX_ASPECT = 16 / 9;

const even = (n) => Math.max(2, n - (n % 2));
const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);

// Where a crop of `size` starts along one axis, for an element at `start` of `length`: a
// window smaller than the crop shows whole in its middle; a larger one keeps the crop
// inside it, around the element, rather than on the desktop beside it. The element and
// its margin stay in view, and all of it inside the movie.
function cropStart(size, movie, start, length, margin, window) {
  let at = start + length / 2 - size / 2;
  if (window) at = window.length <= size ? window.start + window.length / 2 - size / 2 : clamp(at, window.start, window.end - size);
  if (length + 2 * margin <= size) at = clamp(at, start + length + margin - size, start - margin);
  return Math.round(clamp(at, 0, movie - size));
}

// The area to show around an element (a box in movie pixels), inside the movie, and as
// much as fits of the window it lies in (`within`, when known).
export function cropAround(box, width, height, within = null) {
  const margin = Math.max(MIN_MARGIN, Math.round(width * MARGIN_SHARE));
  const least = Math.max(MIN_WIDTH, width * MIN_SHARE);
  let w = Math.max(box.width + 2 * margin, least);
  let h = Math.max(box.height + 2 * margin, least / SMALLEST_ASPECT);
  // A row gets the rows above and below it, a column the columns beside it.
  if (w / h > MAX_ASPECT) h = w / MAX_ASPECT;
  if (w / h < MIN_ASPECT) w = h * MIN_ASPECT;
  w = even(Math.min(width, Math.round(w)));
  h = even(Math.min(height, Math.round(h)));
  // The part of the window on screen.
  const axis = (start, length, movie) => {
    const from = Math.max(0, start);
    const to = Math.min(movie, start + length);
    return to > from ? { start: from, end: to, length: to - from } : null;
  };
  const across = within && axis(within.x, within.width, width);
  const down = within && axis(within.y, within.height, height);
  const inWindow = across && down;
  return {
    x: cropStart(w, width, box.x, box.width, margin, inWindow && across),
    y: cropStart(h, height, box.y, box.height, margin, inWindow && down),
    width: w,
    height: h,
  };
}

// The time stamps of the movie's video frames in seconds, as stored (ffprobe lists
// packets without decoding anything), and the first one's offset.
async function frameTimes(moviePath, env) {
  const out = await runTool('ffprobe', [
    '-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time:stream=start_time', '-of', 'json', moviePath,
  ], { env, what: 'The movie could not be read' });
  const parsed = JSON.parse(out);
  const start = Number(parsed.streams?.[0]?.start_time) || 0;
  const times = (parsed.packets ?? []).map((p) => Number(p.pts_time)).filter(Number.isFinite).sort((a, b) => a - b);
  return { start, times };
}

// The stored time of the last frame shown before `seconds` into the movie (the first
// frame when none is). A binary search: a long recording has many frames and many clicks.
function frameBefore({ start, times }, seconds) {
  let lo = 0;
  let hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid] - start > seconds - 0.001) hi = mid;
    else lo = mid + 1;
  }
  return times[Math.max(0, lo - 1)];
}

const outline = (x, y, width, height) => `drawbox=x=${Math.round(x)}:y=${Math.round(y)}:w=${Math.round(width)}`
  + `:h=${Math.round(height)}:color=${OUTLINE_COLOUR}:t=${OUTLINE}`;

// The ring an exported video draws at a click, centred on (x, y) of the picture.
function ring(x, y, radius) {
  const border = Math.max(3, Math.round(radius / 4));
  const on = `lte(abs(hypot(X-${Math.round(x)},Y-${Math.round(y)})-${radius}),${border / 2})`;
  const channel = (c, value) => `${c}='if(${on},${value},${c}(X,Y))'`;
  return `format=gbrp,geq=${channel('r', RING_COLOUR.r)}:${channel('g', RING_COLOUR.g)}:${channel('b', RING_COLOUR.b)}`;
}

function pictureFilters(shot, size) {
  if (shot.box) {
    const crop = cropAround(shot.box, size.width, size.height, shot.window);
    // The outline goes around the element, not over it.
    return [`crop=${crop.width}:${crop.height}:${crop.x}:${crop.y}`,
      outline(shot.box.x - crop.x - OUTLINE, shot.box.y - crop.y - OUTLINE,
        shot.box.width + 2 * OUTLINE, shot.box.height + 2 * OUTLINE)];
  }
  if (shot.point) {
    // A click on nothing the recorder could name: the place around it, the point ringed.
    const r = ringRadius(size.height);
    const { x, y } = shot.point;
    const crop = cropAround({ x: x - r, y: y - r, width: 2 * r, height: 2 * r }, size.width, size.height, shot.window);
    return [`crop=${crop.width}:${crop.height}:${crop.x}:${crop.y}`, ring(x - crop.x, y - crop.y, r)];
  }
  return [];
}

// Decodes the movie once up to the last frame wanted and keeps the wanted frames whole.
async function extractFrames(moviePath, start, stamps, work, env) {
  const wanted = [...new Set(stamps)].sort((a, b) => a - b);
  const select = wanted.map((t) => `lt(abs(t-${t.toFixed(6)}),0.0005)`).join('+');
  await runTool('ffmpeg', [
    '-hide_banner', '-nostdin', '-loglevel', 'error', '-to', (wanted.at(-1) - start + 0.05).toFixed(3), '-copyts', '-i', moviePath,
    '-vf', `select='${select}'`, '-fps_mode', 'passthrough', '-f', 'image2', '-c:v', 'png', path.join(work, 'frame-%d.png'),
  ], { env, what: 'The pictures could not be made' });
  const files = new Map(wanted.map((t, i) => [t, path.join(work, `frame-${i + 1}.png`)]));
  for (const file of files.values()) {
    try {
      await fs.access(file);
    } catch {
      throw new MediaError('The pictures could not be made: a frame of the movie could not be read.');
    }
  }
  return files;
}

const inFlight = new Map();
// What ffprobe says of a movie holds while its size and time stay, so pictures asked for
// one by one share one reading; kept for the few movies looked at last.
const readings = new Map();
const MAX_READINGS = 4;

function readMovie(moviePath, stat, env) {
  const key = JSON.stringify([moviePath, stat.size, stat.mtimeMs]);
  let reading = readings.get(key);
  if (!reading) {
    reading = Promise.all([frameTimes(moviePath, env), probeMovie(moviePath, env)]);
    reading.catch(() => readings.delete(key));
  }
  readings.delete(key);
  readings.set(key, reading);
  while (readings.size > MAX_READINGS) readings.delete(readings.keys().next().value);
  return reading;
}
// One per cache folder, so every request of this process keeps the same accounts.
const caches = new Map();

function frameCache(env) {
  const dir = frameCacheDir(env);
  if (!caches.has(dir)) caches.set(dir, new FrameCache(dir));
  return caches.get(dir);
}

// Changes whenever pictures are framed or marked differently, so none made before is shown.
const PICTURE_STYLE = 2;

function cacheKey(moviePath, stat, shot) {
  return createHash('sha256')
    .update(JSON.stringify([PICTURE_STYLE, moviePath, stat.size, stat.mtimeMs, Math.round(shot.ms), shot.box ?? null,
      shot.box ? null : shot.point ?? null, shot.window ?? null]))
    .digest('hex');
}

// Starts making the PNGs of the movie at each shot's `ms` that are neither cached nor on
// their way, all in one pass: cropped around `box` (the element's frame in movie pixels)
// when there is one, else around `point` with the point ringed, else the whole frame; a
// crop shows as much as fits of `window`, the window clicked in, when given.
// Returns the files' paths, in the order of the shots, once their work is registered.
export async function prepareFramePictures({ moviePath, shots, env = process.env }) {
  const stat = await fs.stat(moviePath);
  const cache = frameCache(env);
  const names = shots.map((shot) => `${cacheKey(moviePath, stat, shot)}.png`);
  const files = names.map((name) => cache.pathOf(name));
  // One look per distinct picture, all at once: a long guide asks for thousands.
  const wanted = new Map();
  for (const [i, file] of files.entries()) {
    if (!inFlight.has(file) && !wanted.has(file)) wanted.set(file, { shot: shots[i], file, name: names[i] });
  }
  const cached = await Promise.all([...wanted.values()].map(({ name }) => cache.has(name)));
  const missing = [...wanted.values()].filter((_, i) => !cached[i]);
  // Taken again after the awaits above: another request may have started some meanwhile.
  const fresh = missing.filter(({ file }) => !inFlight.has(file));
  if (fresh.length) {
    const pass = makePictures(moviePath, stat, fresh, cache, env);
    for (const { file } of fresh) {
      const done = pass.finally(() => inFlight.delete(file));
      done.catch(() => {}); // whoever waits for the picture hears why it failed; nobody may
      inFlight.set(file, done);
    }
  }
  return files;
}

// The same, waiting until every picture is there.
export async function framePictures(options) {
  const files = await prepareFramePictures(options);
  await Promise.all(files.map((file) => inFlight.get(file)));
  return files;
}

export async function framePicture({ moviePath, ms, box = null, point = null, window = null, env = process.env }) {
  const [file] = await framePictures({ moviePath, shots: [{ ms, box, point, window }], env });
  return file;
}

async function makePictures(moviePath, stat, missing, cache, env) {
  const work = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-frames-'));
  try {
    const [timing, size] = await readMovie(moviePath, stat, env);
    if (!timing.times.length) throw new MediaError('The movie has no frames to show.', { status: 422 });
    const stamps = missing.map(({ shot }) => frameBefore(timing, shot.ms / 1000));
    const frames = await extractFrames(moviePath, timing.start, stamps, work, env);
    for (const [i, { shot, name }] of missing.entries()) {
      const partial = path.join(work, `picture-${i}.png`);
      const filters = pictureFilters(shot, size);
      if (filters.length) {
        await runTool('ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-i', frames.get(stamps[i]),
          '-vf', filters.join(','), '-f', 'image2', '-c:v', 'png', partial], { env, what: 'The picture could not be made' });
      } else {
        await fs.copyFile(frames.get(stamps[i]), partial);
      }
      await cache.put(name, await fs.readFile(partial));
    }
  } finally {
    await fs.rm(work, { recursive: true, force: true });
  }
}
