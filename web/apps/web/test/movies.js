// Movies made the way the recorder makes them, and pixels read back from what ffmpeg wrote.
import { execFile } from 'node:child_process';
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
