// What the server writes on disk: export names that stay visible and plain, links
// planted where it writes that are never written through, and the picture cache's size.
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileStem } from '../lib/exports.js';
import { FrameCache } from '../lib/frame-cache.js';
import { framePicture } from '../lib/frames.js';
import { saveScript } from '../lib/recordings.js';
import { makeRecorderMovie } from './movies.js';

const T = { timeout: 300_000 };
let base;
let outside;

before(async () => {
  base = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-files-'));
  outside = path.join(base, 'outside');
  await fs.mkdir(outside);
  await fs.writeFile(path.join(outside, 'secret'), 'SECRET');
});
after(() => fs.rm(base, { recursive: true, force: true }));

const exists = (file) => fs.lstat(file).then(() => true, () => false);

test('a title becomes a visible file name without separators, controls or direction marks', () => {
  const bidi = ['\u202a', '\u202b', '\u202c', '\u202d', '\u202e', '\u2066', '\u2067', '\u2068', '\u2069', '\u200e', '\u200f', '\u061c'];
  const cases = [
    ['Saving a report', 'Saving a report'],
    ['. .bash_profile', 'bash_profile'],
    ['..hidden', 'hidden'],
    ['  . . .config', 'config'],
    ['\u2067.profile', 'profile'],
    ['Invoice\u202Efdp.exe', 'Invoicefdp.exe'],
    [`Re${bidi.join('')}port`, 'Report'],
    ['a/b\\c\u0000d\u007fe\nf', 'a b c d e f'],
    ['x'.repeat(200), 'x'.repeat(120)],
    ['. . .', 'Recording 2026-03-14'],
    ['\u202e', 'Recording 2026-03-14'],
    [null, 'Recording 2026-03-14'],
  ];
  for (const [title, stem] of cases) assert.equal(fileStem(title, 'Recording 2026-03-14'), stem, JSON.stringify(title));
  assert.equal(fileStem('...', '.also hidden'), 'also hidden', 'the fallback is cleaned too');
});

describe('links planted where the server writes', () => {
  let moviePath;
  let env;

  before(async () => {
    const folder = path.join(base, 'Quillory', 'Linked');
    await fs.mkdir(folder, { recursive: true });
    moviePath = path.join(folder, 'recording.mov');
    await makeRecorderMovie(moviePath, { seconds: 3 });
    env = { ...process.env, XDG_CACHE_HOME: path.join(base, 'cache') };
  }, T);

  test('a picture is never written through, nor read from, a link in the cache', T, async () => {
    const cases = [
      ['a link at the picture\'s name that leads nowhere yet', (file) => file, 'made-1'],
      ['a link at the picture\'s name to a file outside', (file) => file, 'secret'],
      ['a link at a name the cache once wrote through', (file) => `${file}.${process.pid}.part`, 'made-2'],
    ];
    for (const [i, [what, at, target]] of cases.entries()) {
      const shot = { moviePath, ms: 500 + i * 400, env };
      const file = await framePicture(shot);
      await fs.unlink(file);
      await fs.symlink(path.join(outside, target), at(file));
      const again = await framePicture(shot);
      assert.equal(again, file, what);
      assert.ok((await fs.lstat(file)).isFile(), `${what}: the picture is a file of its own`);
      assert.equal((await fs.readFile(file)).subarray(1, 4).toString(), 'PNG', what);
      assert.deepEqual((await fs.readdir(outside)).sort(), ['secret'], `${what}: nothing appeared outside`);
      assert.equal(await fs.readFile(path.join(outside, 'secret'), 'utf8'), 'SECRET', what);
      await fs.rm(at(file), { force: true });
    }
  });

  test('a guide is not saved through a link in place of script.json', T, async () => {
    const root = path.join(base, 'Quillory');
    await fs.symlink(path.join(outside, 'script.json'), path.join(root, 'Linked', 'script.json'));
    await assert.rejects(saveScript(root, 'Linked', { version: 1, steps: [] }), { status: 409 });
    assert.equal(await exists(path.join(outside, 'script.json')), false);
  });
});

test('the picture cache keeps to its size, dropping the pictures used longest ago', async () => {
  const dir = path.join(base, 'sized-cache');
  let clock = Date.now();
  const cacheAt = () => new FrameCache(dir, { maxBytes: 250, keepUsedMs: 10, now: () => clock });
  const listed = async () => (await fs.readdir(dir)).sort();
  const put = async (cache, name) => {
    clock += 20;
    await cache.put(name, Buffer.alloc(100));
  };
  let cache = cacheAt();
  await put(cache, 'a.png');
  await put(cache, 'b.png');
  await put(cache, 'c.png');
  assert.deepEqual(await listed(), ['b.png', 'c.png'], 'the oldest went');
  clock += 20;
  assert.equal(await cache.has('b.png'), true);
  await put(cache, 'd.png');
  assert.deepEqual(await listed(), ['b.png', 'd.png'], 'a picture just used stays, the one before it goes');

  cache = cacheAt(); // a new process finds the same order in the files' times
  assert.equal(await cache.has('a.png'), false);
  await put(cache, 'e.png');
  assert.deepEqual(await listed(), ['d.png', 'e.png']);

  // Pictures handed out moments ago stay past the limit until they are old enough.
  await cache.put('f.png', Buffer.alloc(100));
  await cache.put('g.png', Buffer.alloc(100));
  assert.deepEqual(await listed(), ['e.png', 'f.png', 'g.png']);
  await put(cache, 'h.png');
  assert.deepEqual(await listed(), ['g.png', 'h.png']);
});
