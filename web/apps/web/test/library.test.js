import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { hasMovieIndex } from '../lib/movie.js';
import { listRecordings } from '../lib/recordings.js';
import { decodeSidecar } from '../lib/sidecar.js';
import { describeEvents } from '../public/format.js';
import { APP_DIR, EVENTS, sidecarFor } from './fixtures.js';

const run = promisify(execFile);
const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-lib-'));
after(() => fs.rm(dir, { recursive: true, force: true }));

const atom = (type, size, payload = 0) => {
  const b = Buffer.alloc(8 + payload);
  b.writeUInt32BE(size ?? 8 + payload, 0);
  b.write(type, 4, 'latin1');
  return b;
};
const wideAtom = (type, payload) => {
  const b = Buffer.alloc(16 + payload);
  b.writeUInt32BE(1, 0);
  b.write(type, 4, 'latin1');
  b.writeBigUInt64BE(BigInt(16 + payload), 8);
  return b;
};

test('finds the movie index only as a top-level moov atom', async () => {
  const cases = [
    ['ftyp wide mdat moov', [atom('ftyp', null, 12), atom('wide'), atom('mdat', null, 100), atom('moov', null, 20)], true],
    ['moov first', [atom('moov', null, 4)], true],
    ['64-bit mdat before moov', [atom('ftyp', null, 4), wideAtom('mdat', 300), atom('moov')], true],
    ['mdat running to the end', [atom('ftyp'), atom('mdat', 0, 40), atom('moov')], false],
    ['no moov', [atom('ftyp'), atom('mdat', null, 40)], false],
    ['size below 8', [atom('ftyp', 4), atom('moov')], false],
    ['size past the end', [atom('ftyp'), atom('mdat', 5000, 10), atom('moov')], false],
    ['shorter than a header', [Buffer.from('moo')], false],
    ['moov only inside another atom', [atom('ftyp'), atom('free', 16), atom('moov')], false],
  ];
  for (const [what, parts, expected] of cases) {
    const file = path.join(dir, `${what}.mov`);
    await fs.writeFile(file, Buffer.concat(parts));
    assert.equal(await hasMovieIndex(file), expected, what);
  }
  assert.equal(await hasMovieIndex(path.join(dir, 'missing.mov')), false);
});

test('decodes sidecars the recorder wrote and rejects broken ones whole', () => {
  const good = sidecarFor(3000, EVENTS);
  const { document } = decodeSidecar(JSON.stringify({ ...good, extra: { any: 1 } }));
  assert.equal(document.events.length, 5);
  assert.equal(document.media.durationMs, 3000);
  assert.equal(document.extra, undefined, 'unknown keys are dropped');
  const broken = [
    ['not JSON', '{'],
    ['top level array', '[]'],
    ['unknown event kind', JSON.stringify({ ...good, events: [{ id: 'e', t: 1, type: 'teleport' }] })],
    ['fractional click count', JSON.stringify({ ...good, events: [{ ...EVENTS[1], clickCount: 2.5 }] })],
    ['required member null', JSON.stringify({ ...good, media: { ...good.media, durationMs: null } })],
    ['button of another case', JSON.stringify({ ...good, events: [{ ...EVENTS[1], button: 'Left' }] })],
  ];
  for (const [what, text] of broken) assert.ok(decodeSidecar(text).error, what);
  const nullOptional = decodeSidecar(JSON.stringify({ ...good, redaction: null }));
  assert.ok(nullOptional.document, 'a null optional is absent');
});

test('tells each event in words, naming the application in front', () => {
  const words = describeEvents([
    ...EVENTS,
    { id: 'x', t: 2800, type: 'click', button: 'right', clickCount: 1, point: { x: 0, y: 0 }, element: { role: 'AXMenuItem', label: 'Open' } },
    { id: 'y', t: 'soon', type: 'click' },
    null,
    { id: 'z', t: 2900, type: 'keyframe' },
  ]).map((e) => e.text);
  assert.deepEqual(words, [
    'Switched to Text Editor',
    'Clicked button "Save" in Text Editor',
    'Scrolled in Text Editor',
    'Switched to Files',
    'Double-clicked on the screen in Files',
    'Right-clicked menu item "Open" in Files',
    'Marked a moment',
  ]);
});

// The recording folders of tests/fixtures/recording-folders.json, which the recorder's
// library reads in its own tests: both readers of a recordings folder give the same summaries.
test('summarises each shared folder case as the recorder\'s library does', async () => {
  const source = path.join(APP_DIR, '..', '..', '..');
  const table = JSON.parse(await fs.readFile(path.join(source, 'tests/fixtures/recording-folders.json'), 'utf8'));
  const movieTime = new Date('2024-05-17T09:41:07.600Z');
  const movieBytes = (atoms) => Buffer.concat(atoms.map(([type, payload, size]) => {
    const wide = size === 'wide';
    const b = Buffer.alloc((wide ? 16 : 8) + payload);
    b.writeUInt32BE(wide ? 1 : size ?? 8 + payload, 0);
    b.write(type, 4, 'latin1');
    if (wide) b.writeBigUInt64BE(BigInt(16 + payload), 8);
    return b;
  }));
  const fileBytes = async (fixture) => {
    if ('text' in fixture) return fixture.text;
    if ('atoms' in fixture) return movieBytes(fixture.atoms);
    if ('corpus' in fixture) return fs.readFile(path.join(source, 'tests/fuzz/corpus', fixture.corpus));
    return Buffer.from(fixture.hex, 'hex');
  };
  for (const [index, c] of table.cases.entries()) {
    const root = path.join(dir, 'shared', String(index));
    const entry = path.join(root, c.entry);
    await fs.mkdir(root, { recursive: true });
    if (c.files === null) {
      await fs.writeFile(entry, 'a plain file');
    } else {
      await fs.mkdir(entry);
      for (const [name, fixture] of Object.entries(c.files)) {
        const file = path.join(entry, name);
        if (fixture.folder) await fs.mkdir(file);
        else if (fixture.link) await fs.symlink(fixture.link, file);
        else if (fixture.pipe) await run('mkfifo', [file]);
        else await fs.writeFile(file, await fileBytes(fixture));
        if (name.startsWith('recording.mov')) await fs.utimes(file, movieTime, movieTime);
      }
    }
    const list = await listRecordings(root);
    if (c.summary === null) {
      assert.deepEqual(list, [], c.about);
      continue;
    }
    assert.equal(list.length, 1, c.about);
    const {
      folderPath, name, exportCount, videoCount, guideCount, ...summary
    } = list[0];
    assert.equal(folderPath, entry, c.about);
    assert.equal(name, c.entry, c.about);
    assert.deepEqual([exportCount, videoCount, guideCount], [0, 0, 0], c.about);
    for (const key of ['moviePath', 'sidecarPath']) {
      if (summary[key] !== null) summary[key] = path.relative(entry, summary[key]);
    }
    assert.deepEqual(summary, c.summary, c.about);
  }
});
