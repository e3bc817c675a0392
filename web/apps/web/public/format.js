// Numbers, dates and recorded events as a person reads them.

export function formatDuration(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return '–';
  const total = Math.floor(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

// A position in a movie, to a tenth of a second.
export function formatTimestamp(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return '–';
  const tenths = Math.floor(ms / 100) % 10;
  return `${formatDuration(ms)}.${tenths}`;
}

export function formatSize(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '–';
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  if (unit === 0) return `${value} ${value === 1 ? 'byte' : 'bytes'}`;
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

// The time on a 24-hour clock, as the recordings' folder names give it ("… at 18.44.51"),
// so a recording in the list and its folder read alike.
export function formatDate(date) {
  if (!(date instanceof Date) || Number.isNaN(date.getTime())) return 'Unknown date';
  return date.toLocaleString(undefined, {
    year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
  });
}

export const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// What a recording has exported, videos and guides apart ("2 videos · 1 guide"); empty
// when it has exported neither.
export function exportCounts(videos, guides) {
  const parts = [];
  if (videos > 0) parts.push(plural(videos, 'video', 'videos'));
  if (guides > 0) parts.push(plural(guides, 'guide', 'guides'));
  return parts.join(' · ');
}

// Accessibility roles as words; the rest are spelled out from their names.
const ROLE_WORDS = {
  AXButton: 'button', AXCheckBox: 'checkbox', AXRadioButton: 'radio button', AXTextField: 'text field',
  AXTextArea: 'text area', AXStaticText: 'text', AXLink: 'link', AXMenuItem: 'menu item',
  AXMenuBarItem: 'menu', AXMenuButton: 'menu button', AXPopUpButton: 'pop-up button',
  AXComboBox: 'combo box', AXTabGroup: 'tab', AXTab: 'tab', AXImage: 'image', AXSlider: 'slider',
  AXCell: 'cell', AXRow: 'row', AXList: 'list', AXTable: 'table', AXOutline: 'outline',
  AXToolbar: 'toolbar', AXGroup: 'group', AXWindow: 'window', AXScrollBar: 'scroll bar',
  AXIncrementor: 'stepper', AXDisclosureTriangle: 'disclosure triangle', AXHeading: 'heading',
  AXWebArea: 'page', AXSearchField: 'search field', AXSwitch: 'switch', AXToggle: 'toggle button',
};

export function roleWords(role) {
  if (typeof role !== 'string' || !role || role === 'AXUnknown') return '';
  if (ROLE_WORDS[role]) return ROLE_WORDS[role];
  return role.replace(/^AX/, '').replace(/([a-z])([A-Z])/g, '$1 $2').toLowerCase();
}

const str = (v) => (typeof v === 'string' && v.trim() ? v.trim() : null);
const obj = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {});
const quoted = (s) => `"${s}"`;

function clickVerb(event) {
  const count = Number.isInteger(event.clickCount) ? event.clickCount : 1;
  if (event.button === 'right') return 'Right-clicked';
  if (event.button === 'other') return 'Middle-clicked';
  if (count === 2) return 'Double-clicked';
  if (count >= 3) return 'Triple-clicked';
  return 'Clicked';
}

function describeClick(event, appName) {
  const element = obj(event.element);
  const name = str(element.title) ?? str(element.label) ?? str(element.value) ?? str(element.help);
  const role = roleWords(element.role);
  const parts = [clickVerb(event)];
  if (role) parts.push(role);
  if (name) parts.push(quoted(name));
  if (!role && !name) parts.push('on the screen');
  if (appName) parts.push(`in ${appName}`);
  return parts.join(' ');
}

// One sentence per event. `appName` is the application that was frontmost at the time,
// as far as the recording's own switches tell.
export function describeEvent(event, appName = null) {
  const e = obj(event);
  switch (e.type) {
    case 'click':
      return describeClick(e, appName);
    case 'scroll':
      return appName ? `Scrolled in ${appName}` : 'Scrolled';
    case 'appSwitch':
      return `Switched to ${str(obj(e.to).name) ?? 'another application'}`;
    case 'keyPress':
      if (e.redacted === true) return 'Typed (hidden)';
      return str(e.characters) && e.isTextEntry === true
        ? `Typed ${quoted(e.characters)}`
        : `Pressed ${str(e.keys) ?? 'a key'}`;
    case 'cursorMove':
      return 'Moved the pointer';
    case 'windowChange': {
      const title = str(obj(e.window).title);
      const change = str(e.change) ?? 'changed';
      return title ? `Window ${quoted(title)} ${change}` : `A window ${change}`;
    }
    case 'keyframe':
      return str(e.label) ? `Marked ${quoted(e.label)}` : 'Marked a moment';
    default:
      return 'Something happened';
  }
}

// The events that can be placed on a timeline, in time order, each with its sentence.
export function describeEvents(events) {
  const placed = (Array.isArray(events) ? events : [])
    .map(obj)
    .filter((e) => typeof e.t === 'number' && Number.isFinite(e.t) && e.t >= 0)
    .sort((a, b) => a.t - b.t);
  let app = null;
  return placed.map((e) => {
    if (e.type === 'appSwitch') app = str(obj(e.to).name) ?? app;
    return { t: e.t, type: typeof e.type === 'string' ? e.type : 'other', text: describeEvent(e, app) };
  });
}
