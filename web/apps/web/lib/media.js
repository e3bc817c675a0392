// ffmpeg and ffprobe as child processes: always an argument list, never a shell line.
// The binaries come from QUILLORY_FFMPEG_DIR when the recorder ships its own, else from
// the system (Debian's ffmpeg package).
import { spawn } from 'node:child_process';
import path from 'node:path';
import { inSlot, Slots } from './slots.js';

export class MediaError extends Error {
  constructor(message, { status = 500, cancelled = false } = {}) {
    super(message);
    this.status = status;
    this.cancelled = cancelled;
  }
}

export const cancelledError = () => new MediaError('The export was cancelled.', { status: 409, cancelled: true });

export function mediaTool(name, env = process.env) {
  const dir = env.QUILLORY_FFMPEG_DIR;
  return dir ? path.join(dir, name) : name;
}

// ffmpeg's own last words are the most specific reason it has; the rest is noise.
function reasonFrom(stderr) {
  const lines = stderr.split('\n').map((l) => l.trim()).filter(Boolean);
  const last = lines.at(-1) ?? '';
  return last.replace(/^\[[^\]]*\]\s*/, '').slice(0, 400);
}

// Every ffmpeg and ffprobe of this process waits for one of these: a page asking for
// thirty pictures at once, exports and probes together never run more children than
// this, each of which already decodes on several cores.
export const MAX_CHILDREN = 3;
const children = new Slots(MAX_CHILDREN);

// Runs a tool to its end, once a child slot is free. onProgress receives each block of
// `-progress` output as a map; signal cancels, waiting or running (the child is killed
// and the promise rejects as cancelled).
export async function runTool(name, args, options = {}) {
  try {
    return await inSlot(children, options.signal, () => runChild(name, args, options));
  } catch (e) {
    throw options.signal?.aborted ? cancelledError() : e;
  }
}

function runChild(name, args, { onProgress, signal, env = process.env, what = `${name} failed` }) {
  const file = mediaTool(name, env);
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(cancelledError());
      return;
    }
    const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
    let stdout = '';
    let stderr = '';
    let block = {};
    let pending = '';
    let settled = false;
    const finish = (error, value) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener('abort', abort);
      if (error) reject(error);
      else resolve(value);
    };
    const abort = () => {
      child.kill('SIGKILL');
    };
    signal?.addEventListener('abort', abort, { once: true });
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      if (!onProgress) {
        stdout += chunk;
        return;
      }
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) {
        const eq = line.indexOf('=');
        if (eq < 0) continue;
        const key = line.slice(0, eq).trim();
        block[key] = line.slice(eq + 1).trim();
        if (key === 'progress') {
          onProgress(block);
          block = {};
        }
      }
    });
    child.stderr.on('data', (chunk) => {
      stderr = (stderr + chunk).slice(-16_384);
    });
    child.on('error', (e) => {
      const message = e.code === 'ENOENT'
        ? `${name} is not installed (looked for ${file}). Install the ffmpeg package.`
        : `${name} could not be started: ${e.message}`;
      finish(new MediaError(message));
    });
    child.on('close', (code, closeSignal) => {
      if (signal?.aborted) finish(cancelledError());
      else if (code === 0) finish(null, stdout);
      else {
        const reason = reasonFrom(stderr) || (closeSignal ? `it was stopped by ${closeSignal}` : `exit status ${code}`);
        finish(new MediaError(`${what}: ${reason}`));
      }
    });
  });
}

// What the movie holds: its duration, its video size and its audio streams in order.
export async function probeMovie(moviePath, env = process.env) {
  const out = await runTool('ffprobe', [
    '-v', 'error', '-show_entries', 'format=duration,start_time:stream=index,codec_type,width,height',
    '-of', 'json', moviePath,
  ], { env, what: 'The movie could not be read' });
  let parsed;
  try {
    parsed = JSON.parse(out);
  } catch {
    throw new MediaError('Reading the movie failed: ffprobe gave no answer.');
  }
  const streams = Array.isArray(parsed.streams) ? parsed.streams : [];
  const video = streams.find((s) => s.codec_type === 'video');
  const duration = Number(parsed.format?.duration);
  if (!video || !Number.isFinite(duration) || duration <= 0) {
    throw new MediaError('The movie has no video to export.', { status: 422 });
  }
  const start = Number(parsed.format?.start_time);
  return {
    duration,
    start: Number.isFinite(start) ? start : 0,
    width: video.width,
    height: video.height,
    audioCount: streams.filter((s) => s.codec_type === 'audio').length,
  };
}
