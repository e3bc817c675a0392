// The page's side of the recorder bridge: requests go to the "quillory" script message
// handler, replies and state pushes come back as DOM events on window. Everything that
// arrives is checked before use; the recorder's data never reaches the page unsanitised.

const handler = () => window.webkit?.messageHandlers?.quillory;

export const hasBridge = () => typeof handler()?.postMessage === 'function';

const pending = new Map();
let nextId = 1;

// How long a reply may take before the page stops waiting. Picking a window waits for
// the person, so it has no limit.
const REPLY_TIMEOUT_MS = 60_000;
const UNBOUNDED = new Set(['pickWindow']);

window.addEventListener('quillory:reply', (event) => {
  const detail = event.detail;
  if (!detail || typeof detail !== 'object' || !Number.isInteger(detail.id)) return;
  const waiter = pending.get(detail.id);
  if (!waiter) return;
  pending.delete(detail.id);
  clearTimeout(waiter.timer);
  if (detail.ok === true) {
    waiter.resolve(detail.result);
  } else {
    const message = typeof detail.error === 'string' && detail.error ? detail.error : 'The recorder reported an error.';
    waiter.reject(new Error(message));
  }
});

export function request(method, params = {}) {
  if (!hasBridge()) return Promise.reject(new Error('Recording needs the Quillory app.'));
  const id = nextId++;
  return new Promise((resolve, reject) => {
    const timer = UNBOUNDED.has(method)
      ? undefined
      : setTimeout(() => {
        pending.delete(id);
        reject(new Error('The recorder did not answer.'));
      }, REPLY_TIMEOUT_MS);
    pending.set(id, { resolve, reject, timer });
    try {
      handler().postMessage({ id, method, params });
    } catch (e) {
      pending.delete(id);
      clearTimeout(timer);
      reject(new Error(`Could not reach the recorder: ${e?.message ?? e}`));
    }
  });
}

const STATES = new Set(['idle', 'preparing', 'recording', 'stopping']);
const text = (v) => (typeof v === 'string' ? v : null);
const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const wholeNumber = (v) => (Number.isSafeInteger(v) && v >= 0 ? v : null);
const list = (v) => (Array.isArray(v) ? v : []);
const record = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? v : null);
const imageURL = (v, kind) => (typeof v === 'string' && v.startsWith(`data:image/${kind};base64,`) ? v : null);

export function cleanState(value) {
  const v = record(value) ?? {};
  return {
    state: STATES.has(v.state) ? v.state : 'idle',
    capturingSelf: v.capturingSelf === true,
    lastError: text(v.lastError),
    startedAtMs: finite(v.startedAtMs),
    lastRecordingFolder: text(v.lastRecordingFolder),
  };
}

export function onState(callback) {
  window.addEventListener('quillory:state', (event) => callback(cleanState(event.detail)));
}

// The recorder says so after windows opened or closed: the capture sources are worth
// listing again. The event carries nothing to check.
export function onSourcesChange(callback) {
  window.addEventListener('quillory:sources', () => callback());
}

export function cleanSources(value) {
  const v = record(value) ?? {};
  const displays = list(v.displays).map(record).filter(Boolean)
    .filter((d) => wholeNumber(d.id) !== null)
    .map((d) => ({ id: d.id, name: text(d.name) || `Display ${d.id}` }));
  const windows = list(v.windows).map(record).filter(Boolean)
    .filter((w) => wholeNumber(w.windowID) !== null && w.windowID <= 0xffffffff)
    .map((w) => ({
      windowID: w.windowID,
      title: text(w.title) || 'Untitled window',
      appName: text(w.appName) || 'Unknown',
      thumbnail: imageURL(w.thumbnail, 'jpeg'),
    }));
  const apps = list(v.apps).map(record).filter(Boolean)
    .filter((a) => text(a.bundleID))
    .map((a) => ({ bundleID: a.bundleID, name: text(a.name) || a.bundleID, icon: imageURL(a.icon, 'png') }));
  return { displays, windows, apps, systemChooser: cleanChooser(v.systemChooser) };
}

// Where the desktop's own sharing dialog picks the window (Wayland), the recorder says so
// and lists no windows and no applications: { note } then, else null.
const CHOOSER_NOTE = 'The desktop\'s own sharing dialog picks the window to record when the recording starts. '
  + 'Recording one application\'s windows is not available there: the dialog cannot ask for it.';
function cleanChooser(value) {
  const v = record(value);
  if (v?.windows !== true) return null;
  return { note: text(v.note) || CHOOSER_NOTE };
}

export function cleanMicrophones(value) {
  const v = record(value) ?? {};
  const microphones = list(v.microphones).map(record).filter(Boolean)
    .filter((m) => text(m.id))
    .map((m) => ({ id: m.id, name: text(m.name) || m.id, isDefault: m.isDefault === true }));
  return { microphones, selectedId: text(v.selectedId) };
}

export function cleanPick(value) {
  const v = record(value) ?? {};
  if (v.cancelled === true || wholeNumber(v.windowID) === null || v.windowID > 0xffffffff) return null;
  return { windowID: v.windowID, appName: text(v.appName) || 'Unknown', title: text(v.title) || 'Untitled window' };
}

// One recording summary, whether from the recorder or from the editor server.
export function cleanSummary(value) {
  const v = record(value);
  if (!v || !text(v.folderPath)) return null;
  const name = text(v.name) || v.folderPath.split('/').filter(Boolean).pop() || v.folderPath;
  const modified = Date.parse(text(v.modifiedAt) ?? '');
  return {
    folderPath: v.folderPath,
    name,
    title: text(v.title),
    modifiedAt: Number.isFinite(modified) && modified > 0 ? new Date(modified) : null,
    sizeBytes: wholeNumber(v.sizeBytes),
    durationMs: finite(v.durationMs),
    eventCount: wholeNumber(v.eventCount),
    interrupted: v.interrupted === true,
    playable: v.playable !== false,
    hasScript: v.hasScript === true,
    exportCount: wholeNumber(v.exportCount) ?? 0,
    videoCount: wholeNumber(v.videoCount) ?? 0,
    guideCount: wholeNumber(v.guideCount) ?? 0,
  };
}

export const cleanSummaries = (value) => list(value).map(cleanSummary).filter(Boolean);
