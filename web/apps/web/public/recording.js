// A recording: its movie, its events on a timeline and in words, and its title.
import { $, h } from './dom.js';
import { cleanSummary, hasBridge, request } from './bridge.js';
import {
  describeEvents, exportCounts, formatDate, formatDuration, formatSize, formatTimestamp, plural,
} from './format.js';
import { setUpTrim } from './trim.js';
import {
  cleanExports, renderExports, setUpExportViewer, setUpVideoExport,
} from './export-panel.js';
import { onRecordingsChange } from './changes.js';
import { setUpGuide } from './guide-panel.js';
import { showRestartNotices } from './restart-notices.js';

const name = new URLSearchParams(location.search).get('name') ?? '';
const base = `/api/recordings/${encodeURIComponent(name)}`;
const video = $('#video');
let events = [];
let durationMs = null;
let savedTitle = '';

function fail(message) {
  $('#load-error').textContent = message;
  $('#load-error').hidden = false;
  $('#recording').hidden = true;
}

function seek(t) {
  if (!Number.isFinite(t)) return;
  video.currentTime = t / 1000;
}

function placeMarkers() {
  const known = durationMs !== null && durationMs > 0;
  $('#markers').replaceChildren(...(known ? events : []).map((event, index) => {
    const fraction = Math.min(1, Math.max(0, event.t / durationMs));
    const marker = h('button', {
      type: 'button',
      class: `marker marker-${event.type}`,
      title: `${formatTimestamp(event.t)} · ${event.text}`,
      'aria-label': `${formatTimestamp(event.t)}: ${event.text}`,
      dataset: { index: String(index), t: String(event.t) },
      onclick: () => seek(event.t),
    });
    marker.style.setProperty('left', `${(fraction * 100).toFixed(3)}%`);
    return marker;
  }));
  $('#timeline-hint').textContent = events.length
    ? 'Click a marker to jump to that moment.'
    : 'This recording has no events to show.';
}

function renderEvents() {
  $('#events').replaceChildren(...events.map((event, index) => h('li', { dataset: { index: String(index) } },
    h('button', { type: 'button', class: `event event-${event.type}`, onclick: () => seek(event.t) },
      h('span', { class: 'event-time' }, formatTimestamp(event.t)),
      h('span', { class: `event-dot dot-${event.type}`, 'aria-hidden': 'true' }),
      h('span', { class: 'event-text' }, event.text)))));
  $('#event-count').textContent = events.length ? plural(events.length, 'event', 'events') : '';
}

// Marks the latest event at or before the playhead, and moves the playhead.
function followPlayback() {
  const now = video.currentTime * 1000;
  if (durationMs) {
    const fraction = Math.min(1, Math.max(0, now / durationMs));
    $('#playhead').style.setProperty('left', `${(fraction * 100).toFixed(3)}%`);
  }
  let current = -1;
  for (let i = 0; i < events.length && events[i].t <= now + 1; i += 1) current = i;
  for (const item of document.querySelectorAll('#events li, #markers .marker')) {
    item.classList.toggle('current', Number(item.dataset.index) === current);
  }
}

video.addEventListener('timeupdate', followPlayback);
video.addEventListener('seeked', followPlayback);
let editing = null; // what the editing panels need once the duration is known
video.addEventListener('loadedmetadata', () => {
  if (durationMs === null && Number.isFinite(video.duration) && video.duration > 0) {
    durationMs = video.duration * 1000;
    placeMarkers();
  }
  if (editing && durationMs) setUpEditing();
  followPlayback();
});

// The recorder shows an export in the file manager; the page names only the recording
// and the export, never a path.
async function revealExport(item) {
  const error = $('#exports-error');
  try {
    await request('revealExport', { name, file: item.name });
    error.hidden = true;
  } catch (e) {
    error.textContent = e.message;
    error.hidden = false;
  }
}

function showExports(details) {
  const summary = cleanSummary(details?.summary);
  renderExports(cleanExports(details?.exports), {
    base,
    counts: summary ? exportCounts(summary.videoCount, summary.guideCount) : '',
    reveal: hasBridge() ? revealExport : null,
  });
}

async function refreshExports() {
  try {
    const response = await fetch(base, { cache: 'no-store' });
    if (response.ok) showExports(await response.json());
  } catch {
    // the list stays as it was
  }
}

function setUpEditing() {
  const { trim, media } = editing;
  editing = null;
  const trimmer = setUpTrim({ projectURL: `${base}/project`, video, durationMs, saved: trim });
  setUpVideoExport({ base, trim: trimmer, media, refresh: refreshExports });
}
video.addEventListener('error', () => {
  const warning = $('#movie-warning');
  warning.textContent = 'This movie cannot be played here.';
  warning.hidden = false;
});

$('#timeline-track').addEventListener('click', (event) => {
  if (!durationMs) return;
  const box = event.currentTarget.getBoundingClientRect();
  seek(((event.clientX - box.left) / box.width) * durationMs);
});

// Saves go out one at a time, and a title goes out once: Enter, leaving the field and
// the button may all ask for the same edit, and two saves racing each other would
// leave whichever landed last. `requestedTitle` is the title of the newest save asked
// for, so an edit already on its way is not sent again.
let requestedTitle = '';
let saving = Promise.resolve();

// The page's heading and the window's title follow the saved title.
function showTitle(title) {
  const shown = title.trim() || name;
  $('#recording-heading').textContent = shown;
  document.title = `${shown} · Quillory`;
}

async function putTitle(title) {
  const status = $('#title-status');
  status.textContent = 'Saving…';
  try {
    const response = await fetch(`${base}/project`, {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ title }),
    });
    const body = await response.json().catch(() => ({}));
    if (!response.ok) throw new Error(typeof body.error === 'string' ? body.error : 'The title could not be saved.');
    savedTitle = title;
    if (requestedTitle === title) status.textContent = 'Saved';
    showTitle(title);
  } catch (e) {
    // Asking again for the same title must send it again.
    if (requestedTitle === title) requestedTitle = savedTitle;
    status.textContent = e.message;
  }
  $('#save-title').disabled = $('#title').value === savedTitle;
}

function saveTitle() {
  const title = $('#title').value;
  if (title === requestedTitle) return;
  requestedTitle = title;
  saving = saving.then(() => putTitle(title));
}

$('#title').addEventListener('keydown', (event) => {
  if (event.key === 'Enter') saveTitle();
  if (event.key === 'Escape') {
    event.currentTarget.value = savedTitle;
    $('#title-status').textContent = '';
  }
});
$('#title').addEventListener('input', () => {
  $('#title-status').textContent = '';
  $('#save-title').disabled = $('#title').value === savedTitle;
});
$('#title').addEventListener('change', saveTitle);
$('#save-title').addEventListener('click', saveTitle);

async function load() {
  if (!name) {
    fail('No recording was named. Choose one from the list of recordings.');
    return;
  }
  let details;
  try {
    const response = await fetch(base, { cache: 'no-store' });
    if (response.status === 404) throw new Error('This recording does not exist any more.');
    if (!response.ok) throw new Error('The recording could not be read.');
    details = await response.json();
  } catch (e) {
    fail(e.message);
    return;
  }
  const summary = cleanSummary(details?.summary);
  if (!summary) {
    fail('The recording could not be read.');
    return;
  }
  const sidecar = details.sidecar !== null && typeof details.sidecar === 'object' ? details.sidecar : null;
  const mediaDuration = sidecar?.media?.durationMs;
  durationMs = typeof mediaDuration === 'number' && Number.isFinite(mediaDuration) && mediaDuration > 0 ? mediaDuration : null;
  events = describeEvents(sidecar?.events);

  savedTitle = summary.title ?? '';
  requestedTitle = savedTitle;
  $('#title').value = savedTitle;
  $('#title').placeholder = summary.name;
  $('#save-title').disabled = true;
  showTitle(savedTitle);
  const facts = [formatDate(summary.modifiedAt)];
  if (durationMs !== null) facts.push(formatDuration(durationMs));
  if (summary.sizeBytes !== null) facts.push(formatSize(summary.sizeBytes));
  $('#meta').textContent = facts.join(' · ');

  const warnings = [];
  if (summary.interrupted) warnings.push('This recording did not finish normally.');
  if (!summary.playable) warnings.push('Its movie has no index, so it may not play.');
  $('#movie-warning').textContent = warnings.join(' ');
  $('#movie-warning').hidden = warnings.length === 0;
  showRestartNotices(sidecar?.events);
  $('#events-empty').textContent = sidecar
    ? 'Nothing was clicked, scrolled or switched in this recording.'
    : 'This recording has no readable event data.';
  $('#events-empty').hidden = events.length > 0;

  $('#recording').hidden = false;
  video.src = `${base}/movie`;
  renderEvents();
  placeMarkers();
  showExports(details);
  setUpExportViewer();
  onRecordingsChange(refreshExports);
  const trim = details.trim && Number.isFinite(details.trim.fromMs) && Number.isFinite(details.trim.toMs) ? details.trim : null;
  editing = { trim, media: sidecar?.media ?? null };
  if (durationMs) setUpEditing();
  setUpGuide({ base, refresh: refreshExports });
}

load();
