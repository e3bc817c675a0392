// The recording page in Debian's Firefox: a movie as the recorder finishes it plays there too.
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { addRecordingFinishedInPlace, startServer } from './fixtures.js';
import { launchFirefox } from './firefox.js';

const T = { timeout: 240_000 };
let base;
let server;
let firefox;
const NAME = 'Recording 2026-03-15 at 11.00.00';

before(async () => {
  base = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-web-firefox-'));
  await addRecordingFinishedInPlace(base, NAME, { seconds: 2 });
  server = await startServer({ root: base });
  firefox = await launchFirefox();
}, T);

after(async () => {
  await firefox?.close();
  await server?.stop();
  if (base) await fs.rm(base, { recursive: true, force: true });
});

test('plays a movie finished in place to its end in Firefox', T, async () => {
  await firefox.goto(`${server.origin}/recording?name=${encodeURIComponent(NAME)}`);
  const state = await firefox.run(`
    const deadline = Date.now() + 60000;
    const video = async () => {
      for (;;) {
        const v = document.querySelector('video');
        if (v && v.readyState >= 1) return v;
        if (v && v.error) return v;
        if (Date.now() > deadline) throw new Error('the movie never loaded');
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    const v = await video();
    if (!v.error) {
      v.muted = true;
      await v.play();
      while (!v.ended && !v.error) {
        if (Date.now() > deadline) throw new Error('the movie stopped at ' + v.currentTime);
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    return { ended: v.ended, error: v.error ? v.error.message || String(v.error.code) : null,
             warning: document.querySelector('#movie-warning').hidden, duration: Math.round(v.duration) };
  `);
  assert.deepEqual(state, { ended: true, error: null, warning: true, duration: 2 }, firefox.output());
});
