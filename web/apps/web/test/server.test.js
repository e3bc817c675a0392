import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import net from 'node:net';
import fs from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { MAX_CHILDREN } from '../lib/media.js';
import { NAMES, countingTools, makeFixtures, startServer } from './fixtures.js';
import { rawRequest, request } from './http.js';

const T = { timeout: 120_000 };
let fixtures;
let server;
const movieOf = (name) => `/api/recordings/${encodeURIComponent(name)}/movie`;
const projectOf = (name) => `/api/recordings/${encodeURIComponent(name)}/project`;

// Every file under a folder with its content, to prove what a request did not touch.
async function snapshot(dir) {
  const out = {};
  for (const entry of await fs.readdir(dir, { withFileTypes: true, recursive: true })) {
    const full = path.join(entry.parentPath ?? entry.path, entry.name);
    const stat = await fs.lstat(full);
    out[path.relative(dir, full)] = stat.isFile() ? (await fs.readFile(full)).toString('base64') : stat.isSymbolicLink() ? 'link' : 'dir';
  }
  return out;
}

before(async () => {
  fixtures = await makeFixtures();
  server = await startServer({ root: fixtures.root });
}, T);

after(async () => {
  await server?.stop();
  await fixtures?.cleanup();
});

describe('readiness and host', () => {
  test('GET /home answers 200 with the page once the server is ready; / leads there', T, async () => {
    const home = await request(server.port, '/home', { headers: { Host: `127.0.0.1:${server.port}` } });
    assert.equal(home.status, 200);
    assert.match(home.headers['content-type'], /^text\/html/);
    assert.match(home.body.toString(), /<title>Quillory<\/title>/);
    assert.match(home.headers['content-security-policy'], /frame-ancestors 'none'/);
    const root = await request(server.port, '/');
    assert.equal(root.status, 302);
    assert.equal(root.headers.location, '/home');
  });

  test('answers only requests addressed to its own host and port', T, async () => {
    const p = server.port;
    const cases = [
      [`127.0.0.1:${p}`, 200],
      [`localhost:${p}`, 403], // only the development server answers to localhost
      [`attacker.example:${p}`, 403],
      ['attacker.example', 403],
      ['127.0.0.1', 403],
      [`127.0.0.1:${p + 1}`, 403],
      [`127.0.0.1:${p}.attacker.example`, 403],
    ];
    for (const [host, status] of cases) {
      for (const route of ['/home', '/api/recordings', movieOf(NAMES.good)]) {
        const res = await request(p, route, { headers: { Host: host } });
        assert.equal(res.status, status, `${host} ${route}`);
      }
    }
    const noHost = await rawRequest(p, 'GET /api/recordings HTTP/1.0\r\n\r\n');
    assert.match(noHost, /^HTTP\/1\.1 403/);
  });

  test('the development server answers on localhost with its port', T, async () => {
    const dev = await startServer({ root: fixtures.root, dev: true });
    try {
      for (const [host, status] of [[`localhost:${dev.port}`, 200], [`127.0.0.1:${dev.port}`, 200], [`attacker.example:${dev.port}`, 403]]) {
        assert.equal((await request(dev.port, '/home', { headers: { Host: host } })).status, status, host);
      }
      assert.match(dev.output(), /development editor on http:\/\/localhost:\d+\/home/);
    } finally {
      await dev.stop();
    }
  });

  // Containers export HOSTNAME=0.0.0.0; the recorder's server must stay on loopback, and
  // prove the launch's secret to whoever holds it, without handing the secret out.
  test('listens on 127.0.0.1 whatever HOSTNAME says, and proves its launch secret', T, async () => {
    const secret = 'a secret of this launch';
    const launched = await startServer({ root: fixtures.root, env: { HOSTNAME: '0.0.0.0', QUILLORY_LAUNCH_SECRET: secret } });
    try {
      const refused = await new Promise((resolve) => {
        const socket = net.connect({ host: '127.0.0.2', port: launched.port });
        socket.on('connect', () => { socket.destroy(); resolve(false); });
        socket.on('error', (e) => resolve(e.code === 'ECONNREFUSED'));
      });
      assert.ok(refused, 'another address of this machine is not served');
      const challenge = crypto.randomBytes(32).toString('hex');
      const proof = await request(launched.port, `/api/launch?challenge=${challenge}`);
      assert.equal(proof.status, 200);
      assert.equal(String(proof.body), crypto.createHmac('sha256', secret).update(challenge).digest('hex'));
      assert.ok(!String(proof.body).includes(secret));
      for (const bad of ['', 'challenge=12', `challenge=${challenge.toUpperCase()}`, `challenge=${challenge}0`]) {
        assert.equal((await request(launched.port, `/api/launch?${bad}`)).status, 400, bad);
      }
    } finally {
      await launched.stop();
    }
    const byHand = await request(server.port, `/api/launch?challenge=${'0'.repeat(64)}`);
    assert.equal(byHand.status, 404, 'a server started without a secret proves nothing');
  });

  test('ends promptly on SIGTERM, even with a connection open', T, async () => {
    const other = await startServer({ root: fixtures.root });
    // An unfinished request keeps its connection busy.
    const hanging = rawRequest(other.port, `GET /home HTTP/1.1\r\nHost: 127.0.0.1:${other.port}\r\n`).catch(() => '');
    await new Promise((r) => setTimeout(r, 200));
    const sent = Date.now();
    other.child.kill('SIGTERM');
    const { code } = await other.exited;
    assert.equal(code, 0);
    assert.ok(Date.now() - sent < 10_000, 'exits within seconds');
    await hanging;
  });
});

describe('recordings', () => {
  test('lists recordings newest first in the library form, skipping what is not one', T, async () => {
    const res = await request(server.port, '/api/recordings');
    assert.equal(res.status, 200);
    const list = JSON.parse(res.body);
    // "linked project" is newest: it was made just now.
    assert.deepEqual(list.map((s) => s.name), ['linked project', NAMES.interrupted, NAMES.good, NAMES.odd]);
    const keys = ['durationMs', 'eventCount', 'exportCount', 'folderPath', 'guideCount', 'hasScript', 'interrupted', 'modifiedAt',
      'moviePath', 'name', 'playable', 'sidecarPath', 'sizeBytes', 'title', 'videoCount'];
    for (const summary of list) assert.deepEqual(Object.keys(summary).sort(), keys);
    const [, interrupted, good, odd] = list;
    const goodFolder = path.join(fixtures.root, NAMES.good);
    assert.deepEqual(good, {
      folderPath: goodFolder, name: NAMES.good, title: 'Saving a file',
      moviePath: path.join(goodFolder, 'recording.mov'), sidecarPath: path.join(goodFolder, 'recording.sidecar.json'),
      modifiedAt: '2026-03-14T09:27:00Z', sizeBytes: (await fs.stat(path.join(goodFolder, 'recording.mov'))).size,
      durationMs: 3000, eventCount: 5, interrupted: false, playable: true, hasScript: false, exportCount: 0,
      videoCount: 0, guideCount: 0,
    });
    assert.equal(interrupted.interrupted, true);
    assert.match(interrupted.moviePath, /recording\.mov\.part$/);
    assert.equal(interrupted.playable, false);
    assert.equal(interrupted.sidecarPath, null);
    assert.equal(odd.title, null, 'a title that is not text is no title');
    assert.deepEqual([odd.sidecarPath, odd.durationMs, odd.eventCount], [null, null, null]);
    assert.equal(odd.playable, true, 'ftyp, wide, mdat, then moov');
    assert.equal(odd.hasScript, true);
  });

  test('an empty or missing recordings root lists nothing', T, async () => {
    const missing = await startServer({ root: path.join(fixtures.base, 'does-not-exist') });
    try {
      const res = await request(missing.port, '/api/recordings');
      assert.equal(res.status, 200);
      assert.deepEqual(JSON.parse(res.body), []);
    } finally {
      await missing.stop();
    }
  });

  test('serves a movie with range requests', T, async () => {
    const file = await fs.readFile(path.join(fixtures.root, NAMES.good, 'recording.mov'));
    const size = file.length;
    const cases = [
      [undefined, 200, 0, size - 1],
      ['bytes=0-99', 206, 0, 99],
      ['bytes=100-', 206, 100, size - 1],
      ['bytes=-50', 206, size - 50, size - 1],
      [`bytes=${size - 10}-${size + 5000}`, 206, size - 10, size - 1],
      ['bytes=0-1,5-6', 200, 0, size - 1], // several ranges: the whole file
      ['items=0-5', 200, 0, size - 1],
    ];
    for (const [range, status, start, end] of cases) {
      const res = await request(server.port, movieOf(NAMES.good), { headers: range ? { Range: range } : {} });
      assert.equal(res.status, status, range);
      assert.equal(res.headers['accept-ranges'], 'bytes');
      assert.equal(res.headers['content-type'], 'video/quicktime');
      assert.ok(res.body.equals(file.subarray(start, end + 1)), `bytes of ${range}`);
      if (status === 206) assert.equal(res.headers['content-range'], `bytes ${start}-${end}/${size}`);
    }
    const beyond = await request(server.port, movieOf(NAMES.good), { headers: { Range: `bytes=${size}-` } });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.headers['content-range'], `bytes */${size}`);
    const head = await request(server.port, movieOf(NAMES.good), { method: 'HEAD', headers: { Range: 'bytes=0-9' } });
    assert.equal(head.status, 206);
    assert.equal(head.headers['content-length'], '10');
    assert.equal(head.body.length, 0);
    const partial = await request(server.port, movieOf(NAMES.interrupted), { headers: { Range: 'bytes=0-3' } });
    assert.equal(partial.status, 206, 'an interrupted recording serves its partial movie');
  });

  test('refuses every path that leads outside the recordings root', T, async () => {
    const attacks = [
      '/api/recordings/..%2Foutside%2Fsecret/movie',
      '/api/recordings/../outside/secret/movie',
      '/api/recordings/%2e%2e/movie',
      '/api/recordings/%2e%2e',
      '/api/recordings/%2Ftmp/movie',
      `/api/recordings/${encodeURIComponent(path.join(fixtures.outside, 'secret'))}/movie`,
      '/api/recordings/escape/movie', // a link to a folder outside
      '/api/recordings/escape',
      `${movieOf('linked movie')}`, // a movie that is a link to a file outside
      '/api/recordings/.hidden/movie',
      '/api/recordings/%00/movie',
      '/api/recordings/a%5C..%5C..%5Coutside%5Csecret/movie',
      '/api/recordings/%E0%A4%A/movie',
      '/api/recordings/x/../../outside/secret/movie',
      '/assets/..%2F..%2Foutside%2Fproject.json',
      '/assets/../lib/app.js',
      '/assets/%2e%2e%2fserver.js',
      '/home/../../outside/secret/recording.mov',
    ];
    for (const attack of attacks) {
      const res = await request(server.port, attack);
      assert.ok([400, 404].includes(res.status), `${attack} answered ${res.status}`);
      assert.doesNotMatch(res.body.toString('latin1'), /SECRET|outside/, attack);
    }
  });
});

describe('project.json', () => {
  const put = (name, body, headers = {}) => request(server.port, projectOf(name), {
    method: 'PUT', headers: { 'Content-Type': 'application/json', ...headers }, body,
  });

  // A recording folder with a movie and, unless text is null, that project file.
  async function recordingWithProject(name, text) {
    const folder = path.join(fixtures.root, name);
    await fs.mkdir(folder);
    await fs.writeFile(path.join(folder, 'recording.mov'), 'movie');
    if (text !== null) await fs.writeFile(path.join(folder, 'project.json'), text);
    return folder;
  }

  test('saves the title into project.json, keeping what else it holds', T, async () => {
    const folder = path.join(fixtures.root, NAMES.good);
    const before = await fs.readdir(folder);
    const res = await put(NAMES.good, JSON.stringify({ title: 'Filing the report 📄' }));
    assert.equal(res.status, 200);
    assert.deepEqual(JSON.parse(await fs.readFile(path.join(folder, 'project.json'), 'utf8')),
      { title: 'Filing the report 📄', keep: [1, 2] });
    assert.deepEqual((await fs.readdir(folder)).sort(), before.sort(), 'no other file appears');
    const listed = JSON.parse((await request(server.port, '/api/recordings')).body);
    assert.equal(listed.find((s) => s.name === NAMES.good).title, 'Filing the report 📄');

    const fresh = path.join(fixtures.root, NAMES.interrupted);
    assert.equal((await put(NAMES.interrupted, '{"title": ""}')).status, 200);
    assert.deepEqual((await fs.readdir(fresh)).sort(), ['project.json', 'recording.mov.part']);
    assert.deepEqual(JSON.parse(await fs.readFile(path.join(fresh, 'project.json'), 'utf8')), { title: '' });
  });

  test('forty saves at once leave one whole project that keeps every other key', T, async () => {
    const folder = await recordingWithProject('Recording saved by many', '{}');
    try {
      const others = { keep: [1, 2], notes: 'n'.repeat(5000), nested: { a: { b: 'c' } } };
      for (let round = 0; round < 5; round += 1) {
        await fs.writeFile(path.join(folder, 'project.json'), JSON.stringify({ title: 'Before', ...others }));
        // Titles of different lengths, so a write that lands on top of another shows.
        const titles = Array.from({ length: 40 }, (_, i) => `Title ${i} ${'x'.repeat((i * 37) % 400)}`);
        const answers = await Promise.all(titles.map((title) => put(path.basename(folder), JSON.stringify({ title }))));
        assert.deepEqual(answers.map((a) => a.status), titles.map(() => 200), `round ${round}: every save answered`);
        const text = await fs.readFile(path.join(folder, 'project.json'), 'utf8');
        let project;
        assert.doesNotThrow(() => { project = JSON.parse(text); }, `round ${round}: valid JSON, not ${text.slice(0, 80)}…`);
        assert.ok(titles.includes(project.title), `round ${round}: the title is one that was sent`);
        assert.deepEqual({ ...project, title: undefined }, { ...others, title: undefined }, `round ${round}: other keys kept`);
        assert.deepEqual((await fs.readdir(folder)).sort(), ['project.json', 'recording.mov'], 'no temporary file is left');
      }
    } finally {
      await fs.rm(folder, { recursive: true, force: true });
    }
  });

  test('refuses bad titles, foreign pages and paths outside, and writes nothing then', T, async () => {
    // Project files a merge would lose: their folders leave with this test.
    const unmergeable = {
      'broken project': '{"title": "Half a proj',
      'project that is a list': '["a", "b"]',
      'project that is null': 'null',
    };
    const made = [];
    for (const [name, text] of Object.entries(unmergeable)) made.push(await recordingWithProject(name, text));
    const hardLinked = await recordingWithProject('hard-linked project', null);
    made.push(hardLinked);
    await fs.link(path.join(fixtures.outside, 'project.json'), path.join(hardLinked, 'project.json'));
    const whole = await snapshot(fixtures.base);
    const cases = [
      ['not JSON', NAMES.good, '{"title": ', {}, 400],
      ['a number', NAMES.good, '{"title": 42}', {}, 400],
      ['an array', NAMES.good, '["title"]', {}, 400],
      ['no title', NAMES.good, '{}', {}, 400],
      ['too long', NAMES.good, JSON.stringify({ title: 'x'.repeat(501) }), {}, 400],
      ['too large', NAMES.good, JSON.stringify({ title: 'x', pad: 'y'.repeat(200_000) }), {}, 413],
      ['plain text', NAMES.good, '{"title": "t"}', { 'Content-Type': 'text/plain' }, 415],
      ['another site', NAMES.good, '{"title": "t"}', { Origin: 'http://attacker.example' }, 403],
      ['a link to a project outside', 'linked project', '{"title": "t"}', {}, 409],
      ['a folder link leading out', 'escape', '{"title": "t"}', {}, 404],
      ['traversal', '../outside', '{"title": "t"}', {}, 404],
      ['an absolute path', path.join(fixtures.outside, 'secret'), '{"title": "t"}', {}, 404],
      ['a folder without a movie', 'no movie here', '{"title": "t"}', {}, 404],
      ['the root itself', '', '{"title": "t"}', {}, 404],
      ['a project hard-linked from outside', 'hard-linked project', '{"title": "t"}', {}, 409, /not a plain file/],
      ...Object.keys(unmergeable).map((name) => [name, name, '{"title": "t"}', {}, 409, /not a valid JSON object/]),
    ];
    for (const [what, name, body, headers, status, says] of cases) {
      const res = await put(name, body, headers);
      assert.equal(res.status, status, what);
      if (says) assert.match(JSON.parse(res.body).error, says, what);
    }
    const post = await request(server.port, projectOf(NAMES.good), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"title":"t"}',
    });
    assert.equal(post.status, 405);
    assert.deepEqual(await snapshot(fixtures.base), whole, 'nothing on disk changed');
    assert.equal(await fs.readFile(path.join(fixtures.outside, 'project.json'), 'utf8'), '{"title":"outside"}');
    await Promise.all(made.map((folder) => fs.rm(folder, { recursive: true, force: true })));
  });
});

describe('other sites and limits', () => {
  let tools;
  let counted;
  const api = (action = '') => `/api/recordings/${encodeURIComponent(NAMES.good)}${action}`;
  const json = { 'Content-Type': 'application/json' };

  before(async () => {
    tools = await countingTools(fixtures.base);
    counted = await startServer({
      root: fixtures.root, env: { QUILLORY_FFMPEG_DIR: tools.dir, XDG_CACHE_HOME: path.join(fixtures.base, 'cache') },
    });
  }, T);
  after(() => counted?.stop());

  test('another site gets 403 from every API route and starts nothing; our pages, curl and typed addresses pass', T, async () => {
    const routes = [
      ['GET', '/api/recordings'],
      ['GET', api()],
      ['GET', api('/movie')],
      ['GET', api('/script')],
      ['GET', api('/frame?t=1000')],
      ['GET', api('/frame?t=0&box=1,2,30,40')],
      ['GET', '/api/recordings/No%20such%20recording/frame?t=0'],
      ['GET', api('/export')],
      ['HEAD', api('/movie')],
      ['POST', api('/export'), '{"kind": "video"}'],
      ['DELETE', api('/export')],
      ['PUT', api('/script'), '{"version": 1, "steps": []}'],
      ['PUT', api('/project'), '{"title": "Taken over"}'],
    ];
    const foreign = [
      { 'Sec-Fetch-Site': 'cross-site' },
      { 'Sec-Fetch-Site': 'same-site' }, // a page on another port of this machine
      { Origin: 'http://attacker.example' },
      { Origin: 'null' },
      { 'Sec-Fetch-Site': 'same-origin', Origin: 'http://127.0.0.1:1' },
    ];
    const folder = path.join(fixtures.root, NAMES.good);
    const before = await snapshot(folder);
    for (const [method, route, body] of routes) {
      for (const headers of foreign) {
        const res = await request(counted.port, route, { method, body, headers: { ...headers, ...(body ? json : {}) } });
        const what = `${method} ${route} ${JSON.stringify(headers)}`;
        assert.equal(res.status, 403, what);
        assert.equal(res.headers['cross-origin-resource-policy'], 'same-origin', what);
      }
    }
    assert.deepEqual(await tools.calls(), [], 'no ffmpeg or ffprobe ran');
    assert.deepEqual(await snapshot(folder), before, 'nothing was written');
    assert.equal(JSON.parse((await request(counted.port, api('/export'))).body).state, 'none', 'no export started');

    const own = [{}, { 'Sec-Fetch-Site': 'same-origin' }, { 'Sec-Fetch-Site': 'none' },
      { 'Sec-Fetch-Site': 'same-origin', Origin: counted.origin }];
    for (const [route, type] of [['/api/recordings', /json/], [api('/movie'), /quicktime/], [api('/frame?t=1000'), /png/]]) {
      for (const headers of own) {
        const res = await request(counted.port, route, { headers });
        assert.equal(res.status, 200, `${route} ${JSON.stringify(headers)}`);
        assert.match(res.headers['content-type'], type);
        assert.equal(res.headers['cross-origin-resource-policy'], 'same-origin');
      }
    }
    assert.equal((await request(counted.port, '/home', { headers: { 'Sec-Fetch-Site': 'cross-site' } })).status, 200,
      'the pages themselves may be linked to');
  });

  // Made one by one, three at a time, on a machine busy with the other tests.
  const SLOW = { timeout: 600_000 };
  test('thirty pictures asked for at once never run more ffmpeg and ffprobe children than the bound', SLOW, async () => {
    const answers = await Promise.all(Array.from({ length: 30 },
      (_, i) => request(counted.port, api(`/frame?t=${50 + i * 97}`), { timeout: SLOW.timeout })));
    assert.deepEqual(answers.map((a) => a.status), answers.map(() => 200));
    assert.ok(answers.every((a) => a.body.subarray(1, 4).toString() === 'PNG'), 'every answer is a picture');
    assert.ok((await tools.calls()).length >= 30, 'the pictures were made, not found');
    const most = await tools.mostAtOnce();
    assert.ok(most <= MAX_CHILDREN, `${most} children ran at once`);
  });

  test('a guide over 8 MiB is answered 413 and changes nothing', T, async () => {
    const step = { id: 's', kind: 'note', t: 0, text: 'x'.repeat(1024 * 1024) };
    const steps = Array.from({ length: 9 }, (_, i) => ({ ...step, id: `s${i}` }));
    const res = await request(counted.port, api('/script'), { method: 'PUT', headers: json, body: JSON.stringify({ version: 1, steps }) });
    assert.equal(res.status, 413);
    assert.match(JSON.parse(res.body).error, /too large/);
    await assert.rejects(fs.lstat(path.join(fixtures.root, NAMES.good, 'script.json')), { code: 'ENOENT' });
  });
});
