// The step-by-step guide: steps and sentences from a sidecar, the pictures ffmpeg makes
// for them, script.json through the server, and the exported HTML in Chromium.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { cleanScript, clickSentence, generatedGuide, guideFromSidecar } from '../lib/guide.js';
import { movieSpace, toMoviePoint } from '../lib/placement.js';
import { cropAround, framePicture } from '../lib/frames.js';
import { exportGuide } from '../lib/guide-export.js';
import { decodeSidecar } from '../lib/sidecar.js';
import { accessibilityViolations } from './axe.js';
import { APP_DIR, sidecarFor, startServer } from './fixtures.js';
import { request } from './http.js';
import { BLUE, imagePixels, isRingRed, makeRecorderMovie } from './movies.js';

const run = promisify(execFile);
const T = { timeout: 300_000 };
let base;
let root;
let folder;
let env;
let wideMovie; // 1280 x 720, grey until 1 s, then blue

const DISPLAY = { bounds: { x: 0, y: 0, width: 160, height: 120 }, displayId: 1, isPrimary: true, scaleFactor: 2 };
const app = (name) => ({ bundleId: `org.example.${name.replace(/ /g, '')}`, name, pid: 7 });
const click = (id, t, point, element, extra = {}) => ({
  id, t, type: 'click', button: 'left', clickCount: 1, point, ...(element ? { element } : {}), ...extra,
});
const EVENTS = [
  { id: 'e1', t: 100, type: 'appSwitch', to: app('Text Editor') },
  click('e2', 500, { x: 20, y: 15 }, { role: 'AXButton', title: 'Save', frame: { x: 10, y: 10, width: 30, height: 10 } }),
  click('e3', 1000, { x: 60, y: 62 }, { role: 'AXCheckBox', title: 'Remember me', frame: { x: 55, y: 55, width: 40, height: 14 } }),
  { id: 'e4', t: 1200, type: 'scroll', point: { x: 80, y: 80 }, deltaX: 0, deltaY: -3, phase: 'began' },
  { id: 'e5', t: 1300, type: 'scroll', point: { x: 80, y: 80 }, deltaX: 0, deltaY: -2, phase: 'changed' },
  { id: 'e6', t: 1500, type: 'appSwitch', from: app('Text Editor'), to: app('Files') },
  click('e7', 1800, { x: 12, y: 3 }, { role: 'AXMenuBarItem', title: 'File', frame: { x: 5, y: 0, width: 24, height: 8 } }),
  click('e8', 2100, { x: 100, y: 90 }, null, { clickCount: 2 }),
  { id: 'e9', t: 2300, type: 'keyPress', keys: 'Ctrl+S', isTextEntry: false, redacted: false },
];

before(async () => {
  base = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-guide-'));
  root = path.join(base, 'Quillory');
  folder = path.join(root, 'Guided');
  env = { ...process.env, XDG_CACHE_HOME: path.join(base, 'cache') };
  await fs.mkdir(folder, { recursive: true });
  // Grey until 1 s, then blue: the check box is clicked at the very moment it turns.
  await makeRecorderMovie(path.join(folder, 'recording.mov'), { seconds: 3, blueFrom: 1 });
  wideMovie = path.join(base, 'wide.mov');
  await makeRecorderMovie(wideMovie, { seconds: 2, width: 1280, height: 720, blueFrom: 1 });
  await fs.writeFile(path.join(folder, 'recording.sidecar.json'), JSON.stringify({ ...sidecarFor(3000, EVENTS), displays: [DISPLAY] }));
}, T);

after(() => fs.rm(base, { recursive: true, force: true }));

test('one step per click with its sentence; scrolls and switches become words between steps', () => {
  const { steps } = guideFromSidecar({ ...sidecarFor(3000, EVENTS), displays: [DISPLAY] });
  assert.deepEqual(steps.map((s) => [s.kind, s.text]), [
    ['note', 'Switch to Text Editor'],
    ['step', 'Click the "Save" button in Text Editor'],
    ['step', 'Check "Remember me" in Text Editor'],
    ['note', 'Scroll down 5 notches in Text Editor'],
    ['note', 'Switch to Files'],
    ['step', 'Open the "File" menu in Files'],
    ['step', 'Double-click the marked spot in Files'],
  ]);
  const save = steps[1];
  assert.deepEqual([save.id, save.t, save.point, save.box], ['e2', 500, { x: 40, y: 30 }, { x: 20, y: 20, width: 60, height: 20 }],
    'points and frames in movie pixels: times the display scale');
  assert.equal(steps[6].box, null, 'a click without an element has no box');
  assert.equal(clickSentence({ button: 'left', clickCount: 1, element: { role: 'AXWindow', title: 'Notes' } }, 'Files'),
    'Click the "Notes" window in Files');
});

test('scrolls become one note per way turned, each with its amount in notches', () => {
  // Wheel notches as the sidecar counts them: up and left are positive.
  const wheel = (dy, n = 1, dx = 0) => Array.from({ length: n }, () => ({ deltaX: dx, deltaY: dy }));
  const cases = [
    ['8 down, then 4 up', [...wheel(-1, 8), ...wheel(1, 4)], ['Scroll down 8 notches in Files', 'Scroll up 4 notches in Files']],
    ['down, up, down again', [...wheel(-1, 2), ...wheel(1), ...wheel(-1, 3)],
      ['Scroll down 2 notches in Files', 'Scroll up 1 notch in Files', 'Scroll down 3 notches in Files']],
    ['sideways, as the larger amount says', [...wheel(0, 2, 1), ...wheel(0.2, 3, -1)],
      ['Scroll left 2 notches in Files', 'Scroll right 3 notches in Files']],
    ['smooth scrolling adds up its parts', wheel(-0.4, 5), ['Scroll down 2 notches in Files']],
    ['less than a notch names no amount', wheel(-0.3), ['Scroll down in Files']],
    ['a scroll that moves nothing is no note', [...wheel(0), { deltaY: null }], []],
  ];
  for (const [what, deltas, expected] of cases) {
    const events = [
      { id: 'sw', t: 10, type: 'appSwitch', to: app('Files') },
      ...deltas.map((d, i) => ({ id: `s${i}`, t: 100 + i, type: 'scroll', point: { x: 5, y: 5 }, phase: 'began', ...d })),
    ];
    const { steps } = guideFromSidecar({ ...sidecarFor(3000, events), displays: [DISPLAY] });
    assert.deepEqual(steps.slice(1).map((s) => s.text), expected, what);
    assert.deepEqual(cleanScript({ steps }).steps, steps, `${what}: savable, each note with an id of its own`);
  }
});

test('a guide made from a trimmed recording keeps only what lies inside the trim', () => {
  const sidecar = { ...sidecarFor(3000, EVENTS), displays: [DISPLAY] };
  const cases = [
    [{ fromMs: 600, toMs: 1900 }, [
      ['step', 'Check "Remember me" in Text Editor'],
      ['note', 'Scroll down 5 notches in Text Editor'],
      ['note', 'Switch to Files'],
      ['step', 'Open the "File" menu in Files'],
    ]],
    // The switch before the in point is no note, but names the application of the click.
    [{ fromMs: 1600, toMs: 3000 }, [['step', 'Open the "File" menu in Files'], ['step', 'Double-click the marked spot in Files']]],
    [{ fromMs: 2200, toMs: 3000 }, []],
  ];
  for (const [trim, expected] of cases) {
    const { script, notice } = generatedGuide(sidecar, trim);
    assert.deepEqual(script.steps.map((s) => [s.kind, s.text]), expected, JSON.stringify(trim));
    assert.equal(notice, null);
  }
  const clicks = Array.from({ length: 600 }, (_, i) => click(`c${i}`, i * 10, { x: 5, y: 5 }));
  const trimmed = generatedGuide({ ...sidecarFor(6000, clicks), displays: [DISPLAY] }, { fromMs: 1000, toMs: 6000 });
  assert.deepEqual([trimmed.script.steps.length, trimmed.script.steps[0].id, trimmed.notice], [500, 'c100', null],
    'the 500 clicks inside the trim, none said to be left out');
});

test('a click names the application of the window it landed in, also before its switch comes', () => {
  const inFiles = { app: app('Files'), bounds: { x: 0, y: 0, width: 100, height: 80 }, windowId: 9 };
  const { steps } = guideFromSidecar({ ...sidecarFor(3000, [
    { id: 'a', t: 100, type: 'appSwitch', to: app('Settings') },
    click('b', 500, { x: 20, y: 15 }, { role: 'AXButton', title: 'Desktop' }, { window: inFiles }),
    { id: 'c', t: 530, type: 'appSwitch', from: app('Settings'), to: app('Files') },
    { id: 'd', t: 900, type: 'scroll', point: { x: 5, y: 5 }, deltaX: 0, deltaY: -1, phase: 'began' },
    click('e', 1200, { x: 20, y: 15 }, { role: 'AXButton', title: 'Home' }),
  ]), displays: [DISPLAY] });
  assert.deepEqual(steps.map((s) => s.text), [
    'Switch to Settings',
    'Click the "Desktop" button in Files',
    'Scroll down 1 notch in Files',
    'Click the "Home" button in Files',
  ]);
});

test('a sentence says what a person does to the control: a toggle button is clicked, a check box checked, a tab opened', () => {
  const tabGroup = [{ role: 'AXWindow', title: 'Preferences' }, { role: 'AXTabGroup' }];
  const cases = [
    ['a toggle button', {}, { role: 'AXCheckBox', subrole: 'AXToggle', title: 'Settings' }, 'Click the "Settings" button in Notes'],
    ['a right-clicked toggle button', { button: 'right' }, { role: 'AXCheckBox', subrole: 'AXToggle', title: 'Settings' },
      'Right-click the "Settings" button in Notes'],
    ['a toggle button that opens a menu', {}, { role: 'AXPopUpButton', subrole: 'AXToggle', title: 'Applications' },
      'Open the "Applications" menu in Notes'],
    ['a check box', {}, { role: 'AXCheckBox', title: 'Show line numbers' }, 'Check "Show line numbers" in Notes'],
    ['a radio button', {}, { role: 'AXRadioButton', title: 'Large' }, 'Select "Large" in Notes'],
    ['a radio button among others', {}, { role: 'AXRadioButton', title: 'Large', path: [{ role: 'AXWindow' }, { role: 'AXRadioGroup' }] },
      'Select "Large" in Notes'],
    ['a tab', {}, { role: 'AXRadioButton', subrole: 'AXTabButton', title: 'Editor' }, 'Open the "Editor" tab in Notes'],
    ['a tab recorded before tabs had a subrole', {}, { role: 'AXRadioButton', title: 'Editor', path: tabGroup },
      'Open the "Editor" tab in Notes'],
    ['a double-clicked tab', { clickCount: 2 }, { role: 'AXRadioButton', subrole: 'AXTabButton', title: 'Editor' },
      'Double-click the "Editor" tab in Notes'],
    ['a menu-bar item', {}, { role: 'AXMenuBarItem', title: 'File' }, 'Open the "File" menu in Notes'],
    ['a menu item', {}, { role: 'AXMenuItem', title: 'Open Recent' }, 'Choose "Open Recent" in Notes'],
    ['a button', {}, { role: 'AXButton', title: 'Apply' }, 'Click the "Apply" button in Notes'],
  ];
  for (const [what, press, element, expected] of cases) {
    assert.equal(clickSentence({ button: 'left', clickCount: 1, ...press, element }, 'Notes'), expected, what);
  }
});

test('every step names its application, the same way throughout the guide', () => {
  const browser = { bundleId: 'chromium', name: 'Chromium Web Browser', pid: 40 };
  const unknown = { bundleId: 'unknown', name: 'Unknown', pid: 0 };
  const inWindow = (app) => ({ window: { app, bounds: { x: 0, y: 0, width: 100, height: 80 }, windowId: 3 } });
  const { steps } = guideFromSidecar({ ...sidecarFor(3000, [
    { id: 'a', t: 100, type: 'appSwitch', to: browser },
    click('b', 200, { x: 5, y: 5 }, { role: 'AXCheckBox', title: 'Remember me' }, inWindow(browser)),
    click('c', 300, { x: 5, y: 5 }, { role: 'AXRadioButton', subrole: 'AXTabButton', title: 'Report' }, inWindow(browser)),
    click('d', 400, { x: 5, y: 5 }, { role: 'AXMenuItem', title: 'Print' }),
    click('e', 500, { x: 5, y: 5 }, { role: 'AXButton', title: 'Send' }, inWindow(unknown)),
    { id: 'f', t: 600, type: 'appSwitch', to: unknown },
    click('g', 700, { x: 5, y: 5 }, { role: 'AXPopUpButton', title: 'Country' }),
    click('h', 800, { x: 150, y: 110 }, null),
    click('i', 900, { x: 5, y: 5 }, { role: 'AXButton', title: 'Print' }),
  ]), displays: [DISPLAY] });
  assert.deepEqual(steps.map((s) => s.text), [
    'Switch to Chromium Web Browser',
    'Check "Remember me" in Chromium Web Browser',
    'Open the "Report" tab in Chromium Web Browser',
    'Choose "Print" in Chromium Web Browser',
    // What the recorder could not identify is no application to name.
    'Click the "Send" button in Chromium Web Browser',
    'Open the "Country" menu in Chromium Web Browser',
    // Where the recorder tells the window under each press, a click under which it found
    // neither a window nor an element landed on the bare desktop.
    'Click the marked spot',
    'Click the "Print" button in Chromium Web Browser',
  ]);
});

// Recorded by the recorder itself in the virtual session: the GTK 3 test application's
// Preferences dialog (its desktop entry names it "Notes"), its "Editor" tab, the check
// box and the toggle button on that tab, its Apply button, then the bare desktop beside it.
test('a recording of a real GTK 3 dialog: its tab opened, its check box checked, its toggle button clicked', async () => {
  const text = await fs.readFile(new URL('./fixtures/gtk3-preferences.sidecar.json', import.meta.url), 'utf8');
  const { document, error } = decodeSidecar(text);
  assert.equal(error, undefined);
  const { script } = generatedGuide(document);
  assert.deepEqual(script.steps.map((s) => s.text), [
    'Switch to Notes',
    'Open the "Editor" tab in Notes',
    'Check "Show line numbers" in Notes',
    'Click the "Word Wrap" button in Notes',
    'Click the "Apply" button in Notes',
    'Click the marked spot',
  ]);
  const dialog = { x: 641, y: 320, width: 420, height: 260 };
  assert.deepEqual(script.steps.filter((s) => s.kind === 'step').map((s) => s.window), [dialog, dialog, dialog, dialog, null],
    'each step knows the window clicked in; the desktop is none');
  // Each picture holds its element with room around it, and the whole dialog, in a
  // screen's shape.
  const { width, height } = document.media;
  const holds = (crop, { x, y, width: w, height: h }, margin = 0) => crop.x + margin <= x && crop.y + margin <= y
    && x + w + margin <= crop.x + crop.width && y + h + margin <= crop.y + crop.height;
  for (const step of script.steps.filter((s) => s.kind === 'step' && s.box)) {
    const crop = cropAround(step.box, width, height, step.window);
    assert.ok(holds(crop, step.box, 16) && holds(crop, dialog), `${step.text}: ${JSON.stringify(crop)} around ${JSON.stringify(step.box)}`);
    assert.ok(crop.width / crop.height >= 4 / 3 && crop.width / crop.height <= 16 / 9, `${step.text}: ${crop.width} x ${crop.height}`);
  }
});

test('a guide made from a long recording stops at its 500th click, says so, and can be saved as it is', () => {
  const clicks = (n, from = 0) => Array.from({ length: n }, (_, i) => click(`c${from + i}`, 1000 + from + i, { x: 5, y: 5 }));
  const switches = (n) => Array.from({ length: n }, (_, i) => ({ id: `s${i}`, t: 500 + i * 0.01, type: 'appSwitch', to: app(`App ${i % 2}`) }));
  const scroll = { id: 'late scroll', t: 1e7, type: 'scroll', point: { x: 1, y: 1 }, deltaX: 0, deltaY: 2, phase: 'began' };
  const cases = [
    ['a few clicks', clicks(3), 3, 3, null],
    ['exactly the most a guide takes', clicks(500), 500, 500, null],
    ['one click more, and a scroll after it', [...clicks(501), scroll], 500, 500, 'The guide shows the first 500 of 501 clicks.'],
    ['thousands', clicks(5000), 500, 500, 'The guide shows the first 500 of 5,000 clicks.'],
    ['switches that never end before the clicks', [...switches(5000), ...clicks(10, 9000)], 1999, 0, 'The guide shows the first 0 of 10 clicks.'],
  ];
  for (const [what, events, entries, steps, notice] of cases) {
    const made = generatedGuide({ ...sidecarFor(3000, events), displays: [DISPLAY] });
    assert.equal(made.script.steps.length, entries, what);
    assert.equal(made.script.steps.filter((s) => s.kind === 'step').length, steps, what);
    assert.equal(made.notice, notice, what);
    assert.deepEqual(cleanScript(made.script), made.script, `${what}: savable`);
  }
});

test('points land in movie pixels: relative to what was captured, times its display scale', () => {
  const second = { bounds: { x: 1920, y: 0, width: 1280, height: 720 }, displayId: 2, isPrimary: false, scaleFactor: 2 };
  const first = { bounds: { x: 0, y: 0, width: 1920, height: 1080 }, displayId: 1, isPrimary: true, scaleFactor: 1 };
  const cases = [
    ['primary display', { width: 1920, height: 1080 }, { x: 100, y: 50 }, { x: 100, y: 50 }],
    ['second display, matched by size', { width: 2560, height: 1440 }, { x: 2000, y: 10 }, { x: 160, y: 20 }],
    ['a window on the second display', { width: 400, height: 300, captureRect: { x: 2020, y: 100, width: 200, height: 150 } },
      { x: 2030, y: 110 }, { x: 20, y: 20 }],
  ];
  for (const [what, media, point, expected] of cases) {
    assert.deepEqual(toMoviePoint(movieSpace({ media, displays: [first, second] }), point), expected, what);
  }
});

test('a step picture is the frame just before the click, cropped around the element with its frame outlined', T, async () => {
  const box = { x: 600, y: 400, width: 80, height: 28 }; // the check box, in movie pixels
  const picture = await imagePixels(await framePicture({ moviePath: wideMovie, ms: 1000, box, env }));
  assert.deepEqual([picture.width, picture.height], [480, 300], 'the smallest picture: a third of the movie wide, 16:10');
  // Centred on the element (its middle is at 640, 414): the crop starts at (400, 264).
  const inCrop = (x, y) => picture.at(x - 400, y - 264);
  assert.ok(isRingRed(inCrop(640, 400 - 2)), `outline above the element: ${inCrop(640, 398)}`);
  assert.ok(isRingRed(inCrop(600 - 2, 414)), 'outline left of the element');
  assert.ok(isRingRed(inCrop(680 + 1, 414)), 'outline right of the element');
  const [r, g, b] = inCrop(640, 414);
  assert.ok(Math.abs(r - 0x40) < 16 && Math.abs(g - 0x40) < 16 && Math.abs(b - 0x40) < 16, `grey before the click, not ${[r, g, b]}`);

  const whole = await imagePixels(await framePicture({ moviePath: wideMovie, ms: 1100, box: null, env }));
  assert.deepEqual([whole.width, whole.height], [1280, 720], 'the whole frame without an element or a point');
  const [r2, g2, b2] = whole.at(640, 360);
  assert.ok(Math.abs(r2 - BLUE[0]) < 16 && Math.abs(g2 - BLUE[1]) < 16 && Math.abs(b2 - BLUE[2]) < 24, `blue after, not ${[r2, g2, b2]}`);
});

test('a picture shows the element with room around it, in the shape of a screen, inside the movie', () => {
  const screen = [1920, 1080];
  const cases = [
    // Not a 1308 x 220 strip of the row and the empty desktop beside it.
    ['a row of a list', { x: 740, y: 500, width: 436, height: 24 }, screen, { x: 638, y: 312, width: 640, height: 400 }],
    // Not 360 x 220, which cut the check box's label.
    ['a check box, its label beside it', { x: 100, y: 300, width: 16, height: 16 }, screen, { x: 0, y: 108, width: 640, height: 400 }],
    ['a button in the bottom-right corner', { x: 1800, y: 1000, width: 100, height: 60 }, screen,
      { x: 1280, y: 680, width: 640, height: 400 }],
    ['a tall list', { x: 300, y: 50, width: 200, height: 900 }, screen, { x: 0, y: 2, width: 1328, height: 996 }],
    ['a window larger than the screen', { x: -10, y: -10, width: 3000, height: 2000 }, screen, { x: 0, y: 0, width: 1920, height: 1080 }],
    ['a HiDPI screen: the same share of it', { x: 50, y: 50, width: 10, height: 10 }, [3840, 2160], { x: 0, y: 0, width: 1280, height: 800 }],
    ['a small window recorded: shown whole', { x: 110, y: 110, width: 80, height: 28 }, [320, 240], { x: 0, y: 0, width: 320, height: 240 }],
    ['an odd-sized movie: even sides', { x: 10, y: 10, width: 20, height: 20 }, [321, 241], { x: 0, y: 0, width: 320, height: 240 }],
    // The Apply button of the recorded dialog below: centred on the button, the picture
    // cut the dialog in half; the dialog fits, and shows whole.
    ['a dialog smaller than the picture: all of it, in the middle', { x: 974, y: 544, width: 85, height: 34 }, screen,
      { x: 531, y: 250, width: 640, height: 400 }, { x: 641, y: 320, width: 420, height: 260 }],
    ['a larger window: inside it, not on the desktop beside it', { x: 100, y: 100, width: 40, height: 20 }, screen,
      { x: 50, y: 50, width: 640, height: 400 }, { x: 50, y: 50, width: 1000, height: 700 }],
    ['a window partly off the screen: its part on the screen', { x: 20, y: 500, width: 40, height: 20 }, screen,
      { x: 0, y: 310, width: 640, height: 400 }, { x: -300, y: 400, width: 500, height: 220 }],
    ['an element at the edge of its window keeps its margin', { x: 1020, y: 700, width: 40, height: 20 }, screen,
      { x: 468, y: 368, width: 640, height: 400 }, { x: 50, y: 50, width: 1010, height: 670 }],
  ];
  for (const [what, box, [width, height], expected, within] of cases) {
    const crop = cropAround(box, width, height, within);
    assert.deepEqual(crop, expected, what);
    assert.ok(crop.x >= 0 && crop.y >= 0 && crop.x + crop.width <= width && crop.y + crop.height <= height, `${what}: inside the movie`);
  }
});

test('a click on nothing named shows the place around the point, ringed, not the whole screen', T, async () => {
  // Near the top-right corner: the picture is kept inside the movie and the ring (radius
  // 25 at 720 lines) moves off its centre.
  const picture = await imagePixels(await framePicture({ moviePath: wideMovie, ms: 1100, point: { x: 1200, y: 40 }, env }));
  assert.deepEqual([picture.width, picture.height], [480, 300]);
  const at = (x, y) => picture.at(x - 800, y); // the crop starts at (800, 0)
  for (const [x, y] of [[1225, 40], [1175, 40], [1200, 65], [1200 + 18, 40 + 18]]) assert.ok(isRingRed(at(x, y)), `the ring at ${x}, ${y}: ${at(x, y)}`);
  for (const [x, y] of [[1200, 40], [1200, 90], [1100, 40]]) assert.ok(!isRingRed(at(x, y)), `nothing drawn at ${x}, ${y}`);
  const [r, g, b] = at(1100, 200);
  assert.ok(Math.abs(r - BLUE[0]) < 16 && Math.abs(g - BLUE[1]) < 16 && Math.abs(b - BLUE[2]) < 24, `the frame after 1 s, not ${[r, g, b]}`);
});

test('the page\'s picture of a step frames the window clicked in; a window that is no rectangle is refused', T, async () => {
  const wide = path.join(root, 'Wide');
  await fs.mkdir(wide);
  await fs.copyFile(wideMovie, path.join(wide, 'recording.mov'));
  const screen = { bounds: { x: 0, y: 0, width: 1280, height: 720 }, displayId: 1, isPrimary: true, scaleFactor: 1 };
  const sidecar = sidecarFor(2000, [click('w1', 900, { x: 640, y: 414 }, { role: 'AXButton', title: 'OK', frame: { x: 600, y: 400, width: 80, height: 28 } },
    { window: { app: app('Files'), bounds: { x: 560, y: 380, width: 300, height: 150 }, windowId: 4 } })]);
  await fs.writeFile(path.join(wide, 'recording.sidecar.json'), JSON.stringify({
    ...sidecar, displays: [screen], media: { ...sidecar.media, width: 1280, height: 720 },
  }));
  const server = await startServer({ root, env: { XDG_CACHE_HOME: env.XDG_CACHE_HOME } });
  try {
    const api = '/api/recordings/Wide';
    const [step] = JSON.parse((await request(server.port, `${api}/script`)).body).script.steps;
    assert.deepEqual(step.window, { x: 560, y: 380, width: 300, height: 150 });
    const rect = (r) => [r.x, r.y, r.width, r.height].join(',');
    // The address the page asks for.
    const answer = await request(server.port, `${api}/frame?t=${step.t}&box=${rect(step.box)}&window=${rect(step.window)}`);
    assert.equal(answer.status, 200, answer.body.toString());
    const file = path.join(base, 'framed.png');
    await fs.writeFile(file, answer.body);
    const picture = await imagePixels(file);
    assert.deepEqual([picture.width, picture.height], [480, 300]);
    // The window fits: the crop is centred on it, at (470, 305), not on the button.
    assert.ok(isRingRed(picture.at(600 - 2 - 470, 414 - 305)), 'the outline left of the button');
    assert.ok(!isRingRed(picture.at(600 - 2 - 400, 414 - 264)), 'not where a crop centred on the button puts it');
    for (const window of ['1,2,0,4', '1,2,3', 'a,b,c,d']) {
      const refused = await request(server.port, `${api}/frame?t=900&box=${rect(step.box)}&window=${window}`);
      assert.equal(refused.status, 400, window);
    }
  } finally {
    await server.stop();
  }
});

test('script.json round-trips through the server and marks the recording as having a guide', T, async () => {
  const server = await startServer({ root, env: { XDG_CACHE_HOME: env.XDG_CACHE_HOME } });
  try {
    const url = '/api/recordings/Guided/script';
    const made = JSON.parse((await request(server.port, url)).body);
    assert.equal(made.saved, false);
    const edited = made.script.steps.filter((s) => s.id !== 'e4').reverse();
    edited[0].text = 'Open the "File" menu <b>now</b>';
    const put = await request(server.port, url, {
      method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ version: 1, steps: edited, extra: 1 }),
    });
    assert.equal(put.status, 200, put.body.toString());
    const again = JSON.parse((await request(server.port, url)).body);
    assert.deepEqual(again, { saved: true, script: { version: 1, steps: edited } });
    assert.deepEqual(JSON.parse(await fs.readFile(path.join(folder, 'script.json'), 'utf8')), { version: 1, steps: edited });
    const listed = JSON.parse((await request(server.port, '/api/recordings')).body);
    assert.equal(listed.find((s) => s.name === 'Guided').hasScript, true);

    const saved = await fs.readFile(path.join(folder, 'script.json'), 'utf8');
    const broken = [
      { steps: 'none' },
      { steps: [{ ...edited[0], kind: 'video' }] },
      { steps: [edited[0], edited[0]] },
      { steps: [{ ...edited[0], text: 7 }] },
      { steps: [{ ...edited[0], box: { x: 1 } }] },
      { steps: [{ ...edited[0], window: { x: 1, y: 2, width: 'wide', height: 4 } }] },
    ];
    for (const body of broken) {
      const res = await request(server.port, url, { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      assert.equal(res.status, 400, JSON.stringify(body));
    }
    assert.equal(await fs.readFile(path.join(folder, 'script.json'), 'utf8'), saved, 'a refused guide changes nothing');
  } finally {
    await server.stop();
  }
});

test('a trimmed recording\'s guide leaves out what lies outside the trim; a saved guide keeps it for a wider trim', T, async () => {
  const trimmed = path.join(root, 'Trimmed');
  await fs.mkdir(trimmed);
  await fs.copyFile(path.join(folder, 'recording.mov'), path.join(trimmed, 'recording.mov'));
  await fs.writeFile(path.join(trimmed, 'recording.sidecar.json'), JSON.stringify({ ...sidecarFor(3000, EVENTS), displays: [DISPLAY] }));
  await fs.writeFile(path.join(trimmed, 'project.json'), JSON.stringify({ title: 'Trimmed', trim: { fromMs: 600, toMs: 1900 } }));
  // The steps and notes of an exported Markdown guide.
  const written = async (file) => (await fs.readFile(file, 'utf8')).split('\n').filter((l) => /^(\d+\. |\*)/.test(l));
  const server = await startServer({ root, env: { XDG_CACHE_HOME: env.XDG_CACHE_HOME } });
  try {
    const api = '/api/recordings/Trimmed';
    const made = JSON.parse((await request(server.port, `${api}/script`)).body);
    assert.deepEqual(made.script.steps.map((s) => s.id), ['e3', 'e4', 'e6', 'e7'], 'a guide made inside the trim');

    // A guide saved whole before the trim: the editor keeps every step, the export the
    // ones inside.
    const whole = guideFromSidecar({ ...sidecarFor(3000, EVENTS), displays: [DISPLAY] });
    const json = { 'Content-Type': 'application/json' };
    const put = await request(server.port, `${api}/script`, { method: 'PUT', headers: json, body: JSON.stringify(whole) });
    assert.equal(put.status, 200, put.body.toString());
    const saved = JSON.parse((await request(server.port, `${api}/script`)).body);
    assert.deepEqual(saved.script.steps.map((s) => s.id), whole.steps.map((s) => s.id));
    assert.equal(saved.notice, '3 steps and notes lie outside the trim: they stay here and are left out of exported guides.');
    const started = await request(server.port, `${api}/export`, { method: 'POST', headers: json, body: JSON.stringify({ kind: 'guide' }) });
    assert.equal(started.status, 202, started.body.toString());
    let job;
    do {
      await new Promise((resolve) => { setTimeout(resolve, 100); });
      job = JSON.parse((await request(server.port, `${api}/export`)).body);
    } while (job.state === 'running');
    assert.equal(job.state, 'done', job.error);
    assert.deepEqual(await written(job.files.guide.markdown),
      ['1. Check "Remember me" in Text Editor', '*Scroll down 5 notches in Text Editor*', '*Switch to Files*',
        '2. Open the "File" menu in Files']);
  } finally {
    await server.stop();
  }

  // The command line's range stands for the saved trim, for the guide as for the video.
  const cli = await run(process.execPath, [path.join(APP_DIR, 'export.js'), trimmed, '--guide', '--from', '0', '--to', '1.2'],
    { env: { ...process.env, XDG_CACHE_HOME: env.XDG_CACHE_HOME }, timeout: 120_000 });
  assert.deepEqual(await written(JSON.parse(cli.stdout).guide.markdown),
    ['*Switch to Text Editor*', '1. Click the "Save" button in Text Editor', '2. Check "Remember me" in Text Editor',
      '*Scroll down 5 notches in Text Editor*']);
  assert.match(cli.stderr, /3 steps and notes lie outside the trim/);
});

test('the HTML guide opens in Chromium with every picture loaded; Markdown comes with its PNGs', T, async () => {
  const { steps } = guideFromSidecar({ ...sidecarFor(3000, EVENTS), displays: [DISPLAY] });
  steps[1].text = 'Click <script>alert(1)</script> "Save"';
  const written = await exportGuide({ folder, moviePath: path.join(folder, 'recording.mov'), script: { steps }, title: 'How to save', env });
  assert.equal(path.basename(written.html), 'How to save guide.html');
  assert.deepEqual((await fs.readdir(path.dirname(written.markdown))).sort(),
    ['guide.md', 'step-01.png', 'step-02.png', 'step-03.png', 'step-04.png']);
  const markdown = await fs.readFile(written.markdown, 'utf8');
  assert.match(markdown, /^# How to save\n/);
  assert.match(markdown, /3\. Open the "File" menu in Files\n\n {3}!\[Step 3: Open the "File" menu in Files\]\(step-03\.png\)/, 'a picture says what its step says');
  assert.match(markdown, /\*Switch to Files\*/);
  assert.match(markdown, /\n1\. Click \\<script\\>alert\(1\)\\<\/script\\> "Save"\n/, 'markup in a sentence stays text');

  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--headless'] });
  try {
    const page = await browser.newPage();
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(pathToFileURL(written.html).href);
    await page.waitForFunction(() => [...document.images].every((i) => i.complete), null, { timeout: 60_000 });
    const images = await page.evaluate(() => [...document.images].map((i) => [i.naturalWidth, i.naturalHeight]));
    assert.equal(images.length, 4);
    for (const [w, h] of images) assert.ok(w > 0 && h > 0, 'every picture loaded');
    const items = await page.locator('li.step > p').allInnerTexts();
    assert.deepEqual(items, ['Click <script>alert(1)</script> "Save"', 'Check "Remember me" in Text Editor',
      'Open the "File" menu in Files', 'Double-click the marked spot in Files']);
    assert.deepEqual(await page.locator('li.step > img').evaluateAll((all) => all.map((i) => i.alt)),
      items.map((text, i) => `Step ${i + 1}: ${text}`), 'each picture says which step it shows and what the step says');
    assert.deepEqual(requests, [pathToFileURL(written.html).href], 'nothing is fetched from anywhere else');
    assert.deepEqual(await accessibilityViolations(page), [], 'axe-core finds nothing wrong with the guide');
  } finally {
    await browser.close();
  }
  // A second export never replaces the first.
  const second = await exportGuide({ folder, moviePath: path.join(folder, 'recording.mov'), script: { steps }, title: 'How to save', env });
  assert.equal(path.basename(second.html), 'How to save guide 2.html');
  assert.equal(path.basename(path.dirname(second.markdown)), 'How to save guide 2');
});
