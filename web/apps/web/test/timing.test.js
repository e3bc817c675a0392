// Exports keep the recording's clock: on a movie timed as the recorder times a mostly
// still screen, every frame of an export shows the picture of its moment, the rings and
// the zoom land at their clicks and the sound stays with the picture, for any trim and
// option.
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { exportVideo } from '../lib/video-export.js';
import { RING_SECONDS, ZOOM } from '../lib/video-effects.js';
import { sidecarFor } from './fixtures.js';
import {
  STRIPE_X, allFrames, isRingRed, levelOf, makeIrregularMovie, probe, soundOnsets,
} from './movies.js';

const T = { timeout: 600_000 };
const SIZE = { width: 320, height: 240 };
const FRAME = 1 / 30;
// Source frames as the recorder writes them, one at each change of the screen: bursts
// (3.0 to 3.1, 8.0 to 8.033), gaps near a second, and a still screen from 3.1 to 5.9.
const FRAMES = [0, 0.9, 1.8, 2.75, 3.0, 3.04, 3.1, 5.9, 6.85, 7.8, 8.0, 8.033, 8.9, 9.85];
const SECONDS = 10.85; // the last frame holds a second
const BEEPS = [3.5, 7.5];
// Clicks at the centre, each more than a zoom from the next.
const CLICKS = [1.1, 3.6, 6.2, 8.8];

let base;
let folder;
let moviePath;
let sidecar;

before(async () => {
  base = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-timing-'));
  folder = path.join(base, 'Irregular');
  await fs.mkdir(folder);
  moviePath = path.join(folder, 'recording.mov');
  await makeIrregularMovie(moviePath, { frames: FRAMES, beeps: BEEPS, seconds: SECONDS });
  const events = CLICKS.map((t, i) => ({
    id: `c${i}`, t: t * 1000, type: 'click', button: 'left', clickCount: 1, point: { x: 160, y: 120 },
  }));
  sidecar = sidecarFor(SECONDS * 1000, events);
  sidecar.media = { ...sidecar.media, fps: 30, hasSystemAudio: true, hasMicrophone: true };
}, T);

after(() => fs.rm(base, { recursive: true, force: true }));

// The source frames on screen at some moment within a frame of `s`.
function framesAround(s) {
  const index = (at) => FRAMES.findLastIndex((f) => f <= at);
  const shown = [];
  for (let i = Math.max(0, index(s - FRAME)); i <= index(s + FRAME); i += 1) shown.push(i);
  return shown;
}

const nearestFrame = (grey) => Math.round((grey - levelOf(0)) / (levelOf(1) - levelOf(0)));

// The zoom at source time `s`: one click's zoom in, hold and out (each click here has its own).
function zoomAt(s) {
  const smooth = (x) => { const c = Math.min(1, Math.max(0, x)); return c * c * (3 - 2 * c); };
  let z = 1;
  for (const c of CLICKS) {
    if (s >= c - ZOOM.easeIn && s < c) z = 1 + (ZOOM.factor - 1) * smooth((s - (c - ZOOM.easeIn)) / ZOOM.easeIn);
    else if (s >= c && s < c + ZOOM.hold + ZOOM.easeOut) z = 1 + (ZOOM.factor - 1) * (1 - smooth((s - c - ZOOM.hold) / ZOOM.easeOut));
  }
  return z;
}

// The white stripe's centre on the row at y, or null without one.
function stripeAt(frame, y) {
  const xs = [];
  for (let x = 0; x < SIZE.width; x += 1) if (frame.at(x, y).every((v) => v > 230)) xs.push(x);
  return xs.length ? (xs[0] + xs.at(-1)) / 2 : null;
}

function hasRing(frame) {
  for (let y = 0; y < SIZE.height; y += 2) for (let x = 0; x < SIZE.width; x += 2) if (isRingRed(frame.at(x, y))) return true;
  return false;
}

// What each frame of an export shows, against what the source shows at its moment.
function checkFrames(frames, { start, clicks, zoom }, what) {
  assert.ok(frames[0].t <= FRAME + 1e-3, `${what}: the picture starts at ${frames[0].t} s`);
  for (const frame of frames) {
    const s = start + frame.t;
    const at = `${what} at ${frame.t.toFixed(3)} s (source ${s.toFixed(3)} s)`;
    const shown = nearestFrame(frame.at(60, 200)[1]);
    assert.ok(framesAround(s).includes(shown), `${at}: shows the frame of ${FRAMES[shown]} s`);

    const ringDue = CLICKS.some((c) => s >= c + FRAME && s <= c + 0.1);
    const ringGone = CLICKS.every((c) => s < c - FRAME || s > c + RING_SECONDS + FRAME);
    if (clicks && ringDue) assert.ok(hasRing(frame), `${at}: a ring`);
    if (!clicks || ringGone) assert.ok(!hasRing(frame), `${at}: no ring`);

    // The stripe, 40 pixels right of the centre where the clicks are, moves out with the
    // zoom. ffmpeg's zoom starts its view on an even pixel, which may move the stripe two
    // source pixels right.
    const zooms = zoom ? [zoomAt(s - FRAME), zoomAt(s), zoomAt(s + FRAME)] : [1];
    const x = stripeAt(frame, 30);
    const lo = 160 + (STRIPE_X - 160) * Math.min(...zooms) - 1.5;
    const hi = 160 + (STRIPE_X - 160 + 2) * Math.max(...zooms) + 1.5;
    assert.ok(x !== null && x >= lo && x <= hi, `${at}: the stripe at ${x}, not within ${lo}..${hi}`);
  }
}

test('every export shows each moment of the recording at its time, with its rings, zoom and sound', T, async () => {
  const trims = [
    null, // the whole recording
    { fromMs: 2000, toMs: 8500 }, // in and out between frames, amid zooms
    { fromMs: 3040, toMs: 7000 }, // in on a frame amid a burst
    { fromMs: 5000, toMs: 10400 }, // in on a still screen, amid a zoom's release
  ];
  const options = [{}, { clicks: true }, { zoom: true }, { clicks: true, zoom: true }];
  for (const trim of trims) {
    const start = trim ? trim.fromMs / 1000 : 0;
    const end = trim ? trim.toMs / 1000 : SECONDS;
    for (const option of options) {
      const what = `${trim ? `${start}..${end} s` : 'whole'} ${JSON.stringify(option)}`;
      const file = await exportVideo({ folder, moviePath, sidecar, title: 'Timing', trim, options: option });
      const info = await probe(file);
      for (const stream of info.streams) {
        assert.ok(Math.abs(Number(stream.duration) - (end - start)) <= FRAME + 1e-3,
          `${what}: the ${stream.codec_type} lasts ${stream.duration} s, not ${end - start}`);
      }
      checkFrames(await allFrames(file, SIZE), { start, ...option }, what);
      const heard = await soundOnsets(file);
      const due = BEEPS.filter((b) => b >= start && b < end).map((b) => b - start);
      assert.equal(heard.length, due.length, `${what}: tones at ${heard}, not ${due}`);
      heard.forEach((t, i) => assert.ok(Math.abs(t - due[i]) <= FRAME, `${what}: a tone at ${t} s, not ${due[i]}`));
      await fs.rm(file);
    }
  }
});
