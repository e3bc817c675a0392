// Applications that kept their controls from the recorder: their clicks name only the
// window, and the user is asked, once per application, to restart it. Several toolkits
// decide at their start whether to expose their controls, so only a restart helps.
//
// "Once" means until the user closes the notice: closing it is remembered in the page's
// storage for every recording, because the advice concerns the application, not one
// recording, and older recordings keep their marks after the application was restarted.
// A notice that was never closed comes back with the next recording that needs it.
import { $, h } from './dom.js';

const STORAGE_KEY = 'quillory.restartNoticesClosed';

const str = (v) => (typeof v === 'string' && v.trim() ? v.trim() : null);
const obj = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {});

// One entry per application, in the order of their first click: {key, text}.
export function restartNotices(events) {
  const seen = new Map();
  for (const event of Array.isArray(events) ? events : []) {
    const e = obj(event);
    if (e.type !== 'click' || e.inaccessibleApp === undefined || e.inaccessibleApp === null) continue;
    const app = obj(e.inaccessibleApp);
    const id = str(app.bundleId);
    const name = str(app.name);
    const known = id && id !== 'unknown';
    const named = name && name !== 'Unknown';
    const window = str(obj(e.element).title);
    // Without a name the window's title is all the user can recognise.
    const key = known ? `app:${id}` : named ? `name:${name}` : `window:${window ?? ''}`;
    if (seen.has(key)) continue;
    const subject = named ? name : window ? `the application of the window "${window}"` : 'the application you clicked in';
    seen.set(key, { key, text: `Restart ${subject} to record the names of what you click in it.` });
  }
  return [...seen.values()];
}

function closedKeys() {
  try {
    const stored = JSON.parse(localStorage.getItem(STORAGE_KEY));
    return new Set(Array.isArray(stored) ? stored.filter((k) => typeof k === 'string') : []);
  } catch {
    return new Set();
  }
}

function rememberClosed(key) {
  const keys = closedKeys();
  keys.add(key);
  try { localStorage.setItem(STORAGE_KEY, JSON.stringify([...keys])); } catch { /* storage refused: shown again */ }
}

export function showRestartNotices(events) {
  const list = $('#restart-notices');
  const closed = closedKeys();
  const items = restartNotices(events).filter((n) => !closed.has(n.key)).map((notice) => {
    const item = h('li', { class: 'notice restart-notice' },
      h('span', {}, notice.text),
      h('button', {
        type: 'button',
        class: 'quiet',
        onclick: () => {
          rememberClosed(notice.key);
          item.remove();
          list.hidden = list.childElementCount === 0;
        },
      }, 'Got it'));
    return item;
  });
  list.replaceChildren(...items);
  list.hidden = items.length === 0;
}
