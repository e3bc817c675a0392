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

// A movie timed the way the recorder times it, a frame only when the screen changes: one
// at each of `frames` (seconds, off any grid), each a flat grey of its own,
// `levelOf(index)`, so a frame of an export tells which source frame it shows. A
// white stripe 40 pixels right of the centre shows any zoom about the centre. System
// audio is silent but for a short tone at each of `beeps`; the microphone is silent.
export const levelOf = (index) => 16 + 13 * index;
export const STRIPE_X = 200;
export async function makeIrregularMovie(file, { frames, beeps, seconds, width = 320, height = 240 }) {
  const at = frames.map((t, i) => `eq(N,${i})*${t}`).join('+');
  const tone = `if(${beeps.map((b) => `between(t,${b},${b + 0.1})`).join('+')},sin(2*PI*880*t),0)`;
  await run('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `color=c=black:size=${width}x${height}:rate=1:duration=${frames.length},format=gray,`
      + `geq=lum='${levelOf(0)}+${levelOf(1) - levelOf(0)}*N',format=yuv420p,`
      + `drawbox=x=${STRIPE_X - 2}:y=0:w=4:h=${height}:color=white:t=fill`,
    '-f', 'lavfi', '-i', `aevalsrc='${tone}|${tone}':s=48000:d=${seconds}`,
    '-f', 'lavfi', '-i', `aevalsrc=0:s=48000:d=${seconds}`,
    '-filter_complex', `[0:v]settb=1/90000,setpts='(${at})/TB'[v]`,
    '-map', '[v]', '-map', '1:a', '-map', '2:a',
    '-fps_mode', 'passthrough', '-enc_time_base', '1/90000', '-video_track_timescale', '90000',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-f', 'mov', file,
  ], BIG);
}

// Every frame of a movie as a player shows it: [{t, at(x, y) -> [r, g, b]}], t in
// seconds of presentation time.
export async function allFrames(file, { width, height }) {
  const { stdout: times } = await run('ffprobe', ['-v', 'error', '-select_streams', 'v:0',
    '-show_entries', 'frame=best_effort_timestamp_time', '-of', 'csv=p=0', file], { timeout: 60_000 });
  const { stdout } = await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', file, '-map', '0:v:0',
    '-fps_mode', 'passthrough', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { ...BIG, maxBuffer: 512 * 1024 * 1024 });
  const size = width * height * 3;
  const lines = times.split('\n').filter((l) => l.trim());
  if (lines.length * size !== stdout.length) throw new Error(`${lines.length} frame times for ${stdout.length / size} frames`);
  return lines.map((line, i) => ({
    t: Number(line.split(',')[0]),
    ...pixels(stdout.subarray(i * size, (i + 1) * size), width, height),
  }));
}

// Where sound starts after a quiet stretch, in seconds from the movie's start (the
// samples laid on the presentation clock, silence filling any gap before them).
export async function soundOnsets(file, rate = 8000) {
  const { stdout } = await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', file, '-map', '0:a:0',
    '-af', 'aresample=async=1:first_pts=0', '-ac', '1', '-ar', String(rate), '-f', 's16le', '-'], BIG);
  const onsets = [];
  let quiet = rate;
  for (let i = 0; i + 1 < stdout.length; i += 2) {
    if (Math.abs(stdout.readInt16LE(i)) > 8000) {
      if (quiet >= rate / 5) onsets.push(i / 2 / rate);
      quiet = 0;
    } else {
      quiet += 1;
    }
  }
  return onsets;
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
