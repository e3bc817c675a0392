// A recording's exports as the server lists, counts and serves them, and the stream that
// tells the pages when the recordings on disk change.
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { MAX_CHANGE_LISTENERS } from '../lib/app.js';
import { exportedItems } from '../lib/exports.js';
import { exportCounts } from '../public/format.js';
import { startServer } from './fixtures.js';
import { request } from './http.js';

const T = { timeout: 60_000 };
const NAME = 'Recording 2026-03-14 at 09.26.53';
const GUIDE = '<!doctype html><title>Saving a file</title><h1>Saving a file</h1>';
let base;
let root;
let outside;
let server;

// A folder the listing takes for a recording: one holding a movie.
async function addRecording(name) {
  const folder = path.join(root, name);
  await fs.mkdir(folder, { recursive: true });
  await fs.writeFile(path.join(folder, 'recording.mov'), 'movie');
  return folder;
}

before(async () => {
  base = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-exported-'));
  root = path.join(base, 'Quillory');
  outside = path.join(base, 'outside');
  await fs.mkdir(outside);
  await fs.writeFile(path.join(outside, 'secret.mp4'), 'SECRET');
  const exports = path.join(await addRecording(NAME), 'Exports');
  await fs.mkdir(path.join(exports, 'Saving a file guide'), { recursive: true });
  await fs.writeFile(path.join(exports, 'Saving a file guide', 'guide.md'), '# Saving a file\n');
  await fs.writeFile(path.join(exports, 'Saving a file guide.html'), GUIDE);
  await fs.writeFile(path.join(exports, 'Saving a file.mp4'), Buffer.from('0123456789'));
  await fs.writeFile(path.join(exports, 'Saving a file 2.mp4'), 'second');
  await fs.writeFile(path.join(exports, 'notes.txt'), 'a note of my own');
  await fs.writeFile(path.join(exports, '.partial-1-x.mp4'), 'unfinished');
  await fs.symlink(path.join(outside, 'secret.mp4'), path.join(exports, 'Linked.mp4'));
  await fs.mkdir(path.join(exports, 'Empty folder'));
  // A recording whose Exports folder is a link out of the root.
  const linked = await addRecording('Linked exports');
  await fs.symlink(outside, path.join(linked, 'Exports'));
  server = await startServer({ root });
}, T);

after(async () => {
  await server?.stop();
  if (base) await fs.rm(base, { recursive: true, force: true });
});

const exportOf = (name, file) => `/api/recordings/${encodeURIComponent(name)}/exports/${file}`;

describe('listing and counting', () => {
  test('lists each export with its kind and counts videos and guides apart', T, async () => {
    const details = JSON.parse((await request(server.port, `/api/recordings/${encodeURIComponent(NAME)}`)).body);
    assert.deepEqual(details.exports, [
      { name: 'Empty folder', kind: 'other' },
      { name: 'Saving a file 2.mp4', kind: 'video' },
      { name: 'Saving a file guide', kind: 'markdown' },
      { name: 'Saving a file guide.html', kind: 'guide' },
      { name: 'Saving a file.mp4', kind: 'video' },
      { name: 'notes.txt', kind: 'other' },
    ], 'work in progress and links are left out');
    assert.equal(details.summary.videoCount, 2);
    assert.equal(details.summary.guideCount, 1, "a guide's page and its Markdown are one guide");
    const listed = JSON.parse((await request(server.port, '/api/recordings')).body);
    const linked = listed.find((s) => s.name === 'Linked exports');
    assert.deepEqual([linked.videoCount, linked.guideCount, linked.exportCount], [0, 0, 0],
      'an Exports folder that is a link is not looked into');
  });

  test('a guide counts once whether its page, its Markdown or both are left', async () => {
    const cases = [
      [['Tour guide.html', 'Tour guide/'], 1],
      [['Tour guide.html'], 1],
      [['Tour guide/'], 1],
      [['Tour guide.html', 'Tour guide 2/'], 2],
      [['Tour guide.html', 'Tour guide 2.html', 'Tour guide/', 'Tour guide 2/'], 2],
      [['Not a guide/'], 0],
    ];
    for (const [entries, guides] of cases) {
      const folder = await fs.mkdtemp(path.join(base, 'count-'));
      for (const entry of entries) {
        const file = path.join(folder, 'Exports', entry);
        await fs.mkdir(path.dirname(file), { recursive: true });
        if (entry.endsWith('/')) {
          await fs.mkdir(file, { recursive: true });
          if (entry !== 'Not a guide/') await fs.writeFile(path.join(file, 'guide.md'), '# Tour\n');
        } else {
          await fs.writeFile(file, GUIDE);
        }
      }
      assert.equal((await exportedItems(folder)).guides, guides, entries.join(', '));
    }
  });

  test('says how many videos and guides, singular and plural right', () => {
    const cases = [
      [0, 0, ''], [1, 0, '1 video'], [0, 1, '1 guide'], [2, 1, '2 videos · 1 guide'], [1, 3, '1 video · 3 guides'],
    ];
    for (const [videos, guides, text] of cases) assert.equal(exportCounts(videos, guides), text, `${videos}, ${guides}`);
  });
});

describe('serving exports', () => {
  test('plays a video with ranges and opens a guide as a page that runs nothing', T, async () => {
    const video = await request(server.port, exportOf(NAME, 'Saving%20a%20file.mp4'), { headers: { Range: 'bytes=2-5' } });
    assert.equal(video.status, 206);
    assert.equal(video.headers['content-type'], 'video/mp4');
    assert.equal(video.headers['content-range'], 'bytes 2-5/10');
    assert.equal(video.body.toString(), '2345');
    assert.equal(video.headers['cross-origin-resource-policy'], 'same-origin');

    const guide = await request(server.port, exportOf(NAME, 'Saving%20a%20file%20guide.html'));
    assert.equal(guide.status, 200);
    assert.match(guide.headers['content-type'], /^text\/html/);
    assert.equal(guide.body.toString(), GUIDE);
    const policy = guide.headers['content-security-policy'];
    for (const directive of ["default-src 'none'", 'sandbox', "frame-ancestors 'self'"]) assert.ok(policy.includes(directive), policy);
  });

  test('refuses names that leave the Exports folder, unknown ones and other sites with a clear 4xx', T, async () => {
    const cases = [
      ['up and out', exportOf(NAME, '..%2F..%2F..%2Foutside%2Fsecret.mp4'), 400, /named by its file name/],
      ['up to the movie', exportOf(NAME, '..%2Frecording.mov'), 400, /named by its file name/],
      ['absolute', exportOf(NAME, '%2Fetc%2Fpasswd'), 400, /named by its file name/],
      ['dot dot', exportOf(NAME, '..'), 400, /named by its file name/],
      ['work in progress', exportOf(NAME, '.partial-1-x.mp4'), 400, /named by its file name/],
      ['a link out of the root', exportOf(NAME, 'Linked.mp4'), 404, /no such video or guide/],
      ['through an Exports link', exportOf('Linked exports', 'secret.mp4'), 404, /no such video or guide/],
      ['neither video nor guide', exportOf(NAME, 'notes.txt'), 404, /no such video or guide/],
      ['a folder', exportOf(NAME, 'Saving%20a%20file%20guide'), 404, /no such video or guide/],
      ['unknown export', exportOf(NAME, 'Other.mp4'), 404, /no such video or guide/],
      ['unknown recording', exportOf('Recording 1999', 'Saving%20a%20file.mp4'), 404, /No such recording/],
      ['recording out of the root', exportOf('..', 'secret.mp4'), 404, /No such recording/],
    ];
    for (const [what, route, status, message] of cases) {
      const answer = await request(server.port, route);
      assert.equal(answer.status, status, what);
      assert.match(JSON.parse(answer.body).error, message, what);
    }
    const crossSite = await request(server.port, exportOf(NAME, 'Saving%20a%20file.mp4'), { headers: { 'Sec-Fetch-Site': 'cross-site' } });
    assert.equal(crossSite.status, 403);
    const put = await request(server.port, exportOf(NAME, 'Saving%20a%20file.mp4'), { method: 'PUT', body: 'x' });
    assert.equal(put.status, 405);
  });
});

// An open event stream on /api/changes: each event it delivers, and how to wait for one.
function listen(port) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/api/changes', agent: false }, (res) => {
      const events = [];
      let waiting = null;
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        text += chunk;
        for (let end = text.indexOf('\n\n'); end >= 0; end = text.indexOf('\n\n')) {
          const block = text.slice(0, end);
          text = text.slice(end + 2);
          const name = /^event: (.*)$/m.exec(block)?.[1];
          if (!name) continue;
          events.push(name);
          waiting?.();
        }
      });
      resolve({
        status: res.statusCode,
        type: res.headers['content-type'],
        events,
        // Resolves once the stream has delivered more than `seen` events.
        next(seen = events.length, ms = 10_000) {
          return new Promise((done, fail) => {
            const timer = setTimeout(() => fail(new Error('no change was told')), ms);
            waiting = () => {
              if (events.length > seen) {
                clearTimeout(timer);
                done(events.at(-1));
              }
            };
            waiting();
          });
        },
        close: () => req.destroy(),
      });
    });
    req.on('error', reject);
  });
}

const quietFor = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

describe('changes on disk', () => {
  test('tells the pages of a recording made elsewhere, a finished export and one removed', T, async () => {
    const stream = await listen(server.port);
    try {
      assert.equal(stream.status, 200);
      assert.match(stream.type, /^text\/event-stream/);
      await quietFor(100);
      const made = addRecording('Recording made elsewhere');
      assert.equal(await stream.next(), 'recordings');
      await made;
      await quietFor(400);
      let seen = stream.events.length;
      await fs.writeFile(path.join(root, NAME, 'Exports', 'Saving a file 3.mp4'), 'third');
      assert.equal(await stream.next(seen), 'recordings', 'a change inside an Exports folder is told');
      await quietFor(400);
      seen = stream.events.length;
      await fs.rm(path.join(root, 'Recording made elsewhere'), { recursive: true });
      assert.equal(await stream.next(seen), 'recordings');
      // A movie growing while it is recorded is no change to the list.
      await quietFor(400);
      seen = stream.events.length;
      await fs.appendFile(path.join(root, NAME, 'recording.mov'), 'more frames');
      await quietFor(800);
      assert.equal(stream.events.length, seen, 'nothing is told for a movie written in place');
    } finally {
      stream.close();
    }
  });

  test('follows a recordings folder that is removed and made again, and one missing at first', T, async () => {
    const missingRoot = path.join(base, 'Not yet');
    const own = await startServer({ root: missingRoot });
    const stream = await listen(own.port);
    try {
      await quietFor(300);
      await fs.mkdir(path.join(missingRoot, 'Recording 1'), { recursive: true });
      assert.equal(await stream.next(), 'recordings', 'the folder appearing is told');
      await quietFor(400);
      let seen = stream.events.length;
      await fs.rm(missingRoot, { recursive: true });
      assert.equal(await stream.next(seen), 'recordings', 'the folder going away is told');
      await quietFor(400);
      seen = stream.events.length;
      await fs.mkdir(missingRoot);
      await stream.next(seen);
      await quietFor(400);
      seen = stream.events.length;
      await fs.mkdir(path.join(missingRoot, 'Recording 2'));
      assert.equal(await stream.next(seen), 'recordings', 'the folder made again is watched');
    } finally {
      stream.close();
      await own.stop();
    }
  });

  test(`at most ${MAX_CHANGE_LISTENERS} pages listen at once; a page that leaves frees its place`, T, async () => {
    const streams = [];
    try {
      for (let i = 0; i < MAX_CHANGE_LISTENERS; i += 1) streams.push(await listen(server.port));
      assert.ok(streams.every((s) => s.status === 200));
      const refused = await request(server.port, '/api/changes');
      assert.equal(refused.status, 503);
      assert.match(JSON.parse(refused.body).error, /Too many pages/);
      streams.pop().close();
      await quietFor(200);
      streams.push(await listen(server.port));
      assert.equal(streams.at(-1).status, 200);
      const other = await request(server.port, '/api/changes', { headers: { 'Sec-Fetch-Site': 'cross-site' } });
      assert.equal(other.status, 403, 'another site cannot follow the recordings');
    } finally {
      for (const s of streams) s.close();
    }
  });
});
