// Exports a recording as an MP4 a person can share: the trimmed range, both audio
// tracks mixed into one (each may be muted), click rings and zoom when asked.
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { MediaError, probeMovie, runTool } from './media.js';
import { clickMarks } from './placement.js';
import { ZOOM, ringSubtitles, zoomFilter } from './video-effects.js';
import { exportsFolder, fileStem, publish, temporaryName } from './exports.js';

const DEFAULT_ENCODER = 'libx264';
// Encoders only the recorder's first platform has; ours is the system's x264.
const FOREIGN_ENCODERS = new Set(['h264_videotoolbox']);

function encoderArgs(env) {
  const requested = env.QUILLORY_VIDEO_ENCODER;
  const encoder = requested && !FOREIGN_ENCODERS.has(requested) ? requested : DEFAULT_ENCODER;
  // x264's "veryfast" keeps a one-minute export to seconds at a size fit to share.
  if (encoder === 'libx264') return ['-c:v', 'libx264', '-preset', 'veryfast', '-crf', '21'];
  return ['-c:v', encoder, '-b:v', '6M'];
}

// A constant frame rate for the export (rings fade and the view glides frame by frame,
// where a recording of a still screen holds one frame a second): the recording's own
// nominal rate up to 30, which halves the encoding of a 60-frame recording and is what
// shared videos play at anyway.
function exportRate(sidecar) {
  const fps = Number(sidecar?.media?.fps);
  return Number.isFinite(fps) && fps >= 1 ? Math.min(30, Math.round(fps)) : 30;
}

// The range to export in seconds: explicit options, else the saved trim, else all.
export function exportRange(options, trim, duration) {
  const pick = (explicit, saved, fallback) => {
    if (explicit !== undefined && explicit !== null) return Number(explicit);
    if (typeof saved === 'number' && Number.isFinite(saved)) return saved / 1000;
    return fallback;
  };
  const from = pick(options.from, trim?.fromMs, 0);
  const to = pick(options.to, trim?.toMs, duration);
  if (!Number.isFinite(from) || !Number.isFinite(to)) throw new MediaError('The range to export must be numbers.', { status: 400 });
  const start = Math.max(0, Math.min(from, duration));
  const end = Math.max(0, Math.min(to, duration));
  if (end - start < 0.05) throw new MediaError('The range to export is empty: "to" must come after "from".', { status: 400 });
  return { start, end };
}

// Which audio streams carry what: the recorder writes system audio first, then the
// microphone, each only when it was recorded.
function audioInputs(sidecar, count, options) {
  const media = sidecar?.media;
  const kinds = media
    ? [...(media.hasSystemAudio ? ['system'] : []), ...(media.hasMicrophone ? ['microphone'] : [])]
    : ['system', 'microphone'];
  const inputs = [];
  kinds.slice(0, count).forEach((kind, index) => {
    if (kind === 'system' && options.systemAudio === false) return;
    if (kind === 'microphone' && options.microphone === false) return;
    inputs.push(index);
  });
  return inputs;
}

// Created, never opened through a name that is already there.
const PRIVATE_NEW_FILE = { flag: 'wx', mode: 0o600 };

// Paths inside a filter graph are quoted; ours are made by us and kept plain.
const filterPath = (file) => file.replace(/[\\':]/g, (c) => `\\${c}`);

export async function exportVideo({
  folder, moviePath, sidecar, title, trim, options = {}, onProgress = () => {}, signal, env = process.env,
}) {
  const movie = await probeMovie(moviePath, env);
  const { start, end } = exportRange(options, trim, movie.duration);
  const length = end - start;
  const fps = exportRate(sidecar);
  const width = movie.width - (movie.width % 2);
  const height = movie.height - (movie.height % 2);
  // Clicks whose zoom reaches into the range: one just past the out point is eased
  // towards already, one before the in point may still hold the view.
  const marks = clickMarks(sidecar, width, height)
    .filter((m) => m.t >= start - ZOOM.hold - ZOOM.easeOut && m.t <= end + ZOOM.easeIn)
    .map((m) => ({ ...m, t: m.t - start }));

  const dir = await exportsFolder(folder);
  const partial = temporaryName(dir, '.mp4');
  // The rings and the filters go to ffmpeg as files in a folder only we can read: a
  // filter graph of a long recording is megabytes, beyond what one argument may hold.
  const work = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-export-'));
  try {
    // The picture on screen at the in point was often drawn earlier: a recording holds
    // a still screen in one frame until the next change. So the picture comes from its
    // own input, opened at the keyframe before the in point with every frame kept, and
    // the constant rate starts at the in point (time 0), on the frame shown there.
    // Trimmed to the in point instead, it would open on the next change, drawn early,
    // and the zoom, which numbers its frames from the first, would run early with it.
    const video = [`[0:v:0]fps=${fps}:start_time=0`, `crop=${width}:${height}:0:0`];
    const rung = marks.filter((m) => m.t >= 0 && m.t <= length);
    if (options.clicks && rung.length) {
      const rings = path.join(work, 'rings.ass');
      await fs.writeFile(rings, ringSubtitles(rung, width, height), PRIVATE_NEW_FILE);
      video.push(`ass=filename='${filterPath(rings)}'`);
    }
    if (options.zoom && marks.length) video.push(zoomFilter(marks, width, height, fps));
    video.push('format=yuv420p');
    const graph = [`${video.join(',')}[v]`];
    const audio = audioInputs(sidecar, movie.audioCount, options);
    if (audio.length > 1) {
      graph.push(`${audio.map((i) => `[1:a:${i}]`).join('')}amix=inputs=${audio.length}:duration=longest:normalize=0[a]`);
    }
    const filters = path.join(work, 'filters.txt');
    await fs.writeFile(filters, graph.join(';\n'), PRIVATE_NEW_FILE);
    const audioMap = audio.length === 0 ? ['-an'] : ['-map', audio.length > 1 ? '[a]' : `1:a:${audio[0]}`];
    const args = [
      '-hide_banner', '-nostdin', '-loglevel', 'error', '-nostats', '-progress', 'pipe:1',
      // The picture's input, from its keyframe on; the sound's, cut exactly to the range.
      '-ss', start.toFixed(3), '-noaccurate_seek', '-i', moviePath,
      '-ss', start.toFixed(3), '-to', end.toFixed(3), '-i', moviePath,
      '-filter_complex_script', filters, '-map', '[v]', ...audioMap,
      ...encoderArgs(env), ...(audio.length ? ['-c:a', 'aac', '-b:a', '160k'] : []),
      '-t', length.toFixed(3), '-movflags', '+faststart', '-f', 'mp4', partial,
    ];
    const began = Date.now();
    await runTool('ffmpeg', args, {
      env,
      signal,
      what: 'ffmpeg could not export the movie',
      onProgress: (block) => {
        const done = Number(block.out_time_us ?? block.out_time_ms) / 1e6;
        if (!Number.isFinite(done) || done < 0) return;
        const fraction = Math.min(1, done / length);
        const elapsed = (Date.now() - began) / 1000;
        const secondsLeft = fraction > 0.02 ? (elapsed / fraction) * (1 - fraction) : null;
        onProgress({ fraction, secondsLeft });
      },
    });
    const file = await publish(partial, dir, fileStem(title, path.basename(folder)), '.mp4');
    onProgress({ fraction: 1, secondsLeft: 0 });
    return file;
  } finally {
    await fs.rm(partial, { force: true });
    await fs.rm(work, { recursive: true, force: true });
  }
}
