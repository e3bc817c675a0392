// Movies made the way the recorder makes them, and pixels read back from what ffmpeg wrote.
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import { promisify } from 'node:util';

const run = promisify(execFile);
const BIG = { timeout: 300_000, maxBuffer: 64 * 1024 * 1024, encoding: 'buffer' };

// A QuickTime movie with variable frame timing (frames off any fixed grid) and two audio
// tracks, system audio (stereo) then microphone (mono), on a flat grey picture that
// turns blue from `blueFrom` seconds on, when given.
export const BLUE = [0x20, 0x40, 0xc0];
export async function makeRecorderMovie(file, { seconds = 3, width = 320, height = 240, blueFrom = null } = {}) {
  const blue = blueFrom === null ? '' : `drawbox=color=0x2040c0:t=fill:enable='gte(t\\,${blueFrom})',`;
  await run('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `color=c=0x404040:size=${width}x${height}:rate=30:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}:sample_rate=48000`,
    '-f', 'lavfi', '-i', `sine=frequency=880:duration=${seconds}:sample_rate=48000`,
    '-filter_complex', `[0:v]${blue}setpts=(N/30+0.011*mod(N\\,3))/TB[v];[1:a]pan=stereo|c0=c0|c1=c0[sys]`,
    '-map', '[v]', '-map', '[sys]', '-map', '2:a',
    '-fps_mode', 'passthrough', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-f', 'mov', file,
  ], BIG);
}

export async function probe(file) {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-show_entries',
    'format=duration:stream=codec_type,codec_name,duration,width,height,nb_frames', '-of', 'json', file], { timeout: 60_000 });
  return JSON.parse(stdout);
}

// One frame at `seconds` as RGB pixels: {width, height, at(x, y) -> [r, g, b]}.
export async function frameAt(file, seconds, { width, height }) {
  const { stdout } = await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-ss', String(seconds), '-i', file,
    '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], BIG);
  return pixels(stdout, width, height);
}

// A still image (PNG) as RGB pixels.
export async function imagePixels(file) {
  const { stdout: info } = await run('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height', '-of', 'json', file]);
  const { width, height } = JSON.parse(info).streams[0];
  const { stdout } = await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', file,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], BIG);
  return pixels(stdout, width, height);
}

function pixels(buffer, width, height) {
  return {
    width,
    height,
    at(x, y) {
      const i = (Math.round(y) * width + Math.round(x)) * 3;
      return [buffer[i], buffer[i + 1], buffer[i + 2]];
    },
  };
}

// Near the ring's colour (a strong red), as opposed to the grey background.
export const isRingRed = ([r, g, b]) => r > 170 && g < 120 && b < 150;

// The top-level boxes of a movie in memory: [{type, offset, size}].
export function topBoxes(bytes) {
  const boxes = [];
  for (let at = 0; at + 8 <= bytes.length;) {
    let size = bytes.readUInt32BE(at);
    if (size === 1) size = Number(bytes.readBigUInt64BE(at + 8));
    if (size < 8) break;
    boxes.push({ type: bytes.toString('latin1', at + 4, at + 8), offset: at, size });
    at += size;
  }
  return boxes;
}

// Lays a movie that ffmpeg wrote (ftyp, wide, mdat, then moov) out as the recorder's
// finish in place leaves one: ftyp, one free box with a 64-bit size holding the samples
// where they are, then moov. Only the 16 header bytes before the samples change.
export async function finishLikeTheRecorder(file) {
  const bytes = await fs.readFile(file);
  const boxes = topBoxes(bytes);
  const types = boxes.map((b) => b.type).join(',');
  if (types !== 'ftyp,wide,mdat,moov') throw new Error(`unexpected layout ${types}`);
  const [, wide, , moov] = boxes;
  const free = Buffer.alloc(16);
  free.writeUInt32BE(1, 0);
  free.write('free', 4, 'latin1');
  free.writeBigUInt64BE(BigInt(moov.offset - wide.offset), 8);
  free.copy(bytes, wide.offset);
  await fs.writeFile(file, bytes);
}
