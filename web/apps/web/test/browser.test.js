// The pages in Debian's Chromium, with a stand-in for the recorder's bridge.
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { accessibilityViolations } from './axe.js';
import { installFakeBridge } from './fake-bridge.js';
import { NAMES, addRecordingFinishedInPlace, makeFixtures, sidecarFor, startServer } from './fixtures.js';
import { probe } from './movies.js';
import { formatTimestamp } from '../public/format.js';

const T = { timeout: 180_000 };
const WAIT = { timeout: 60_000 };
let fixtures;
let server;
let context;
let profile;
let summaries;

const JPEG = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q==';
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const SOURCES = {
  displays: [{ id: 1, name: 'Display 1920 × 1080' }],
  windows: [
    { windowID: 4194310, title: 'notes.txt — Text Editor', appName: 'Text Editor', thumbnail: JPEG },
    { windowID: 4194320, title: 'Home', appName: 'Files', thumbnail: JPEG },
  ],
  apps: [{ bundleID: 'org.gnome.Files', name: 'Files', icon: PNG }],
};
const MICROPHONES = {
  microphones: [
    { id: 'virtual_mic', name: 'Virtual microphone', isDefault: true },
    { id: 'usb', name: 'USB headset', isDefault: false },
  ],
  selectedId: null,
};

before(async () => {
  fixtures = await makeFixtures();
  server = await startServer({ root: fixtures.root, env: { XDG_CACHE_HOME: path.join(fixtures.base, 'cache') } });
  summaries = await (await fetch(`${server.origin}/api/recordings`)).json();
  profile = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: 120_000,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  context.setDefaultTimeout(60_000);
}, T);

after(async () => {
  await context?.close();
  await server?.stop();
  await fixtures?.cleanup();
  if (profile) await fs.rm(profile, { recursive: true, force: true });
});

// A page with the fake bridge (unless answers is null); it fails the test on any page error.
async function openPage(route, answers = {}) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  // Every frame runs it; an exported guide's frame is sandboxed and has no storage.
  await page.addInitScript(() => { try { localStorage.clear(); } catch { /* a guide's frame */ } });
  if (answers) {
    await page.addInitScript(installFakeBridge, {
      listCaptureSources: { result: SOURCES },
      listMicrophones: { result: MICROPHONES },
      listRecordings: { result: [] },
      ...answers,
    });
  }
  // Resolves once the page follows the changes on disk: the server watches from then on.
  page.following = page.waitForResponse((r) => r.url().endsWith('/api/changes')).catch(() => null);
  await page.goto(`${server.origin}${route}`);
  return page;
}

async function close(page) {
  assert.deepEqual(page.errors, [], 'no script errors on the page');
  await page.close();
}

const callsOf = (page, method) => page.evaluate((m) => window.__bridge.calls.filter((c) => c.method === m), method);

async function lastCall(page, method, count = 1) {
  await page.waitForFunction(([m, n]) => window.__bridge.calls.filter((c) => c.method === m).length >= n, [method, count], WAIT);
  return (await callsOf(page, method)).at(-1);
}

const textOf = (page, selector) => page.locator(selector).innerText();

describe('recorder panel', () => {
  test('lists sources and starts recordings with the chosen options, following the state', T, async () => {
    const page = await openPage('/home');
    await page.getByRole('tab', { name: 'Window' }).click();
    const cards = page.locator('#sources .source');
    await cards.nth(1).waitFor();
    assert.equal(await cards.count(), 2);
    assert.equal(await cards.first().locator('img.thumbnail').getAttribute('src'), JPEG);
    await cards.nth(1).click();
    await page.selectOption('#countdown', '5');
    await page.uncheck('#system-audio');
    await page.locator('#microphone option[value=usb]').waitFor({ state: 'attached' });
    await page.selectOption('#microphone', 'usb');
    assert.deepEqual((await lastCall(page, 'setMicrophone')).params, { id: 'usb' });

    await page.click('#start');
    assert.deepEqual((await lastCall(page, 'startRecording')).params,
      { source: 'window', windowID: 4194320, systemAudio: false, countdownSeconds: 5 });
    await page.waitForFunction(() => document.querySelector('#status').textContent === 'Starting…', null, WAIT);

    await page.evaluate(() => window.__bridge.pushState({ state: 'recording', startedAtMs: Date.now() - 65_000 }));
    await page.waitForFunction(() => /^Recording 1:\d\d$/.test(document.querySelector('#status').textContent), null, WAIT);
    assert.equal(await page.isVisible('#start'), false);
    await page.click('#stop');
    await lastCall(page, 'stopRecording');
    await page.waitForFunction(() => document.querySelector('#status').textContent === 'Saving…', null, WAIT);
    const listed = (await callsOf(page, 'listRecordings')).length;
    await page.evaluate((all) => {
      window.__bridge.answers.listRecordings = { result: all };
      window.__bridge.pushState({ state: 'idle', startedAtMs: null, lastRecordingFolder: all[2].folderPath });
    }, summaries);
    await page.waitForFunction(() => document.querySelector('#status').textContent === 'Ready', null, WAIT);
    await lastCall(page, 'listRecordings', listed + 1);
    const fresh = page.locator('#recordings li', { has: page.locator('.badge-new') });
    await fresh.waitFor();
    assert.equal(await fresh.getAttribute('data-name'), summaries[2].name, 'the new recording is listed and marked');

    await page.getByRole('tab', { name: 'Application' }).click();
    assert.equal(await page.locator('#sources img.app-icon').getAttribute('src'), PNG);
    await page.locator('#sources .source').first().click();
    await page.click('#start');
    assert.deepEqual((await lastCall(page, 'startRecording', 2)).params,
      { source: 'app', bundleID: 'org.gnome.Files', systemAudio: false, countdownSeconds: 5 });
    const starting = () => document.querySelector('#status').textContent === 'Starting…';
    await page.waitForFunction(starting, null, WAIT); // the reply is in; now the recorder gives up
    await page.evaluate(() => window.__bridge.pushState({ state: 'idle' }));
    await page.waitForFunction(() => !document.querySelector('#setup').disabled, null, WAIT);
    await page.getByRole('tab', { name: 'Screen' }).click();
    await page.check('#system-audio');
    await page.selectOption('#countdown', '0');
    await page.click('#start');
    assert.deepEqual((await lastCall(page, 'startRecording', 3)).params, { systemAudio: true, countdownSeconds: 0 });
    await close(page);
  });

  test('shows failure replies and the last error as their text; picks a window on screen', T, async () => {
    const page = await openPage('/home', {
      listCaptureSources: { error: 'Screen capture is not available.' },
      startRecording: { error: 'windowID is required for window capture.' },
      pickWindow: { result: { windowID: 77, appName: 'Calculator', title: 'Calculator' } },
    });
    await page.waitForFunction(() => document.querySelector('#error-text').textContent === 'Screen capture is not available.', null, WAIT);
    await page.click('#start');
    await page.waitForFunction(() => document.querySelector('#error-text').textContent === 'windowID is required for window capture.', null, WAIT);

    await page.evaluate(() => window.__bridge.pushState({ lastError: 'The movie could not be written.' }));
    await page.waitForFunction(() => document.querySelector('#error-text').textContent === 'The movie could not be written.', null, WAIT);
    await page.click('#error-dismiss');
    assert.equal(await page.isVisible('#error'), false);

    await page.click('#pick');
    await lastCall(page, 'pickWindow');
    await page.locator('#sources .source.selected').waitFor();
    assert.match(await textOf(page, '#sources .source.selected'), /Calculator/);
    assert.equal(await page.getAttribute('[role=tab][data-kind=window]', 'aria-selected'), 'true');

    await page.evaluate(() => { window.__bridge.answers.pickWindow = { result: { cancelled: true } }; });
    await page.click('#pick');
    await lastCall(page, 'pickWindow', 2);
    await page.waitForFunction(() => !document.querySelector('#pick').disabled, null, WAIT);
    assert.match(await textOf(page, '#sources .source.selected'), /Calculator/, 'a cancelled pick changes nothing');
    await close(page);
  });

  test('the window list follows windows opening and closing without a refresh', T, async () => {
    const page = await openPage('/home');
    await page.getByRole('tab', { name: 'Window' }).click();
    const cards = page.locator('#sources .source');
    await cards.nth(1).waitFor();
    await cards.nth(1).click();
    const asked = (await callsOf(page, 'listCaptureSources')).length;
    const opened = { windowID: 4194330, title: 'Report — Browser', appName: 'Browser', thumbnail: JPEG };
    await page.evaluate((more) => {
      const bridge = window.__bridge;
      bridge.answers.listCaptureSources = { result: { ...bridge.answers.listCaptureSources.result, windows: more } };
      // A burst, as when an application opens a few windows: the list is asked for once.
      for (let i = 0; i < 3; i += 1) bridge.sourcesChanged();
    }, [...SOURCES.windows, opened]);
    await page.locator('#sources .source', { hasText: 'Report — Browser' }).waitFor();
    assert.equal((await callsOf(page, 'listCaptureSources')).length, asked + 1);
    assert.equal(await cards.nth(1).getAttribute('aria-pressed'), 'true', 'the choice stays');

    // While a recording runs, windows opening cost it no thumbnails; the list is made after.
    await page.evaluate(() => window.__bridge.pushState({ state: 'recording', startedAtMs: Date.now() }));
    const whileRecording = (await callsOf(page, 'listCaptureSources')).length;
    await page.evaluate(() => window.__bridge.sourcesChanged());
    await page.waitForTimeout(800);
    assert.equal((await callsOf(page, 'listCaptureSources')).length, whileRecording);
    await page.evaluate(() => window.__bridge.pushState({ state: 'idle', startedAtMs: null }));
    await lastCall(page, 'listCaptureSources', whileRecording + 1);

    await page.evaluate(() => {
      const bridge = window.__bridge;
      bridge.answers.listCaptureSources = { result: { ...bridge.answers.listCaptureSources.result, windows: [] } };
      bridge.sourcesChanged();
    });
    await page.locator('#sources .empty').waitFor();
    assert.match(await textOf(page, '#chosen'), /Choose a window/, 'a window that closed is no longer chosen');
    await close(page);
  });

  test('a window that went away cannot be chosen, and a start for one shows why it failed', T, async () => {
    const page = await openPage('/home');
    await page.getByRole('tab', { name: 'Window' }).click();
    const cards = page.locator('#sources .source');
    await cards.nth(1).click();
    assert.match(await textOf(page, '#chosen'), /Home/);

    await page.evaluate((windows) => { window.__bridge.answers.listCaptureSources.result.windows = windows; }, SOURCES.windows.slice(0, 1));
    await page.click('#refresh-sources');
    await page.waitForFunction(() => document.querySelectorAll('#sources .source').length === 1, null, WAIT);
    assert.equal(await page.locator('#sources .source.selected').count(), 0);
    assert.equal(await textOf(page, '#chosen'), 'Choose a window to record.');
    assert.equal(await page.isDisabled('#start'), true);

    // The last window closes between the listing and the start: the recorder says so.
    await cards.first().click();
    await page.click('#start');
    assert.equal((await lastCall(page, 'startRecording')).params.windowID, 4194310);
    await page.waitForFunction(() => document.querySelector('#status').textContent === 'Starting…', null, WAIT);
    const listings = (await callsOf(page, 'listCaptureSources')).length;
    await page.evaluate(() => {
      window.__bridge.answers.listCaptureSources.result.windows = [];
      window.__bridge.pushState({ state: 'idle', lastError: 'The window to record no longer exists.' });
    });
    await page.waitForFunction(() => document.querySelector('#error-text').textContent === 'The window to record no longer exists.', null, WAIT);
    await lastCall(page, 'listCaptureSources', listings + 1);
    await page.locator('#sources .empty').waitFor();
    assert.equal(await page.isDisabled('#start'), true);
    await close(page);
  });

  test('the screen card shows the whole name of the screen, however narrow the window', T, async () => {
    const page = await openPage('/home');
    for (const width of [1280, 700, 360]) {
      await page.setViewportSize({ width, height: 800 });
      const texts = page.locator('#sources .source :is(.source-title, .source-detail)');
      await texts.nth(1).waitFor();
      const shown = await texts.evaluateAll((all) => all.map((t) => ({
        text: t.innerText, cut: t.scrollWidth > t.clientWidth || t.scrollHeight > t.clientHeight,
      })));
      assert.deepEqual(shown, [{ text: 'Entire screen', cut: false }, { text: 'Display 1920 × 1080', cut: false }], `at ${width} px`);
    }
    await close(page);
  });

  test('where the system\'s dialog picks the window, offers that and says why applications are not offered', T, async () => {
    const note = 'On Wayland the desktop\'s own sharing dialog picks the window to record when the recording starts. '
      + 'Recording one application\'s windows is not available there: the dialog cannot ask for it.';
    const page = await openPage('/home');
    const appTab = page.getByRole('tab', { name: 'Application' });
    await appTab.click();
    await page.locator('#sources img.app-icon').waitFor();
    // The listing that comes next says the dialog picks: an application can no longer be chosen.
    await page.evaluate((doc) => {
      window.__bridge.answers.listCaptureSources = { result: doc };
      window.__bridge.sourcesChanged();
    }, { displays: SOURCES.displays, windows: [], apps: [], systemChooser: { windows: true, note } });
    await page.locator('#chooser-note').waitFor();
    assert.equal(await textOf(page, '#chooser-note'), note);
    assert.equal(await appTab.isDisabled(), true);
    assert.equal(await appTab.getAttribute('aria-describedby'), 'chooser-note', 'the reason is read with the tab');
    assert.equal(await page.getByRole('tab', { selected: true }).innerText(), 'Screen');
    assert.equal(await page.isVisible('#pick'), false, 'no picker on screen: the dialog picks');

    await page.getByRole('tab', { name: 'Window' }).click();
    assert.deepEqual(await page.locator('#sources .source-title').allInnerTexts(), ['Choose in the system\'s dialog']);
    assert.equal(await page.locator('#sources img').count(), 0, 'no window list');
    assert.equal(await textOf(page, '#chosen'), 'Records the window you choose in the system\'s dialog.');
    assert.deepEqual(await accessibilityViolations(page), [], 'the recorder panel as Wayland shows it');
    await page.click('#start');
    assert.deepEqual((await lastCall(page, 'startRecording')).params,
      { source: 'window', windowID: 0, systemAudio: true, countdownSeconds: 3 });
    await close(page);
  });

  test('never breaks on odd data from the bridge', T, async () => {
    const page = await openPage('/home', {
      listCaptureSources: {
        result: {
          displays: 'none', apps: [{}, { bundleID: 3 }, null],
          windows: [null, 5, { windowID: 'a' }, { windowID: -1 }, { windowID: 9, title: 7, thumbnail: 'javascript:alert(1)' }],
        },
      },
      listMicrophones: { result: 'nope' },
      listRecordings: { result: [null, 4, { folderPath: 5 }, { folderPath: '/videos/Quillory/Odd', modifiedAt: 'later', sizeBytes: -1, eventCount: 1.5 }] },
    });
    await page.evaluate(() => {
      for (const detail of [null, 'x', { state: 'exploding', lastError: 5, startedAtMs: 'now' }]) {
        window.dispatchEvent(new CustomEvent('quillory:state', { detail }));
      }
      for (const detail of [null, 'x', { id: '1', ok: true }, { id: 99999, ok: false }]) {
        window.dispatchEvent(new CustomEvent('quillory:reply', { detail }));
      }
    });
    await page.locator('#recordings li').first().waitFor();
    assert.equal(await page.locator('#recordings li').count(), 1);
    assert.match(await textOf(page, '#recordings li'), /Odd[\s\S]*Unknown date · no event data/);
    await page.getByRole('tab', { name: 'Window' }).click();
    assert.equal(await page.locator('#sources .source').count(), 1);
    assert.match(await textOf(page, '#sources .source'), /Untitled window/);
    assert.equal(await page.locator('#sources img').count(), 0, 'only image data is shown as an image');
    await page.locator('#sources .source').click();
    await page.click('#start');
    assert.equal((await lastCall(page, 'startRecording')).params.windowID, 9);
    await close(page);
  });
});

describe('recordings', () => {
  test('lists recordings with their marks, reveals them, deletes only after confirmation', T, async () => {
    const page = await openPage('/home', { listRecordings: { result: summaries } });
    const items = page.locator('#recordings li');
    await items.nth(3).waitFor();
    assert.equal(await items.count(), 4);
    const good = page.locator('#recordings li', { hasText: 'Saving a file' });
    assert.match(await good.innerText(), /0:03 · 5 events · 68 KB/);
    // The time on the 24-hour clock of the folder names, whatever the locale's own habit.
    const modified = new Date(summaries.find((s) => s.name === NAMES.good).modifiedAt);
    const clock = [modified.getHours(), modified.getMinutes()].map((n) => String(n).padStart(2, '0')).join(':');
    assert.ok((await good.innerText()).includes(clock), `${clock} in ${await good.innerText()}`);
    assert.doesNotMatch(await good.innerText(), /\b[AP]M\b/);
    const interrupted = page.locator(`#recordings li[data-name="${NAMES.interrupted}"]`);
    assert.match(await interrupted.innerText(), /Interrupted[\s\S]*Unplayable/);
    assert.doesNotMatch(await good.innerText(), /Interrupted|Unplayable/);

    await good.getByRole('button', { name: 'Show in Files' }).click();
    const goodFolder = summaries.find((s) => s.name === NAMES.good).folderPath;
    assert.deepEqual((await lastCall(page, 'revealRecording')).params, { path: goodFolder });

    await good.getByRole('button', { name: 'Delete' }).click();
    await page.locator('#confirm-delete').waitFor();
    assert.match(await textOf(page, '#confirm-heading'), /Saving a file/);
    await page.click('#confirm-cancel');
    await page.locator('#confirm-delete').waitFor({ state: 'hidden' });
    assert.deepEqual(await callsOf(page, 'deleteRecording'), [], 'cancel deletes nothing');

    await page.evaluate((folder) => {
      const bridge = window.__bridge;
      bridge.answers.deleteRecording = { result: true };
      bridge.answers.listRecordings = { result: bridge.answers.listRecordings.result.filter((s) => s.folderPath !== folder) };
    }, goodFolder);
    await good.getByRole('button', { name: 'Delete' }).click();
    await page.click('#confirm-ok');
    assert.deepEqual((await lastCall(page, 'deleteRecording')).params, { folderPath: goodFolder });
    await page.waitForFunction(() => document.querySelectorAll('#recordings li').length === 3, null, WAIT);

    await page.evaluate(() => { window.__bridge.answers.deleteRecording = { error: 'That recording is still in progress.' }; });
    const listed = (await callsOf(page, 'listRecordings')).length;
    await items.first().getByRole('button', { name: 'Delete' }).click();
    await page.click('#confirm-ok');
    const refused = () => document.querySelector('#recordings-error').textContent === 'That recording is still in progress.';
    await page.waitForFunction(refused, null, WAIT);
    await lastCall(page, 'listRecordings', listed + 1);
    await page.waitForTimeout(500); // the fresh listing must not wipe the refusal
    assert.ok(await page.evaluate(refused), 'the refusal stays on screen');
    assert.equal(await items.count(), 3);
    await close(page);
  });

  test('without the bridge, says recording needs Quillory and lists recordings from the server', T, async () => {
    const page = await openPage('/home', null);
    await page.locator('#recordings li').nth(3).waitFor();
    assert.match(await textOf(page, '#no-bridge'), /Recording needs Quillory/);
    assert.equal(await page.isVisible('#recorder'), false);
    assert.equal(await page.locator('#recordings button').count(), 0, 'no reveal or delete without the recorder');
    assert.match(await textOf(page, `#recordings li[data-name="${NAMES.interrupted}"]`), /Interrupted/);
    await page.locator('#recordings a', { hasText: 'Saving a file' }).click();
    await page.waitForURL(/\/recording\?name=/);
    await page.locator('#events li').first().waitFor();
    await close(page);
  });
});

describe('changes made elsewhere', () => {
  test('a recording made elsewhere shows up without a reload, and one removed goes', T, async () => {
    const name = 'Recording made elsewhere';
    const viewer = await openPage('/home', null);
    const recorder = await openPage('/home', { listRecordings: { result: summaries } });
    for (const page of [viewer, recorder]) {
      await page.locator('#recordings li').nth(3).waitFor();
      await page.following;
    }
    const asked = (await callsOf(recorder, 'listRecordings')).length;
    const listed = viewer.locator(`#recordings li[data-name="${name}"]`);
    try {
      await addRecordingFinishedInPlace(fixtures.root, name);
      await listed.waitFor();
      await lastCall(recorder, 'listRecordings', asked + 1);
    } finally {
      await fs.rm(path.join(fixtures.root, name), { recursive: true, force: true });
    }
    await listed.waitFor({ state: 'detached' });
    await close(viewer);
    await close(recorder);
  });

  test('an export is shown in Files by its recording and name, and one made meanwhile is listed', T, async () => {
    const name = 'Recording with exports';
    const folder = path.join(fixtures.root, name);
    const exports = path.join(folder, 'Exports');
    try {
      await addRecordingFinishedInPlace(fixtures.root, name);
      await fs.mkdir(path.join(exports, 'Tour guide'), { recursive: true });
      await fs.writeFile(path.join(exports, 'Tour guide', 'guide.md'), '# Tour\n');
      await fs.writeFile(path.join(exports, 'Tour.mp4'), 'not played here');
      const page = await openPage(`/recording?name=${encodeURIComponent(name)}`, { revealExport: { result: true } });
      await page.following;
      await page.waitForFunction(() => document.querySelector('#exports-count').textContent === '1 video · 1 guide', null, WAIT);
      await page.getByRole('button', { name: 'Show Tour guide in Files' }).click();
      assert.deepEqual((await lastCall(page, 'revealExport')).params, { name, file: 'Tour guide' });

      await page.evaluate(() => { window.__bridge.answers.revealExport = { error: 'This recording has no such export.' }; });
      await page.getByRole('button', { name: 'Show Tour.mp4 in Files' }).click();
      await page.waitForFunction(() => document.querySelector('#exports-error').textContent === 'This recording has no such export.', null, WAIT);

      await fs.writeFile(path.join(exports, 'Tour 2.mp4'), 'exported from the command line');
      await page.locator('#exports li', { hasText: 'Tour 2.mp4' }).waitFor();
      assert.equal(await textOf(page, '#exports-count'), '2 videos · 1 guide');
      await close(page);
    } finally {
      await fs.rm(folder, { recursive: true, force: true });
    }
  });
});

describe('recording page', () => {
  test('plays the movie with range requests, shows events as markers that seek, saves the title', T, async () => {
    const ranged = [];
    const saves = [];
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    page.on('response', (r) => { if (r.url().endsWith('/movie')) ranged.push(r.status()); });
    page.on('request', (r) => { if (r.method() === 'PUT') saves.push(r.postDataJSON()); });
    await page.goto(`${server.origin}/recording?name=${encodeURIComponent(NAMES.good)}`);
    await page.waitForFunction(() => document.querySelector('video').readyState >= 2, null, WAIT);
    const duration = await page.evaluate(() => document.querySelector('video').duration);
    assert.ok(Math.abs(duration - 3) < 0.5, `movie lasts about 3 s, not ${duration}`);
    assert.ok(ranged.includes(206), `the movie came in ranges (${ranged})`);

    assert.equal(await page.locator('#markers .marker').count(), 5);
    const words = await page.locator('#events .event-text').allInnerTexts();
    assert.deepEqual(words, ['Switched to Text Editor', 'Clicked button "Save" in Text Editor', 'Scrolled in Text Editor',
      'Switched to Files', 'Double-clicked on the screen in Files']);
    const left = await page.locator('#markers .marker').nth(3).evaluate((m) => m.style.left);
    assert.equal(left, `${((2300 / 3000) * 100).toFixed(3)}%`);

    await page.locator('#markers .marker').nth(3).click();
    await page.waitForFunction(() => Math.abs(document.querySelector('video').currentTime - 2.3) < 0.05, null, WAIT);
    await page.waitForFunction(() => document.querySelector('#events li[data-index="3"]').classList.contains('current'), null, WAIT);
    await page.locator('#events .event').nth(1).click();
    await page.waitForFunction(() => Math.abs(document.querySelector('video').currentTime - 0.9) < 0.05, null, WAIT);
    await page.evaluate(() => document.querySelector('video').play());
    await page.waitForFunction(() => document.querySelector('video').currentTime > 1.2, null, WAIT);

    assert.equal(await page.inputValue('#title'), 'Saving a file');
    await page.fill('#title', 'Quarterly report');
    await page.press('#title', 'Enter');
    await page.waitForFunction(() => document.querySelector('#title-status').textContent === 'Saved', null, WAIT);
    await page.locator('#title').blur();
    const projectFile = path.join(fixtures.root, NAMES.good, 'project.json');
    const project = JSON.parse(await fs.readFile(projectFile, 'utf8'));
    assert.equal(project.title, 'Quarterly report');
    assert.deepEqual(saves, [{ title: 'Quarterly report' }], 'one Enter saves once; leaving the field saves nothing more');

    // A project file that a save would damage is left alone, and the page says why.
    const original = await fs.readFile(projectFile, 'utf8');
    await fs.writeFile(projectFile, '{"title": "Quarterly rep');
    await page.fill('#title', 'Annual report');
    await page.click('#save-title');
    await page.waitForFunction(() => /not a valid JSON object/.test(document.querySelector('#title-status').textContent), null, WAIT);
    assert.equal(await fs.readFile(projectFile, 'utf8'), '{"title": "Quarterly rep');
    await fs.writeFile(projectFile, original);
    await page.click('#save-title');
    await page.waitForFunction(() => document.querySelector('#title-status').textContent === 'Saved', null, WAIT);
    assert.equal(JSON.parse(await fs.readFile(projectFile, 'utf8')).title, 'Annual report', 'saving again after the repair works');
    await close(page);
  });

  test('plays a movie finished in place to its end', T, async () => {
    const root = path.join(fixtures.base, 'in place');
    const name = 'Recording 2026-03-15 at 11.00.00';
    await addRecordingFinishedInPlace(root, name, { seconds: 2 });
    const own = await startServer({ root });
    try {
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(e.message));
      await page.goto(`${own.origin}/recording?name=${encodeURIComponent(name)}`);
      await page.waitForFunction(() => document.querySelector('video').readyState >= 1, null, WAIT);
      await page.evaluate(() => { const v = document.querySelector('video'); v.muted = true; return v.play(); });
      await page.waitForFunction(() => document.querySelector('video').ended || document.querySelector('video').error, null, WAIT);
      const state = await page.evaluate(() => {
        const v = document.querySelector('video');
        return { ended: v.ended, error: v.error?.message ?? null, warning: document.querySelector('#movie-warning').hidden };
      });
      assert.deepEqual(state, { ended: true, error: null, warning: true });
      await close(page);
    } finally {
      await own.stop();
    }
  });

  test('a recording without readable events, or one that is gone, says so', T, async () => {
    const odd = await openPage(`/recording?name=${encodeURIComponent(NAMES.odd)}`, null);
    await odd.locator('#events-empty').waitFor();
    assert.match(await textOf(odd, '#events-empty'), /no readable event data/);
    assert.equal(await odd.locator('#markers .marker').count(), 0);
    await close(odd);
    const gone = await openPage('/recording?name=Nothing%20here', null);
    await gone.locator('#load-error').waitFor();
    assert.match(await textOf(gone, '#load-error'), /does not exist/);
    await close(gone);
  });
});

describe('applications to restart', () => {
  // Clicks whose application kept its controls from the recorder carry that application.
  const marked = (id, t, app, title) => ({
    id, t, type: 'click', button: 'left', clickCount: 1, point: { x: 10, y: 10 },
    element: { role: 'AXWindow', title }, inaccessibleApp: app,
  });
  const CHROMIUM = { bundleId: 'chromium', name: 'Chromium', pid: 40 };
  const XEYES = { bundleId: 'XEyes', name: 'XEyes', pid: 41 };
  const known = (id, t) => ({
    id, t, type: 'click', button: 'left', clickCount: 1, point: { x: 20, y: 20 },
    element: { role: 'AXButton', title: 'Save' },
  });
  const RECORDINGS = {
    'Recording with apps to restart': [
      marked('evt-0001', 100, CHROMIUM, 'New Tab - Chromium'), known('evt-0002', 200),
      marked('evt-0003', 300, XEYES, 'xeyes'), marked('evt-0004', 400, CHROMIUM, 'Docs - Chromium'),
    ],
    'Recording with Chromium again': [marked('evt-0001', 100, CHROMIUM, 'New Tab - Chromium'), known('evt-0002', 200)],
    'Recording of known apps only': [known('evt-0001', 100)],
  };
  const route = (name) => `/recording?name=${encodeURIComponent(name)}`;
  const notices = async (page) => {
    await page.locator('#recording').waitFor();
    return page.locator('#restart-notices li span').allInnerTexts();
  };

  before(async () => {
    for (const [name, events] of Object.entries(RECORDINGS)) {
      const folder = path.join(fixtures.root, name);
      await fs.mkdir(folder);
      await fs.copyFile(path.join(fixtures.root, NAMES.good, 'recording.mov'), path.join(folder, 'recording.mov'));
      await fs.writeFile(path.join(folder, 'recording.sidecar.json'), JSON.stringify(sidecarFor(3000, events)));
    }
  });
  after(async () => {
    for (const name of Object.keys(RECORDINGS)) await fs.rm(path.join(fixtures.root, name), { recursive: true, force: true });
  });

  test('each is named once per recording until the user closes its notice, never known ones', T, async () => {
    const first = await openPage(route('Recording with apps to restart'), null);  // starts with empty storage
    assert.deepEqual(await notices(first), [
      'Restart Chromium to record the names of what you click in it.',
      'Restart XEyes to record the names of what you click in it.',
    ]);
    await first.locator('#restart-notices li', { hasText: 'Chromium' }).getByRole('button', { name: 'Got it' }).click();
    assert.deepEqual(await notices(first), ['Restart XEyes to record the names of what you click in it.']);
    await close(first);

    // The same storage: a closed notice stays closed in every recording.
    const later = await context.newPage();
    later.errors = [];
    later.on('pageerror', (e) => later.errors.push(e.message));
    await later.goto(`${server.origin}${route('Recording with Chromium again')}`);
    assert.deepEqual(await notices(later), []);
    assert.equal(await later.isVisible('#restart-notices'), false);
    await later.goto(`${server.origin}${route('Recording with apps to restart')}`);
    assert.deepEqual(await notices(later), ['Restart XEyes to record the names of what you click in it.']);
    await later.goto(`${server.origin}${route('Recording of known apps only')}`);
    assert.deepEqual(await notices(later), []);
    await close(later);
  });
});

describe('editing', () => {
  test('trims by dragging and with O, exports with a progress bar to the end, edits and exports the guide', T, async () => {
    const folder = path.join(fixtures.root, NAMES.good);
    const projectFile = path.join(folder, 'project.json');
    const page = await openPage(`/recording?name=${encodeURIComponent(NAMES.good)}`, null);
    await page.locator('#trim-in').waitFor();
    const track = await page.locator('#timeline-track').boundingBox();
    const dragTo = async (handle, fraction) => {
      const box = await page.locator(handle).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(track.x + track.width * (fraction / 2), box.y + box.height / 2, { steps: 4 });
      await page.mouse.move(track.x + track.width * fraction, box.y + box.height / 2, { steps: 4 });
      await page.mouse.up();
    };
    const savedTrim = async (check) => {
      for (;;) {
        const { trim } = JSON.parse(await fs.readFile(projectFile, 'utf8'));
        if (trim && check(trim)) return trim;
        await page.waitForTimeout(100);
      }
    };
    await dragTo('#trim-in', 1 / 3);
    await dragTo('#trim-out', 5 / 6);
    const dragged = await savedTrim((t) => t.toMs < 3000);
    assert.ok(Math.abs(dragged.fromMs - 1000) < 150 && Math.abs(dragged.toMs - 2500) < 150, JSON.stringify(dragged));
    await page.evaluate(() => { document.querySelector('video').currentTime = 2; });
    await page.waitForFunction(() => Math.abs(document.querySelector('video').currentTime - 2) < 0.01, null, WAIT);
    await page.locator('#meta').click();
    await page.keyboard.press('o');
    const trim = await savedTrim((t) => t.toMs === 2000);
    assert.equal(await textOf(page, '#trim-text'), `Keeping ${formatTimestamp(trim.fromMs)} to 0:02.0 (${((2000 - trim.fromMs) / 1000).toFixed(1)} s).`);

    assert.equal(await page.isDisabled('#export-microphone'), true, 'this recording has no microphone track');
    assert.equal(await page.isChecked('#export-zoom'), false, 'zoom is off unless asked');
    await page.evaluate(() => {
      window.progressSeen = false;
      new MutationObserver(() => {
        if (!document.querySelector('#export-progress').hidden) window.progressSeen = true;
      }).observe(document.querySelector('#export-progress'), { attributes: true });
    });
    await page.click('#export-video');
    await page.waitForFunction(() => /^Exported .+\.mp4$/.test(document.querySelector('#export-status').textContent), null, WAIT);
    assert.equal(await page.evaluate(() => window.progressSeen), true, 'a progress bar showed while it ran');
    assert.equal(await page.evaluate(() => document.querySelector('#export-progress').value), 1, 'and reached the end');
    const exported = (await textOf(page, '#export-status')).replace(/^Exported /, '');
    await page.locator('#exports li', { hasText: exported }).waitFor();
    const info = await probe(path.join(folder, 'Exports', exported));
    assert.ok(Math.abs(Number(info.format.duration) - (trim.toMs - trim.fromMs) / 1000) < 0.15, `${info.format.duration} s`);

    const item = (id) => page.locator(`#guide li[data-id="${id}"]`);
    await item('evt-0005').waitFor();
    assert.equal(await page.isHidden('#guide-notice'), true, 'a guide that shows every click says nothing about it');
    assert.deepEqual(await page.locator('#guide textarea').evaluateAll((all) => all.map((t) => t.value)), [
      'Switch to Text Editor', 'Click the "Save" button in Text Editor', 'Scroll down 3 notches in Text Editor', 'Switch to Files',
      'Double-click the marked spot in Files',
    ]);
    await page.waitForFunction(() => [...document.querySelectorAll('#guide img')].every((i) => i.complete && i.naturalWidth > 0), null, WAIT);
    await item('evt-0002').locator('textarea').fill('Press "Save" to keep the file');
    await item('evt-0003').getByRole('button', { name: /^Remove/ }).click();
    await item('evt-0005').getByRole('button', { name: /up$/ }).click();
    await page.click('#guide-export');
    await page.waitForFunction(() => /^Exported .+ guide\.html and .+ guide\/guide\.md$/.test(document.querySelector('#guide-status').textContent), null, WAIT);
    const script = JSON.parse(await fs.readFile(path.join(folder, 'script.json'), 'utf8'));
    assert.deepEqual(script.steps.map((s) => s.id), ['evt-0001', 'evt-0002', 'evt-0005', 'evt-0004']);
    assert.equal(script.steps[1].text, 'Press "Save" to keep the file');
    const html = (await fs.readdir(path.join(folder, 'Exports'))).find((n) => n.endsWith(' guide.html'));
    // The guide saved keeps every step; the exported one only those inside the trim.
    const exportedGuide = await fs.readFile(path.join(folder, 'Exports', html), 'utf8');
    for (const step of script.steps) {
      const inside = step.t >= trim.fromMs && step.t <= trim.toMs;
      assert.equal(exportedGuide.includes(step.text.replaceAll('"', '&quot;')), inside, `${step.text} at ${step.t} ms`);
    }

    // What was exported plays and opens here, from the list of exports.
    await page.waitForFunction(() => document.querySelector('#exports-count').textContent === '1 video · 1 guide', null, WAIT);
    assert.equal(await page.locator('#exports button').count(), 0, 'no "Show in Files" without the recorder');
    await page.getByRole('link', { name: `Play ${exported}` }).click();
    await page.waitForFunction(() => {
      const v = document.querySelector('#viewer-video');
      return !v.error && v.currentTime > 0.3;
    }, null, WAIT);
    await page.click('#viewer-close');
    assert.equal(await page.evaluate(() => document.querySelector('#viewer-video').paused), true, 'closing stops it');
    await page.getByRole('link', { name: `Open ${html}` }).click();
    const guide = page.frameLocator('#viewer-guide');
    await guide.locator('h1').waitFor();
    assert.equal(await guide.locator('h1').innerText(), await textOf(page, '#recording-heading'));
    await page.click('#viewer-close');
    await close(page);

    const home = await openPage('/home', null);
    const listed = home.locator(`#recordings li[data-name="${NAMES.good}"]`);
    await listed.locator('.badge-guide').waitFor();
    assert.match(await listed.innerText(), /1 video · 1 guide[\s\S]*Guide/);
    await close(home);
  });

  test('a guide made from a recording of more clicks than a guide takes says which it shows', T, async () => {
    const name = 'Recording with many clicks';
    const folder = path.join(fixtures.root, name);
    await fs.mkdir(folder);
    try {
      await fs.copyFile(path.join(fixtures.root, NAMES.good, 'recording.mov'), path.join(folder, 'recording.mov'));
      const clicks = Array.from({ length: 501 }, (_, i) => ({
        id: `c${i}`, t: 1000, type: 'click', button: 'left', clickCount: 1, point: { x: 10, y: 10 },
      }));
      await fs.writeFile(path.join(folder, 'recording.sidecar.json'), JSON.stringify(sidecarFor(3000, clicks)));
      const page = await openPage(`/recording?name=${encodeURIComponent(name)}`, null);
      await page.locator('#guide-notice').waitFor();
      assert.equal(await textOf(page, '#guide-notice'), 'The guide shows the first 500 of 501 clicks.');
      assert.equal(await page.locator('#guide li.step').count(), 500);
      await close(page);
    } finally {
      await fs.rm(folder, { recursive: true, force: true });
    }
  });
});

describe('accessibility', () => {
  test('axe-core finds nothing wrong on the home page or on a recording page with its guide', T, async () => {
    const home = await openPage('/home', { listRecordings: { result: summaries } });
    await home.getByRole('tab', { name: 'Window' }).click();
    await home.locator('#sources .source').nth(1).waitFor();
    await home.locator('#recordings li').nth(3).waitFor();
    assert.deepEqual(await accessibilityViolations(home), [], 'the home page with the recorder and the recordings');
    await close(home);

    const recording = await openPage(`/recording?name=${encodeURIComponent(NAMES.good)}`, null);
    await recording.locator('#events li').first().waitFor();
    await recording.locator('#guide li.step').first().waitFor();
    await recording.waitForFunction(() => document.querySelector('#trim-in').style.left !== '', null, WAIT);
    assert.deepEqual(await accessibilityViolations(recording), [], 'the recording page');
    await close(recording);
  });
});

describe('other sites', () => {
  test('a page of another site can neither show our pictures and movies nor tell which recordings exist', T, async () => {
    const good = `${server.origin}/api/recordings/${encodeURIComponent(NAMES.good)}`;
    // Marked, so that requests of the tests running beside this one are not counted.
    const html = `<!doctype html><img src="${good}/frame?t=1000&site=foreign">`
      + `<img src="${server.origin}/api/recordings/Nothing/frame?t=1000&site=foreign">`
      + `<video src="${good}/movie?site=foreign"></video>`;
    const foreign = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(html);
    });
    await new Promise((resolve) => { foreign.listen(0, '127.0.0.1', resolve); });
    const logged = server.output().length;
    const page = await context.newPage();
    try {
      // localhost and 127.0.0.1 are different sites to the browser.
      await page.goto(`http://localhost:${foreign.address().port}/`);
      await page.waitForFunction(() => [...document.images].every((i) => i.complete) && document.querySelector('video').error, null, WAIT);
      assert.deepEqual(await page.evaluate(() => [...document.images].map((i) => i.naturalWidth)), [0, 0], 'both pictures fail alike');
      const answered = server.output().slice(logged).split('\n')
        .map((l) => /^\S+ [A-Z]+ \/api\/\S*site=foreign (\d{3}) \d+ms$/.exec(l)?.[1])
        .filter(Boolean);
      assert.ok(answered.length >= 3, `every request reached the server: ${answered}`);
      assert.ok(answered.every((status) => status === '403'), `each was refused: ${answered}`);
    } finally {
      await page.close();
      foreign.closeAllConnections();
      await new Promise((resolve) => { foreign.close(resolve); });
    }
  });
});
