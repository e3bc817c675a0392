// Reads "recording.sidecar.json" the way the recorder's own decoder does: every
// required member present and of its type, unknown keys dropped, null optionals
// treated as absent, integers exact. A document that breaks any rule is rejected whole.
import { JsonError, NumberText, parseJson } from './strict-json.js';

const TEXT = 'text';
const DOUBLE = 'double';
const INT = 'int';
const BOOL = 'bool';

const opt = (type) => ({ optional: true, type });
const list = (type) => ({ list: type });
const oneOf = (...names) => ({ oneOf: names });

const Point = { x: DOUBLE, y: DOUBLE };
const Rect = { x: DOUBLE, y: DOUBLE, width: DOUBLE, height: DOUBLE };
const AppRef = { bundleId: TEXT, name: TEXT, pid: INT };
const WindowRef = { windowId: INT, title: opt(TEXT), bounds: Rect, app: AppRef };
const AXPathNode = { role: TEXT, title: opt(TEXT), index: opt(INT) };
const AXElement = {
  role: TEXT, subrole: opt(TEXT), identifier: opt(TEXT), title: opt(TEXT), label: opt(TEXT),
  value: opt(TEXT), help: opt(TEXT), frame: opt(Rect), path: opt(list(AXPathNode)),
};

const EVENT_TYPES = ['click', 'keyPress', 'scroll', 'cursorMove', 'appSwitch', 'windowChange', 'keyframe'];
const common = (type) => ({ id: TEXT, t: DOUBLE, type: oneOf(type) });
const EVENTS = {
  click: {
    ...common('click'), button: oneOf('left', 'right', 'other'), clickCount: INT, point: Point,
    modifiers: opt(list(oneOf('command', 'shift', 'option', 'control', 'function'))),
    element: opt(AXElement), window: opt(WindowRef),
    // The clicked window's application, when it kept its controls from the accessibility
    // interface: the recorder could name no more than its window.
    inaccessibleApp: opt(AppRef),
  },
  keyPress: {
    ...common('keyPress'), keys: TEXT, characters: opt(TEXT), isTextEntry: BOOL, redacted: BOOL,
    element: opt(AXElement), window: opt(WindowRef),
  },
  scroll: {
    ...common('scroll'), point: Point, deltaX: DOUBLE, deltaY: DOUBLE,
    phase: oneOf('began', 'changed', 'ended'), window: opt(WindowRef),
  },
  cursorMove: { ...common('cursorMove'), point: Point, window: opt(WindowRef) },
  appSwitch: { ...common('appSwitch'), from: opt(AppRef), to: AppRef },
  windowChange: {
    ...common('windowChange'), change: oneOf('opened', 'closed', 'focused', 'moved', 'resized'),
    window: WindowRef,
  },
  keyframe: {
    ...common('keyframe'), source: oneOf('auto', 'manual'), label: opt(TEXT), reason: opt(TEXT),
    confidence: opt(DOUBLE),
  },
};
const EVENT = { event: true };

const Document = {
  schemaVersion: TEXT,
  recordingId: TEXT,
  createdAt: TEXT,
  timebase: { startedAt: TEXT, unit: TEXT },
  recorder: { name: TEXT, version: TEXT, os: TEXT, deviceModel: opt(TEXT) },
  displays: list({ displayId: INT, bounds: Rect, scaleFactor: DOUBLE, isPrimary: BOOL }),
  media: {
    videoPath: TEXT, durationMs: DOUBLE, width: INT, height: INT, fps: DOUBLE,
    hasSystemAudio: BOOL, hasMicrophone: BOOL, captureRect: opt(Rect),
  },
  redaction: opt({ keystrokeCharacters: BOOL, windowTitles: BOOL }),
  events: list(EVENT),
};

class DecodeError extends Error {}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v) && !(v instanceof NumberText);
const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;

function decodeValue(type, value, where) {
  if (type === TEXT) {
    if (typeof value !== 'string') throw new DecodeError(`${where}: expected a string`);
    return value;
  }
  if (type === DOUBLE) {
    if (value instanceof NumberText) return value.value;
    if (typeof value !== 'number') throw new DecodeError(`${where}: expected a number`);
    return value;
  }
  if (type === INT) {
    // A plain number is one JSON.parse read exactly; a NumberText is judged by its text,
    // since a fraction or an integer beyond 64 bits may round to a whole double.
    if (typeof value === 'number' && Number.isInteger(value)) return value + 0;  // -0 is 0
    const exact = value instanceof NumberText ? value.exactInteger() : null;
    if (exact === null || exact < INT64_MIN || exact > INT64_MAX) throw new DecodeError(`${where}: expected an integer`);
    return Number(exact);
  }
  if (type === BOOL) {
    if (typeof value !== 'boolean') throw new DecodeError(`${where}: expected true or false`);
    return value;
  }
  if (type.oneOf) {
    if (!type.oneOf.includes(value)) throw new DecodeError(`${where}: unexpected value`);
    return value;
  }
  if (type.list) {
    if (!Array.isArray(value)) throw new DecodeError(`${where}: expected an array`);
    return value.map((element, i) => decodeValue(type.list, element, `${where}[${i}]`));
  }
  if (type.event) {
    if (!isObject(value) || !EVENT_TYPES.includes(value.type)) {
      throw new DecodeError(`${where}.type: not a known event kind`);
    }
    return decodeRecord(EVENTS[value.type], value, where);
  }
  return decodeRecord(type, value, where);
}

function decodeRecord(shape, value, where) {
  if (!isObject(value)) throw new DecodeError(`${where}: expected an object`);
  const out = {};
  for (const [key, member] of Object.entries(shape)) {
    const raw = Object.hasOwn(value, key) ? value[key] : null;
    if (member.optional) {
      if (raw !== null) out[key] = decodeValue(member.type, raw, `${where}.${key}`);
    } else {
      if (raw === null) throw new DecodeError(`${where}.${key}: missing`);
      out[key] = decodeValue(member, raw, `${where}.${key}`);
    }
  }
  return out;
}

// Returns {document} or {error}; never throws.
export function decodeSidecar(text) {
  let parsed;
  try {
    parsed = parseJson(text, { numberTexts: true });
  } catch (e) {
    if (e instanceof JsonError) return { error: `not JSON: ${e.message}` };
    throw e;
  }
  try {
    return { document: decodeRecord(Document, parsed, '$') };
  } catch (e) {
    if (e instanceof DecodeError) return { error: e.message };
    throw e;
  }
}
