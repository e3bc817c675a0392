// Still pictures of a movie for the guide, made by ffmpeg and cached on disk: the frame
// on screen just before a moment, whole, or cropped around an element with the
// element's frame outlined.
import { createHash } from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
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

// The area to show around an element: room for its surroundings, inside the frame.
export function cropAround(box, width, height) {
  const w = Math.min(width, Math.max(Math.round(box.width * 3), 360));
  const h = Math.min(height, Math.max(Math.round(box.height * 3), 220));
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const x = Math.round(Math.min(Math.max(cx - w / 2, 0), width - w));
  const y = Math.round(Math.min(Math.max(cy - h / 2, 0), height - h));
  return { x, y, width: w - (w % 2), height: h - (h % 2) };
}

// The time of the last frame shown at or before `seconds`, in the movie's own clock
// (from its first frame). ffprobe lists packet times without decoding anything.
async function frameBefore(moviePath, seconds, env) {
  const out = await runTool('ffprobe', [
    '-v', 'error', '-select_streams', 'v:0', '-read_intervals', `${Math.max(0, seconds - 3).toFixed(3)}%${(seconds + 0.1).toFixed(3)}`,
    '-show_entries', 'packet=pts_time:stream=start_time', '-of', 'json', moviePath,
  ], { env, what: 'The movie could not be read' });
  const parsed = JSON.parse(out);
  const start = Number(parsed.streams?.[0]?.start_time) || 0;
  const times = (parsed.packets ?? []).map((p) => Number(p.pts_time) - start).filter(Number.isFinite);
  const before = times.filter((t) => t <= seconds - 0.001);
  return before.length ? Math.max(...before) : Math.max(0, seconds);
}

const inFlight = new Map();

// A PNG of the movie at `ms`: cropped around `box` (the element's frame in movie
// pixels) when there is one, else the whole frame with `point` marked when given.
// Returns the cached file's path.
export async function framePicture({ moviePath, ms, box = null, point = null, env = process.env }) {
  const stat = await fs.stat(moviePath);
  const key = createHash('sha256')
    .update(JSON.stringify([moviePath, stat.size, stat.mtimeMs, Math.round(ms), box, box ? null : point]))
    .digest('hex');
  const dir = frameCacheDir(env);
  const file = path.join(dir, `${key}.png`);
  try {
    await fs.access(file);
    return file;
  } catch {
    // not cached yet
  }
  if (!inFlight.has(key)) {
    const work = extract({ moviePath, ms, box, point, dir, file, env }).finally(() => inFlight.delete(key));
    inFlight.set(key, work);
  }
  return inFlight.get(key);
}

const outline = (x, y, width, height) => `drawbox=x=${Math.round(x)}:y=${Math.round(y)}:w=${Math.round(width)}`
  + `:h=${Math.round(height)}:color=${OUTLINE_COLOUR}:t=${OUTLINE}`;

async function extract({ moviePath, ms, box, point, dir, file, env }) {
  await fs.mkdir(dir, { recursive: true });
  const at = await frameBefore(moviePath, ms / 1000, env);
  const filters = [];
  if (box) {
    const size = await probeMovie(moviePath, env);
    const crop = cropAround(box, size.width, size.height);
    filters.push(`crop=${crop.width}:${crop.height}:${crop.x}:${crop.y}`);
    // The outline goes around the element, not over it.
    filters.push(outline(box.x - crop.x - OUTLINE, box.y - crop.y - OUTLINE, box.width + 2 * OUTLINE, box.height + 2 * OUTLINE));
  } else if (point) {
    const r = ringRadius((await probeMovie(moviePath, env)).height);
    filters.push(outline(point.x - r, point.y - r, 2 * r, 2 * r));
  }
  const partial = `${file}.${process.pid}.${Date.now()}.part`;
  try {
    // Half a millisecond early: the seek keeps the first frame at or after it, ours.
    await runTool('ffmpeg', [
      '-hide_banner', '-nostdin', '-loglevel', 'error', '-ss', Math.max(0, at - 0.0005).toFixed(4), '-i', moviePath,
      '-frames:v', '1', ...(filters.length ? ['-vf', filters.join(',')] : []), '-f', 'image2', '-c:v', 'png', partial,
    ], { env, what: 'The picture could not be made' });
    await fs.rename(partial, file);
  } catch (e) {
    await fs.rm(partial, { force: true });
    throw e instanceof MediaError ? e : new MediaError(`The picture could not be made: ${e.message}`);
  }
  return file;
}
