// A step-by-step guide made from a recording: one step per click, with the element's
// name in a sentence, and the scrolls and application switches between clicks as words.
// Also the shape of "script.json", which holds the guide a person edited.
import { movieSpace, toMoviePoint, toMovieRect } from './placement.js';

const str = (v) => (typeof v === 'string' && v.trim() ? v.trim() : null);
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

function elementName(element) {
  return str(element?.title) ?? str(element?.label) ?? str(element?.value) ?? str(element?.help);
}

function clickWord(event) {
  if (event.button === 'right') return 'Right-click';
  if (event.button === 'other') return 'Middle-click';
  if (event.clickCount === 2) return 'Double-click';
  if (event.clickCount >= 3) return 'Triple-click';
  return 'Click';
}

// Roles a sentence names with a noun: `Click the "Save" button`.
const NOUNS = {
  AXButton: 'button', AXLink: 'link', AXTextField: 'field', AXTextArea: 'text area', AXSearchField: 'search field',
  AXImage: 'image', AXSlider: 'slider', AXCell: 'cell', AXRow: 'row', AXIncrementor: 'stepper',
  AXStaticText: 'text', AXHeading: 'heading', AXSwitch: 'switch', AXToggle: 'button', AXTab: 'tab',
  AXComboBox: 'box', AXDisclosureTriangle: 'disclosure triangle', AXWindow: 'window', AXList: 'list',
  AXTable: 'table', AXToolbar: 'toolbar',
};

// What a person calls the control, where its role alone would mislead: a toggle button
// arrives as a check box with the subrole "AXToggle", and a tab as a radio button, marked
// by its subrole or, in recordings made before it had one, by the tab group holding it.
function controlKind(element) {
  const role = element?.role;
  if (role === 'AXCheckBox' && element.subrole === 'AXToggle') return 'AXToggle';
  if (role === 'AXRadioButton' && (element.subrole === 'AXTabButton' || element.path?.at(-1)?.role === 'AXTabGroup')) return 'AXTab';
  return role;
}

// The sentence of a click; `app` is the application in front, when known. Every sentence
// names it the same way, so a reader who skips to any step knows where it happens.
export function clickSentence(event, app) {
  const element = event.element ?? null;
  const name = elementName(element);
  const kind = controlKind(element);
  const plain = clickWord(event) === 'Click';
  const where = app ? ` in ${app}` : '';
  const q = name ? `"${name}"` : null;
  if (plain && q) {
    if (kind === 'AXCheckBox') return `Check ${q}${where}`;
    if (kind === 'AXRadioButton') return `Select ${q}${where}`;
    if (kind === 'AXMenuBarItem' || kind === 'AXMenuButton' || kind === 'AXPopUpButton') return `Open the ${q} menu${where}`;
    if (kind === 'AXMenuItem') return `Choose ${q}${where}`;
    if (kind === 'AXTab' || kind === 'AXTabGroup') return `Open the ${q} tab${where}`;
  }
  if (q) {
    const noun = NOUNS[kind];
    return noun ? `${clickWord(event)} the ${q} ${noun}${where}` : `${clickWord(event)} ${q}${where}`;
  }
  return `${clickWord(event)} the marked spot${where}`;
}

// Which way a scroll event moves the view, and by how many wheel notches (the sidecar
// counts a notch as 1, up and left positive; smooth scrolling gives parts of one).
// Null for one that moves nothing.
function scrollMotion(e) {
  const dx = finite(e.deltaX) ? e.deltaX : 0;
  const dy = finite(e.deltaY) ? e.deltaY : 0;
  if (!dx && !dy) return null;
  if (Math.abs(dx) > Math.abs(dy)) return { way: dx > 0 ? 'left' : 'right', notches: Math.abs(dx) };
  return { way: dy > 0 ? 'up' : 'down', notches: Math.abs(dy) };
}

function scrollSentence(way, notches, app) {
  const n = Math.round(notches);
  // Less than a notch of smooth scrolling has no amount worth reading.
  const amount = n >= 1 ? ` ${count(n)} ${n === 1 ? 'notch' : 'notches'}` : '';
  return `Scroll ${way}${amount}${app ? ` in ${app}` : ''}`;
}

// An application's name as the sentences show it. One the recorder could not identify it
// calls "Unknown" (identifier "unknown"): that tells a reader less than the application
// in front does.
const appName = (ref) => (ref?.bundleId === 'unknown' ? null : str(ref?.name));
const appOf = (event) => appName(event.window?.app);
const count = (n) => n.toLocaleString('en-US');

// The most steps a guide may have, saved or sent.
const MAX_STEPS = 2000;

// A guide made from a recording covers its first clicks only. A person follows a few
// dozen steps, not thousands, and each step costs a picture, an ffmpeg run of its own, in
// the page and in the exported HTML. With a note or two between clicks, such a guide
// stays below MAX_STEPS, so it can be saved as it is.
export const MAX_GENERATED_STEPS = 500;

// Whether a time in milliseconds lies inside a trim ({fromMs, toMs}, either end may be
// missing); without a trim, everything does.
export function insideTrim(t, trim) {
  return !(finite(trim?.fromMs) && t < trim.fromMs) && !(finite(trim?.toMs) && t > trim.toMs);
}

// The steps and notes of a guide that lie inside a trim. Their times stay on the
// recording's clock: the pictures come from the recording, and exported guides show no
// times.
export const trimmedScript = (script, trim) => ({ ...script, steps: script.steps.filter((s) => insideTrim(s.t, trim)) });

// Steps from a decoded sidecar inside the trim, when there is one, in time order, as
// {script, notice}: notice says how many clicks the guide shows when the recording has
// more than it takes, else is null. Each picture is described by the time of the click
// and, when the click has an element, the element's frame in movie pixels.
export function generatedGuide(sidecar, trim = null) {
  const space = movieSpace(sidecar);
  const all = (Array.isArray(sidecar?.events) ? sidecar.events : [])
    .filter((e) => e && finite(e.t) && e.t >= 0)
    .sort((a, b) => a.t - b.t);
  // Switches before the in point are no notes, but still tell which application is in
  // front there.
  const beforeIn = (e) => finite(trim?.fromMs) && e.t < trim.fromMs;
  const events = all.filter((e) => insideTrim(e.t, trim) || (e.type === 'appSwitch' && beforeIn(e)));
  const clicks = events.reduce((n, e) => n + (e.type === 'click' ? 1 : 0), 0);
  // Whether the recorder could tell the window under a press: then a click with neither a
  // window nor an element landed on the bare desktop, in no application.
  const windowsKnown = all.some((e) => e.type === 'click' && e.window);
  const steps = [];
  let shown = 0;
  let front = null; // the application in front, as the switches and the clicks tell
  // The scrolling since the last note, one way: {id, t, way, notches}. Turning the other
  // way is a note of its own, so a reader can follow "down 8, then up 4".
  let scroll = null;
  const flushScrolls = () => {
    if (!scroll) return;
    steps.push({ id: scroll.id, kind: 'note', t: scroll.t, text: scrollSentence(scroll.way, scroll.notches, front) });
    scroll = null;
  };
  for (const e of events) {
    // A full guide stops here; an event adds at most two entries, so it stays savable.
    if (shown === MAX_GENERATED_STEPS || steps.length > MAX_STEPS - 2) {
      scroll = null;
      break;
    }
    if (e.type === 'scroll') {
      const motion = scrollMotion(e);
      if (!motion) continue;
      if (scroll?.way !== motion.way) {
        flushScrolls();
        scroll = { id: e.id, t: e.t, way: motion.way, notches: 0 };
      }
      scroll.notches += motion.notches;
      continue;
    }
    if (e.type === 'appSwitch') {
      flushScrolls();
      const to = appName(e.to);
      if (!to || to === front) continue;
      front = to;
      if (!beforeIn(e)) steps.push({ id: e.id, kind: 'note', t: e.t, text: `Switch to ${to}` });
    } else if (e.type === 'click') {
      flushScrolls();
      // The window under the press names the click's application: the switch a click
      // causes is noticed only after it, and then says nothing new.
      const onDesktop = windowsKnown && !e.window && !e.element;
      const app = appOf(e) ?? (onDesktop ? null : front);
      front = app ?? front;
      const point = toMoviePoint(space, e.point);
      shown += 1;
      steps.push({
        id: e.id,
        kind: 'step',
        t: e.t,
        text: clickSentence(e, app),
        point: point && { x: Math.round(point.x), y: Math.round(point.y) },
        box: wholeRect(e.element ? toMovieRect(space, e.element.frame) : null),
        // The window clicked in: its picture shows as much of it as it can.
        window: wholeRect(e.window ? toMovieRect(space, e.window.bounds) : null),
      });
    }
  }
  flushScrolls();
  const notice = shown < clicks ? `The guide shows the first ${count(shown)} of ${count(clicks)} clicks.` : null;
  return { script: { version: 1, steps }, notice };
}

export const guideFromSidecar = (sidecar) => generatedGuide(sidecar).script;

// What a step's picture is made from: when, and in movie pixels the element's frame, the
// point clicked and the window clicked in, each when known.
export const stepShot = (step) => ({ ms: step.t, box: step.box, point: step.point, window: step.window ?? null });

export class ScriptError extends Error {
  constructor(message) {
    super(message);
    this.status = 400;
  }
}

const MAX_TEXT = 2000;

const RECT_KEYS = ['x', 'y', 'width', 'height'];
const wholeRect = (r) => r && Object.fromEntries(RECT_KEYS.map((k) => [k, Math.round(r[k])]));

// `what` names the rectangle in the error: "Step 3: the box".
function cleanRect(v, what) {
  if (v === null || v === undefined) return null;
  if (typeof v !== 'object' || RECT_KEYS.some((k) => !finite(v[k]))) throw new ScriptError(`${what} needs x, y, width and height.`);
  return wholeRect(v);
}

// A guide as the page or a file sends it, checked whole; unknown keys are dropped.
export function cleanScript(value) {
  if (value === null || typeof value !== 'object' || !Array.isArray(value.steps)) {
    throw new ScriptError('A guide needs a list of steps.');
  }
  if (value.steps.length > MAX_STEPS) throw new ScriptError(`A guide has at most ${MAX_STEPS} steps.`);
  const seen = new Set();
  const steps = value.steps.map((s, i) => {
    const where = `Step ${i + 1}`;
    if (s === null || typeof s !== 'object') throw new ScriptError(`${where} is not a step.`);
    if (typeof s.id !== 'string' || !s.id || s.id.length > 200 || seen.has(s.id)) throw new ScriptError(`${where} needs an id of its own.`);
    seen.add(s.id);
    if (s.kind !== 'step' && s.kind !== 'note') throw new ScriptError(`${where} must be a step or a note.`);
    if (!finite(s.t) || s.t < 0) throw new ScriptError(`${where} needs a time.`);
    if (typeof s.text !== 'string' || s.text.length > MAX_TEXT) throw new ScriptError(`${where} needs a text of at most ${MAX_TEXT} characters.`);
    const step = { id: s.id, kind: s.kind, t: s.t, text: s.text };
    if (s.kind === 'step') {
      step.point = s.point && finite(s.point.x) && finite(s.point.y) ? { x: Math.round(s.point.x), y: Math.round(s.point.y) } : null;
      step.box = cleanRect(s.box, `${where}: the box`);
      // Guides saved before steps knew their window have none.
      step.window = cleanRect(s.window, `${where}: the window`);
    }
    return step;
  });
  return { version: 1, steps };
}
