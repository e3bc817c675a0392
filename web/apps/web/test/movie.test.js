// A movie finished in place (ftyp, the samples in one free box, then moov) served with its
// index first, as players that read a stream need it: ffprobe and GStreamer over HTTP,
// range requests into that layout, and damaged files that are sent as they are.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { fastStartLayout, layoutBytes } from '../lib/fast-start.js';
import { addRecordingFinishedInPlace, startServer } from './fixtures.js';
import { request } from './http.js';
import { topBoxes } from './movies.js';

const run = promisify(execFile);
const T = { timeout: 300_000 };
const NAME = 'Recording 2026-03-15 at 11.00.00';
const movieURL = (name) => `/api/recordings/${encodeURIComponent(name)}/movie`;
let base;
let root;
let server;
let file;
let served;

before(async () => {
  base = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-movie-'));
  root = path.join(base, 'Quillory');
  const moviePath = await addRecordingFinishedInPlace(root, NAME);
  file = await fs.readFile(moviePath);
  server = await startServer({ root });
  served = (await request(server.port, movieURL(NAME))).body;
}, T);

after(async () => {
  await server?.stop();
  if (base) await fs.rm(base, { recursive: true, force: true });
});

// The chunk offset tables of a movie's index in order, as [type, offsets].
function chunkTables(bytes, start, end, out = []) {
  for (let at = start; at + 8 <= end;) {
    const size = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    if (['moov', 'trak', 'mdia', 'minf', 'stbl'].includes(type)) chunkTables(bytes, at + 8, at + size, out);
    if (type === 'stco' || type === 'co64') {
      const count = bytes.readUInt32BE(at + 12);
      const width = type === 'co64' ? 8 : 4;
      const offsets = [];
      for (let i = 0; i < count; i += 1) {
        const p = at + 16 + i * width;
        offsets.push(width === 8 ? Number(bytes.readBigUInt64BE(p)) : bytes.readUInt32BE(p));
      }
      out.push([type, offsets]);
    }
    at += size;
  }
  return out;
}

const indexOf = (bytes) => {
  const moov = topBoxes(bytes).find((b) => b.type === 'moov');
  return bytes.subarray(moov.offset, moov.offset + moov.size);
};

// Every packet with its data's hash, as ffprobe reads it from `source` (a file or URL).
async function packets(source) {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-show_data_hash', 'CRC32', '-show_entries',
    'packet=stream_index,pts,dts,duration,size,flags,data_hash', '-of', 'csv=p=0', source], { maxBuffer: 64 * 1024 * 1024 });
  return stdout.trim().split('\n').sort();
}

const TRACKS = ['video_0', 'audio_0', 'audio_1'];

// The samples GStreamer's qtdemux hands on, each track's as one buffer, reading from
// `source` (the element and its properties) and from `input` written to its standard input.
async function gstreamerSamples(source, input) {
  const dir = await fs.mkdtemp(path.join(base, 'gst-'));
  const sink = (pad) => [`d.${pad}`, '!', 'queue', 'max-size-buffers=0', 'max-size-bytes=0', 'max-size-time=0',
    '!', 'filesink', `location=${path.join(dir, pad)}`];
  const args = [...source, '!', 'qtdemux', 'name=d', ...TRACKS.flatMap(sink)];
  const output = await new Promise((resolve, reject) => {
    const child = spawn('gst-launch-1.0', args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let text = '';
    child.stdout.on('data', (d) => { text += d; });
    child.stderr.on('data', (d) => { text += d; });
    child.stdin.on('error', () => {});
    child.stdin.end(input);
    const timer = setTimeout(() => child.kill('SIGKILL'), 120_000);
    child.on('error', reject);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(`exit ${code}\n${text}`);
    });
  });
  const samples = await Promise.all(TRACKS.map((pad) => fs.readFile(path.join(dir, pad)).catch(() => Buffer.alloc(0))));
  return { samples, ended: /^exit 0\n/.test(output) && /Got EOS from element/.test(output) && !/ERROR/.test(output), output };
}

describe('a movie finished in place', () => {
  test('is served as ftyp, moov, mdat: the same bytes around an index whose chunks moved by its size', T, async () => {
    const original = topBoxes(file);
    assert.deepEqual(original.map((b) => b.type), ['ftyp', 'free', 'moov']);
    const [ftyp, free, moov] = original;
    const boxes = topBoxes(served);
    assert.deepEqual(boxes.map((b) => b.type), ['ftyp', 'moov', 'mdat']);
    assert.equal(boxes.at(-1).offset + boxes.at(-1).size, served.length, 'the boxes fill the answer');
    assert.equal(served.length, file.length, 'no table had to grow');
    assert.ok(served.subarray(0, ftyp.size).equals(file.subarray(0, ftyp.size)));
    // The samples' box: its 64-bit header with the new name, then every byte as it was.
    const mdat = boxes[2];
    assert.equal(served.readUInt32BE(mdat.offset), 1);
    assert.equal(served.readBigUInt64BE(mdat.offset + 8), BigInt(free.size));
    assert.ok(served.subarray(mdat.offset + 16).equals(file.subarray(free.offset + 16, free.offset + free.size)));
    const before = chunkTables(file, moov.offset, moov.offset + moov.size);
    const after = chunkTables(indexOf(served), 0, moov.size);
    assert.equal(after.length, 3, 'a table per track');
    assert.deepEqual(after, before.map(([type, offsets]) => [type, offsets.map((o) => o + moov.size)]));
  });

  test('ffprobe reads every packet over HTTP as it reads the file, and decodes every frame', T, async () => {
    const url = `${server.origin}${movieURL(NAME)}`;
    const read = await packets(url);
    assert.ok(read.length > 200, `${read.length} packets`);
    assert.deepEqual(read, await packets(path.join(root, NAME, 'recording.mov')));
    const { stderr } = await run('ffmpeg', ['-nostdin', '-v', 'error', '-i', url, '-map', '0', '-f', 'null', '-']);
    assert.equal(stderr, '', 'decodes without an error');
  });

  test('GStreamer reading it as a stream hands on every sample it reads from the file, and ends', T, async () => {
    const moviePath = path.join(root, NAME, 'recording.mov');
    const fromFile = await gstreamerSamples(['filesrc', `location=${moviePath}`], '');
    assert.ok(fromFile.ended, fromFile.output);
    const { stdout } = await run('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=size',
      '-of', 'csv=p=0', moviePath]);
    const videoBytes = stdout.trim().split('\n').reduce((sum, n) => sum + Number(n), 0);
    assert.equal(fromFile.samples[0].length, videoBytes, 'every video frame from the file');
    assert.ok(fromFile.samples[1].length > 0 && fromFile.samples[2].length > 0, 'both audio tracks from the file');
    const url = `${server.origin}${movieURL(NAME)}`;
    for (const [source, input] of [[['souphttpsrc', `location=${url}`], ''], [['fdsrc', 'fd=0'], served]]) {
      const streamed = await gstreamerSamples(source, input);
      assert.ok(streamed.ended, `${source[0]}: ${streamed.output}`);
      TRACKS.forEach((pad, i) => assert.ok(streamed.samples[i].equals(fromFile.samples[i]), `${source[0]}: ${pad}`));
    }
  });

  test('a movie still being written, and a damaged one, go out as they are', T, async () => {
    const cutShort = file.subarray(0, file.length - 100); // its index cut short
    const cases = [['Recording cut off', 'recording.mov.part', file], ['Recording damaged', 'recording.mov', cutShort]];
    for (const [name, movie, bytes] of cases) {
      await fs.mkdir(path.join(root, name));
      await fs.writeFile(path.join(root, name, movie), bytes);
      const res = await request(server.port, movieURL(name));
      assert.equal(res.status, 200, name);
      assert.ok(res.body.equals(bytes), name);
    }
  });

  test('answers ranges of that layout, while the client has the same movie', T, async () => {
    const size = served.length;
    const whole = await request(server.port, movieURL(NAME));
    const { etag } = whole.headers;
    const lastModified = whole.headers['last-modified'];
    assert.match(etag, /^"[0-9a-z-]+"$/);
    const middle = Math.floor(size / 2);
    const seam = topBoxes(served)[2].offset; // where the index ends and the samples begin
    const cases = [
      ['start, across ftyp and the index', { Range: 'bytes=0-99' }, 206, 0, 99],
      ['across the index and the samples', { Range: `bytes=${seam - 40}-${seam + 40}` }, 206, seam - 40, seam + 40],
      ['middle', { Range: `bytes=${middle}-${middle + 999}` }, 206, middle, middle + 999],
      ['to the end', { Range: `bytes=${size - 100}-` }, 206, size - 100, size - 1],
      ['suffix', { Range: 'bytes=-37' }, 206, size - 37, size - 1],
      ['end past the size', { Range: `bytes=${size - 10}-${size + 5000}` }, 206, size - 10, size - 1],
      ['If-Range with its tag', { Range: 'bytes=10-19', 'If-Range': etag }, 206, 10, 19],
      ['If-Range with its date', { Range: 'bytes=10-19', 'If-Range': lastModified }, 206, 10, 19],
      ['If-Range of another movie', { Range: 'bytes=10-19', 'If-Range': '"other"' }, 200, 0, size - 1],
    ];
    for (const [what, headers, status, start, end] of cases) {
      const res = await request(server.port, movieURL(NAME), { headers });
      assert.equal(res.status, status, what);
      assert.ok(res.body.equals(served.subarray(start, end + 1)), `bytes of ${what}`);
      assert.equal(res.headers.etag, etag, what);
      if (status === 206) assert.equal(res.headers['content-range'], `bytes ${start}-${end}/${size}`, what);
    }
    const beyond = await request(server.port, movieURL(NAME), { headers: { Range: `bytes=${size}-` } });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.headers['content-range'], `bytes */${size}`);
  });
});

// A small movie by hand: ftyp, free space holding 64 bytes of samples, then an index with
// one track of two chunks in it.
const box = (type, ...parts) => {
  const body = Buffer.concat(parts);
  const header = Buffer.alloc(8);
  header.writeUInt32BE(8 + body.length, 0);
  header.write(type, 4, 'latin1');
  return Buffer.concat([header, body]);
};
const u32 = (...values) => Buffer.concat(values.map((v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v); return b; }));
const u64 = (...values) => Buffer.concat(values.map((v) => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(v)); return b; }));
const stco = (...offsets) => box('stco', u32(0, offsets.length, ...offsets));
const co64 = (...offsets) => box('co64', u32(0, offsets.length), u64(...offsets));
const track = (table) => box('trak', box('mdia', box('minf', box('stbl', box('stsz', u32(0, 0, 0)), table))));
const FTYP = box('ftyp', Buffer.from('qt  \0\0\0\0qt  '));
const SAMPLES = box('free', Buffer.alloc(64, 7));
const small = (...tracks) => Buffer.concat([FTYP, SAMPLES, box('moov', box('mvhd', Buffer.alloc(100)), ...tracks)]);
const FIRST_SAMPLE = FTYP.length + 8;

async function layoutOf(bytes) {
  const dir = await fs.mkdtemp(path.join(base, 'layout-'));
  const handle = await fs.open(path.join(dir, 'movie.mov'), 'w+');
  try {
    await handle.write(bytes, 0, bytes.length, 0);
    return await fastStartLayout(handle, bytes.length);
  } finally {
    await handle.close();
  }
}

describe('the layout with the index first', () => {
  test('is made only of a whole movie whose index comes after its samples', T, async () => {
    const good = small(track(stco(FIRST_SAMPLE, FIRST_SAMPLE + 32)));
    assert.ok(await layoutOf(good), 'the well-formed movie gets one');
    const cut = (bytes, at, patch) => { const b = Buffer.from(bytes); patch.copy(b, at); return b; };
    const tableAt = good.lastIndexOf('stco') - 4;
    const cases = [
      ['the index cut short', good.subarray(0, good.length - 5)],
      ['bytes after the index', Buffer.concat([good, Buffer.alloc(3)])],
      ['an index that says it is 4 GB', cut(good, FTYP.length + SAMPLES.length, u32(0xfffffff0))],
      ['an index of a 64-bit size past the file', Buffer.concat([FTYP, SAMPLES, u32(1), Buffer.from('moov'), u64(2 ** 52)])],
      ['a chunk table counting more than it holds', cut(good, tableAt + 12, u32(1000))],
      ['a chunk table counting too much to allocate', cut(good, tableAt + 12, u32(0xffffffff))],
      ['a track longer than its index', cut(good, good.indexOf('trak') - 4, u32(0x7fffffff))],
      ['a chunk past the end of the file', small(track(stco(FIRST_SAMPLE, good.length + 10)))],
      ['a chunk inside the index', small(track(stco(FIRST_SAMPLE, good.length - 8)))],
      ['a chunk inside ftyp', small(track(stco(4)))],
      ['no chunks', small(track(stco()))],
      ['the index first already', Buffer.concat([FTYP, box('moov', track(stco(FTYP.length + 48 + 8))), SAMPLES])],
      ['fragments', Buffer.concat([good, box('moof', Buffer.alloc(8))])],
      ['two indexes', Buffer.concat([good, box('moov')])],
      ['nothing', Buffer.alloc(0)],
    ];
    for (const [what, bytes] of cases) assert.equal(await layoutOf(bytes), null, what);
  });

  test('moves 32-bit chunk offsets that would pass 4 GB into 64-bit tables', T, async () => {
    // A sparse file of just over 4 GB: its samples end right before its index.
    const index = (first, second) => box('moov', track(stco(first)), track(co64(second)));
    const indexAt = 2 ** 32 + 16;
    const moov = index(0xfffffff0, 2 ** 32);
    const head = Buffer.concat([FTYP, u32(1), Buffer.from('free'), u64(indexAt - FTYP.length)]);
    const dir = await fs.mkdtemp(path.join(base, 'large-'));
    const handle = await fs.open(path.join(dir, 'movie.mov'), 'w+');
    let layout;
    try {
      await handle.write(head, 0, head.length, 0);
      await handle.write(moov, 0, moov.length, indexAt);
      layout = await fastStartLayout(handle, indexAt + moov.length);
      const chunks = [];
      for await (const chunk of layoutBytes(handle, layout, 0, FTYP.length + layout.size - indexAt - 1)) chunks.push(chunk);
      const served = Buffer.concat(chunks);
      const shift = layout.size - indexAt;
      assert.equal(shift, moov.length + 4, 'the 32-bit table grew by 4 bytes');
      assert.deepEqual(chunkTables(served, FTYP.length, served.length),
        [['co64', [0xfffffff0 + shift]], ['co64', [2 ** 32 + shift]]]);
    } finally {
      await handle.close();
    }
  });
});
