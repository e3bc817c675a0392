// Video exports through the server, with the real ffmpeg on movies made the way the
// recorder makes them.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { zoomFilter } from '../lib/video-effects.js';
import { APP_DIR, sidecarFor, startServer } from './fixtures.js';
import { request } from './http.js';
import { frameAt, isRingRed, makeRecorderMovie, probe } from './movies.js';

const run = promisify(execFile);
const T = { timeout: 300_000 };
let base;
let root;
let server;
let serverEnv;

const TITLE = 'Saving a report';
// A display of 160 × 120 points at scale 2: the movie is 320 × 240 pixels.
const DISPLAY = [{ bounds: { x: 0, y: 0, width: 160, height: 120 }, displayId: 1, isPrimary: true, scaleFactor: 2 }];
const click = (id, t, x, y) => ({ id, t, type: 'click', button: 'left', clickCount: 1, point: { x, y } });

async function recording(name, { seconds = 3, width = 320, height = 240, events = [] } = {}) {
  const folder = path.join(root, name);
  await fs.mkdir(folder, { recursive: true });
  await makeRecorderMovie(path.join(folder, 'recording.mov'), { seconds, width, height });
  const sidecar = { ...sidecarFor(seconds * 1000, events), displays: DISPLAY };
  sidecar.media = { ...sidecar.media, width, height, fps: 30, hasSystemAudio: true, hasMicrophone: true };
  await fs.writeFile(path.join(folder, 'recording.sidecar.json'), JSON.stringify(sidecar));
  await fs.writeFile(path.join(folder, 'project.json'), JSON.stringify({ title: TITLE }));
  return folder;
}

const exportURL = (name) => `/api/recordings/${encodeURIComponent(name)}/export`;
const json = { 'Content-Type': 'application/json' };

async function startExport(name, body, on = server) {
  const res = await request(on.port, exportURL(name), { method: 'POST', headers: json, body: JSON.stringify(body) });
  return { status: res.status, body: JSON.parse(res.body) };
}

async function finished(name, on = server) {
  for (;;) {
    const job = JSON.parse((await request(on.port, exportURL(name))).body);
    if (job.state !== 'running') return job;
    await new Promise((resolve) => { setTimeout(resolve, 100); });
  }
}

async function exportVideo(name, body, on = server) {
  const started = await startExport(name, { kind: 'video', ...body }, on);
  assert.equal(started.status, 202, JSON.stringify(started.body));
  return finished(name, on);
}

const visible = async (folder) => (await fs.readdir(path.join(folder, 'Exports')).catch(() => [])).sort();
// The servers' temporary folder, where an export keeps its filters and rings while it runs.
const workLeft = () => fs.readdir(serverEnv.TMPDIR);

before(async () => {
  base = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-export-'));
  root = path.join(base, 'Quillory');
  serverEnv = { XDG_CACHE_HOME: path.join(base, 'cache'), TMPDIR: path.join(base, 'tmp') };
  await fs.mkdir(serverEnv.TMPDIR);
  server = await startServer({ root, env: serverEnv });
}, T);

after(async () => {
  await server?.stop();
  await fs.rm(base, { recursive: true, force: true });
});

describe('video export', () => {
  test('a trimmed export lasts the trimmed range within a frame, both tracks mixed into one, and never replaces a file', T, async () => {
    const folder = await recording('trimmed');
    await fs.mkdir(path.join(folder, 'Exports'));
    await fs.writeFile(path.join(folder, 'Exports', `${TITLE}.mp4`), 'an earlier export');
    // The saved trim applies when the request names no range.
    await fs.writeFile(path.join(folder, 'project.json'), JSON.stringify({ title: TITLE, trim: { fromMs: 500, toMs: 2000 } }));
    const cases = [
      [{}, 1.5, 1],
      [{ from: 0.25, to: 2.75, microphone: false }, 2.5, 1],
      [{ from: 1, systemAudio: false, microphone: false }, 1, 0],
    ];
    const written = [];
    for (const [body, seconds, audioTracks] of cases) {
      const job = await exportVideo('trimmed', body);
      assert.equal(job.state, 'done', job.error);
      written.push(path.basename(job.files.video));
      const info = await probe(job.files.video);
      const video = info.streams.find((s) => s.codec_type === 'video');
      assert.equal(video.codec_name, 'h264');
      assert.ok(Math.abs(Number(video.duration) - seconds) <= 1 / 30 + 1e-6, `${JSON.stringify(body)}: ${video.duration} s, not ${seconds}`);
      assert.equal(info.streams.filter((s) => s.codec_type === 'audio').length, audioTracks, JSON.stringify(body));
    }
    assert.deepEqual(written, [`${TITLE} 2.mp4`, `${TITLE} 3.mp4`, `${TITLE} 4.mp4`]);
    assert.equal(await fs.readFile(path.join(folder, 'Exports', `${TITLE}.mp4`), 'utf8'), 'an earlier export');
    assert.deepEqual(await visible(folder), [`${TITLE} 2.mp4`, `${TITLE} 3.mp4`, `${TITLE} 4.mp4`, `${TITLE}.mp4`], 'no work files are left');
    assert.deepEqual(await workLeft(), [], 'no temporary files are left');
  });

  test('a ring shows at a click in movie pixels at its time and is gone a second later; zoom keeps the view inside the frame', T, async () => {
    // At 1.5 s, in points (50, 40): pixels (100, 80). At 2.2 s near the bottom-right corner.
    await recording('clicks', { events: [click('c1', 1500, 50, 40), click('c2', 2200, 155, 115)] });
    const plain = await exportVideo('clicks', { from: 0.5, clicks: true });
    assert.equal(plain.state, 'done', plain.error);
    const size = { width: 320, height: 240 };
    const radius = 14; // the ring's radius for a movie 240 pixels high
    const at = await frameAt(plain.files.video, 1.05, size);
    assert.ok(isRingRed(at.at(100 + radius, 80)), `ring right of the click: ${at.at(100 + radius, 80)}`);
    assert.ok(isRingRed(at.at(100, 80 - radius)), 'ring above the click');
    assert.ok(!isRingRed(at.at(100, 80)), 'the ring is hollow');
    assert.ok(!isRingRed(at.at(200, 80 + radius)), 'nothing elsewhere');
    const later = await frameAt(plain.files.video, 2.05, size);
    assert.ok(!isRingRed(later.at(100 + radius, 80)), 'the ring is gone a second later');

    // Zoomed in on the corner click, the view sits against the frame's corner (not
    // centred on the click, which would show beyond the frame): the ring at (310, 230)
    // lands at (300, 220), twice as large.
    const zoomed = await exportVideo('clicks', { from: 0.5, clicks: true, zoom: true });
    assert.equal(zoomed.state, 'done', zoomed.error);
    const z = await frameAt(zoomed.files.video, 1.75, size);
    assert.ok(isRingRed(z.at(300 - 2 * radius, 220)), `zoomed ring left of the click: ${z.at(300 - 2 * radius, 220)}`);
    assert.ok(isRingRed(z.at(300, 220 - 2 * radius)), 'zoomed ring above the click');
    for (const [x, y] of [[0, 0], [319, 0], [0, 239], [319, 239]]) {
      const [r, g, b] = z.at(x, y);
      assert.ok(r > 40 && g > 40 && b > 40, `corner (${x}, ${y}) shows the movie, not ${[r, g, b]}`);
    }
  });

  test('a second export is refused while one runs; cancelling leaves no file', T, async () => {
    const folder = await recording('long', { seconds: 40, width: 640, height: 480, events: [click('c', 5000, 100, 100)] });
    const first = await startExport('long', { kind: 'video', clicks: true, zoom: true });
    assert.equal(first.status, 202);
    assert.equal(first.body.state, 'running');
    const second = await startExport('long', { kind: 'video' });
    assert.equal(second.status, 409);
    assert.match(second.body.error, /already running/);
    const guide = await startExport('long', { kind: 'guide' });
    assert.equal(guide.status, 409, 'a guide waits as well');
    const cancel = await request(server.port, exportURL('long'), { method: 'DELETE' });
    assert.equal(cancel.status, 200);
    assert.equal(JSON.parse(cancel.body).state, 'cancelled');
    assert.deepEqual(await fs.readdir(path.join(folder, 'Exports')), [], 'no partial file remains');
    assert.deepEqual(await workLeft(), [], 'no temporary file remains');
    const again = await request(server.port, exportURL('long'), { method: 'DELETE' });
    assert.equal(again.status, 409, 'nothing left to cancel');

    // A server told to end cancels its exports first.
    const ending = await startServer({ root, env: serverEnv });
    assert.equal((await startExport('long', { kind: 'video', zoom: true }, ending)).status, 202);
    for (;;) { // until ffmpeg writes
      const job = JSON.parse((await request(ending.port, exportURL('long'))).body);
      assert.equal(job.state, 'running');
      if (job.fraction > 0) break;
      await new Promise((resolve) => { setTimeout(resolve, 50); });
    }
    assert.equal((await ending.stop()).code, 0);
    assert.deepEqual(await fs.readdir(path.join(folder, 'Exports')), [], 'no partial file remains after SIGTERM');
    assert.deepEqual(await workLeft(), [], 'no temporary file remains after SIGTERM');
  });

  test('ffmpeg missing or failing, and requests that make no sense, are told in words', T, async () => {
    await recording('plain');
    const missing = await startServer({ root, env: { ...serverEnv, QUILLORY_FFMPEG_DIR: path.join(base, 'no-ffmpeg-here') } });
    const badEncoder = await startServer({ root, env: { ...serverEnv, QUILLORY_VIDEO_ENCODER: 'h264_made_up' } });
    try {
      const failed = [
        [missing, /ffprobe is not installed \(looked for .*no-ffmpeg-here\/ffprobe\)/],
        [badEncoder, /ffmpeg could not export the movie: .*h264_made_up/i],
      ];
      for (const [on, says] of failed) {
        const job = await exportVideo('plain', {}, on);
        assert.equal(job.state, 'failed');
        assert.match(job.error, says);
      }
      assert.deepEqual(await workLeft(), [], 'a failed export leaves no temporary file');
    } finally {
      await missing.stop();
      await badEncoder.stop();
    }
    const refused = [
      [{ kind: 'video', from: 2, to: 1 }, 400, /empty/],
      [{ kind: 'video', from: 'soon' }, 400, /number of seconds/],
      [{ kind: 'poster' }, 400, /"video" or "guide"/],
    ];
    for (const [body, status, says] of refused) {
      const started = await startExport('plain', body);
      const job = started.status === 202 ? await finished('plain') : null;
      const error = job ? job.error : started.body.error;
      assert.equal(job ? 400 : started.status, status, JSON.stringify(body));
      assert.match(error, says, JSON.stringify(body));
    }
  });

  test('exports of two recordings started together run in turn; a hidden or reversed title gives a plain name past a planted link', T, async () => {
    await recording('first in line');
    const folder = await recording('second in line');
    await fs.writeFile(path.join(folder, 'project.json'), JSON.stringify({ title: '. .bash_profile\u202e' }));
    await fs.mkdir(path.join(folder, 'Exports'));
    const planted = path.join(base, 'planted.mp4');
    await fs.symlink(planted, path.join(folder, 'Exports', 'bash_profile.mp4'));
    const started = [await startExport('first in line', { kind: 'video' }), await startExport('second in line', { kind: 'video' })];
    assert.deepEqual(started.map((s) => [s.status, s.body.state, s.body.queued]), [[202, 'running', false], [202, 'running', true]]);
    const jobs = [await finished('first in line'), await finished('second in line')];
    assert.deepEqual(jobs.map((j) => [j.state, j.queued]), [['done', false], ['done', false]], JSON.stringify(jobs));
    assert.equal(path.basename(jobs[1].files.video), 'bash_profile 2.mp4');
    assert.deepEqual(await visible(folder), ['bash_profile 2.mp4', 'bash_profile.mp4']);
    await assert.rejects(fs.lstat(planted), { code: 'ENOENT' }, 'nothing was written through the link');
  });

  test('exports stay inside the recordings root', T, async () => {
    const outside = path.join(base, 'outside');
    await fs.mkdir(outside, { recursive: true });
    await recording('linked exports');
    await fs.symlink(outside, path.join(root, 'linked exports', 'Exports'));
    await fs.symlink(path.join(root, 'linked exports'), path.join(root, 'link to a recording'));
    for (const name of ['../outside', outside, 'link to a recording', '.', '']) {
      const res = await startExport(name, { kind: 'video' });
      assert.equal(res.status, 404, `${name}: ${JSON.stringify(res.body)}`);
    }
    const job = await exportVideo('linked exports', {});
    assert.equal(job.state, 'failed');
    assert.match(job.error, /not a folder/);
    assert.deepEqual(await workLeft(), [], 'nor in the temporary folder');
    assert.deepEqual(await fs.readdir(outside), [], 'nothing was written outside');
  });
});

describe('a long recording', () => {
  test('ffmpeg takes the zoom of 5,000 separate zooms, late ones included', T, async () => {
    const marks = Array.from({ length: 5000 }, (_, i) => ({ t: 1 + i * 3, x: 10 + (i % 300), y: 20 + (i % 200) }));
    const filters = path.join(base, 'zooms.txt');
    // A second of frames from 14,000 s on, inside the 4,667th zoom.
    await fs.writeFile(filters, `[0:v]setpts=PTS+14000/TB,${zoomFilter(marks, 320, 240, 30)}[v]`);
    await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=30:duration=1',
      '-filter_complex_script', filters, '-map', '[v]', '-f', 'null', '-'], { timeout: 120_000 });
  });

  // 5,000 clicks in two bursts more than a zoom apart: first a hundred at each of 25
  // milliseconds, taking turns between two spots, then one every 0.3 ms along a line.
  const manyClicks = () => Array.from({ length: 5000 }, (_, i) => (i < 2500
    ? click(`c${i}`, 200 + Math.floor(i / 100), i % 2 ? 40 : 120, 60)
    : click(`c${i}`, 3000 + (i - 2500) * 0.3, (i % 160), 100)));

  test('5,000 clicks export with zoom; the guide opens with its first 500 and says so', T, async () => {
    await recording('many clicks', { seconds: 4, events: manyClicks() });
    // The filters of so many clicks are megabytes: as an argument they stop ffmpeg from
    // starting at all, and as one chain of choices ffmpeg refuses them.
    const job = await exportVideo('many clicks', { zoom: true });
    assert.equal(job.state, 'done', job.error);
    const video = (await probe(job.files.video)).streams.find((s) => s.codec_type === 'video');
    assert.ok(Math.abs(Number(video.duration) - 4) <= 1 / 30 + 1e-6, `${video.duration} s, not 4`);
    assert.deepEqual(await workLeft(), [], 'no temporary files are left');

    const api = `/api/recordings/${encodeURIComponent('many clicks')}`;
    const answer = await request(server.port, `${api}/script`);
    assert.equal(answer.status, 200, answer.body.toString());
    const { saved, script, notice } = JSON.parse(answer.body);
    assert.equal(saved, false);
    assert.deepEqual([script.steps.length, script.steps.at(-1).id], [500, 'c499'], 'the first 500 clicks, nothing after');
    assert.equal(notice, 'The guide shows the first 500 of 5,000 clicks.');
    // The answer set the pictures of its steps going; the first one's arrives with them.
    const [first] = script.steps;
    const picture = await request(server.port, `${api}/frame?t=${first.t}&point=${first.point.x},${first.point.y}`);
    assert.equal(picture.status, 200, picture.body.toString());
    assert.equal(picture.headers['content-type'], 'image/png');

    // `quillory export --guide` writes those steps and says the same.
    const cli = await run(process.execPath, [path.join(APP_DIR, 'export.js'), path.join(root, 'many clicks'), '--guide'],
      { env: { ...process.env, ...serverEnv }, timeout: 120_000 });
    const markdown = await fs.readFile(JSON.parse(cli.stdout).guide.markdown, 'utf8');
    assert.match(markdown, /\n500\. Click the marked spot\n/);
    assert.doesNotMatch(markdown, /\n501\. /);
    assert.match(cli.stderr, /^quillory export: The guide shows the first 500 of 5,000 clicks\.$/m);
  });
});
