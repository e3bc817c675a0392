// The home page: the recorder panel (through the bridge) and the recordings.
import {
  cleanMicrophones, cleanPick, cleanSources, cleanState, cleanSummaries, hasBridge, onSourcesChange, onState, request,
} from './bridge.js';
import { $, h } from './dom.js';
import { formatDuration } from './format.js';
import { renderRecordings } from './recordings-list.js';
import { onRecordingsChange } from './changes.js';

const bridged = hasBridge();
let recorder = cleanState(null);
let sources = { displays: [], windows: [], apps: [], systemChooser: null };
let kind = 'display';
const chosen = { window: null, app: null };
let localError = null;
let dismissedError = null;
let elapsedTimer = null;

// ---- errors ---------------------------------------------------------------

function renderError() {
  const message = localError ?? (recorder.lastError !== dismissedError ? recorder.lastError : null);
  $('#error').hidden = !message;
  $('#error-text').textContent = message ?? '';
}

function showError(error) {
  localError = error instanceof Error ? error.message : String(error);
  renderError();
}

$('#error-dismiss').addEventListener('click', () => {
  localError = null;
  dismissedError = recorder.lastError;
  renderError();
});

// ---- recorder state -------------------------------------------------------

const STATUS = { idle: 'Ready', preparing: 'Starting…', recording: 'Recording', stopping: 'Saving…' };

function renderStatus() {
  const status = $('#status');
  status.dataset.state = bridged ? recorder.state : 'viewer';
  if (!bridged) {
    status.textContent = 'Viewing only';
    return;
  }
  let label = STATUS[recorder.state];
  if (recorder.state === 'recording' && recorder.startedAtMs !== null) {
    label += ` ${formatDuration(Math.max(0, Date.now() - recorder.startedAtMs))}`;
  }
  status.textContent = label;
}

function applyState(next) {
  const previous = recorder;
  recorder = next;
  if (next.lastError !== previous.lastError) localError = null;
  const idle = next.state === 'idle';
  $('#start').hidden = !idle;
  $('#stop').hidden = idle;
  $('#stop').disabled = next.state !== 'recording';
  $('#capturing-self').hidden = !next.capturingSelf || idle;
  // The choices of a recording are fixed once it starts.
  $('#setup').disabled = !idle;
  renderChoice();
  renderStatus();
  renderError();
  clearInterval(elapsedTimer);
  if (next.state === 'recording') elapsedTimer = setInterval(renderStatus, 500);
  const finished = idle && previous.state !== 'idle';
  if (finished || next.lastRecordingFolder !== previous.lastRecordingFolder) loadRecordings();
  if (finished && sourcesStale) {
    sourcesStale = false;
    sourcesChanged();
  }
  // A start that failed may have failed because its window or application went away.
  const failedStart = idle && previous.state === 'preparing' && next.lastError && next.lastError !== previous.lastError;
  if (failedStart && kind !== 'display') loadSources();
}

// ---- sources --------------------------------------------------------------

function sourceCard({ selected, image, imageClass, title, detail, onchoose }) {
  return h('button', {
    type: 'button', class: `source${selected ? ' selected' : ''}`, 'aria-pressed': selected ? 'true' : 'false',
    onclick: onchoose,
  },
  image ? h('img', { class: imageClass, src: image, alt: '' }) : h('span', { class: `${imageClass} placeholder`, 'aria-hidden': 'true' }),
  h('span', { class: 'source-text' },
    h('span', { class: 'source-title' }, title),
    detail ? h('span', { class: 'source-detail' }, detail) : null));
}

// Where the desktop's sharing dialog picks the window, there is no list to choose from
// and no application to offer: the page says so instead of showing empty lists.
function renderChooser() {
  const chooser = sources.systemChooser;
  if (chooser && kind === 'app') kind = 'display';
  const appTab = document.querySelector('.segmented [data-kind=app]');
  appTab.disabled = chooser !== null;
  if (chooser) appTab.setAttribute('aria-describedby', 'chooser-note');
  else appTab.removeAttribute('aria-describedby');
  $('#chooser-note').hidden = !chooser;
  $('#chooser-note').textContent = chooser?.note ?? '';
  $('#pick').hidden = chooser !== null;
}

function renderSources() {
  renderChooser();
  for (const tab of document.querySelectorAll('.segmented [role=tab]')) {
    tab.setAttribute('aria-selected', String(tab.dataset.kind === kind));
  }
  const container = $('#sources');
  container.dataset.kind = kind;
  let cards = [];
  if (kind === 'display') {
    const detail = sources.displays.length ? sources.displays[0].name : 'The main display';
    cards = [sourceCard({
      selected: true, image: null, imageClass: 'screen-icon', title: 'Entire screen', detail, onchoose: () => {},
    })];
  } else if (kind === 'window' && sources.systemChooser) {
    cards = [sourceCard({
      selected: true, image: null, imageClass: 'thumbnail', title: 'Choose in the system\'s dialog',
      detail: 'The desktop asks which window when the recording starts', onchoose: () => {},
    })];
  } else if (kind === 'window') {
    cards = sources.windows.map((w) => sourceCard({
      selected: chosen.window?.windowID === w.windowID, image: w.thumbnail, imageClass: 'thumbnail',
      title: w.title, detail: w.appName,
      onchoose: () => { chosen.window = w; renderSources(); renderChoice(); },
    }));
    if (!cards.length) cards = [h('p', { class: 'empty' }, 'No windows to record. Pick one on screen, or refresh the list.')];
  } else {
    cards = sources.apps.map((a) => sourceCard({
      selected: chosen.app?.bundleID === a.bundleID, image: a.icon, imageClass: 'app-icon',
      title: a.name, detail: null,
      onchoose: () => { chosen.app = a; renderSources(); renderChoice(); },
    }));
    if (!cards.length) cards = [h('p', { class: 'empty' }, 'No applications with windows to record.')];
  }
  container.replaceChildren(...cards);
}

function renderChoice() {
  let text = 'Records the entire screen.';
  let ready = true;
  if (kind === 'window' && sources.systemChooser) {
    text = 'Records the window you choose in the system\'s dialog.';
  } else if (kind === 'window') {
    ready = chosen.window !== null;
    text = ready ? `Records the window “${chosen.window.title}” of ${chosen.window.appName}.` : 'Choose a window to record.';
  } else if (kind === 'app') {
    ready = chosen.app !== null;
    text = ready ? `Records every window of ${chosen.app.name}.` : 'Choose an application to record.';
  }
  $('#chosen').textContent = recorder.state === 'idle' ? text : '';
  $('#start').disabled = !ready || recorder.state !== 'idle';
}

for (const tab of document.querySelectorAll('.segmented [role=tab]')) {
  tab.addEventListener('click', () => {
    kind = tab.dataset.kind;
    remember('kind', kind);
    renderSources();
    renderChoice();
  });
}

let sourcesSerial = 0;
async function loadSources() {
  const serial = ++sourcesSerial;
  $('#sources-status').textContent = 'Looking for windows…';
  let listed;
  try {
    listed = cleanSources(await request('listCaptureSources'));
  } catch (e) {
    if (serial === sourcesSerial) {
      $('#sources-status').textContent = '';
      showError(e);
    }
    return;
  }
  if (serial !== sourcesSerial) return; // a later listing is on its way
  sources = listed;
  // A window or application that went away can no longer be chosen.
  if (chosen.window && !sources.windows.some((w) => w.windowID === chosen.window.windowID)) chosen.window = null;
  if (chosen.app && !sources.apps.some((a) => a.bundleID === chosen.app.bundleID)) chosen.app = null;
  $('#sources-status').textContent = '';
  renderSources();
  renderChoice();
}

$('#refresh-sources').addEventListener('click', loadSources);

// An application opening a few windows changes the list a few times in a row; the
// sources, thumbnails and all, are listed once it settles. While a recording runs the
// choices are fixed, and taking thumbnails would only cost it time: the list is made
// once it ends.
const SOURCES_SETTLE_MS = 300;
let sourcesTimer = null;
let sourcesStale = false;
function sourcesChanged() {
  if (recorder.state !== 'idle') {
    sourcesStale = true;
    return;
  }
  clearTimeout(sourcesTimer);
  sourcesTimer = setTimeout(loadSources, SOURCES_SETTLE_MS);
}

$('#pick').addEventListener('click', async () => {
  const button = $('#pick');
  button.disabled = true;
  button.textContent = 'Click a window…';
  try {
    const picked = cleanPick(await request('pickWindow'));
    if (picked) {
      const listed = sources.windows.find((w) => w.windowID === picked.windowID);
      if (!listed) sources.windows.unshift({ ...picked, thumbnail: null });
      chosen.window = listed ?? sources.windows[0];
      kind = 'window';
      renderSources();
      renderChoice();
    }
  } catch (e) {
    showError(e);
  } finally {
    button.disabled = false;
    button.textContent = 'Pick a window on screen';
  }
});

// ---- options --------------------------------------------------------------

function remember(key, value) {
  try { localStorage.setItem(`quillory.${key}`, JSON.stringify(value)); } catch { /* private mode */ }
}

function recall(key) {
  try { return JSON.parse(localStorage.getItem(`quillory.${key}`)); } catch { return null; }
}

function setUpOptions() {
  const countdown = $('#countdown');
  for (let s = 0; s <= 10; s += 1) {
    countdown.append(h('option', { value: String(s) }, s === 0 ? 'None' : `${s} ${s === 1 ? 'second' : 'seconds'}`));
  }
  const savedCountdown = recall('countdown');
  countdown.value = Number.isInteger(savedCountdown) && savedCountdown >= 0 && savedCountdown <= 10 ? String(savedCountdown) : '3';
  countdown.addEventListener('change', () => remember('countdown', Number(countdown.value)));
  const audio = $('#system-audio');
  audio.checked = recall('systemAudio') !== false;
  audio.addEventListener('change', () => remember('systemAudio', audio.checked));
  const savedKind = recall('kind');
  if (savedKind === 'window' || savedKind === 'app') kind = savedKind;
}

async function loadMicrophones() {
  const select = $('#microphone');
  try {
    const { microphones, selectedId } = cleanMicrophones(await request('listMicrophones'));
    const options = [h('option', { value: '' }, 'System default')];
    for (const mic of microphones) {
      options.push(h('option', { value: mic.id }, mic.isDefault ? `${mic.name} (default)` : mic.name));
    }
    if (selectedId && !microphones.some((m) => m.id === selectedId)) {
      options.push(h('option', { value: selectedId }, 'Chosen microphone (not connected)'));
    }
    select.replaceChildren(...options);
    select.value = selectedId ?? '';
  } catch (e) {
    showError(e);
  }
}

$('#microphone').addEventListener('change', async () => {
  const id = $('#microphone').value;
  try {
    await request('setMicrophone', id ? { id } : {});
  } catch (e) {
    showError(e);
  }
});

// ---- start and stop ---------------------------------------------------------

$('#start').addEventListener('click', async () => {
  const params = {
    systemAudio: $('#system-audio').checked,
    countdownSeconds: Number($('#countdown').value),
  };
  if (kind === 'window' && sources.systemChooser) {
    // No window number: the system's dialog picks the window.
    Object.assign(params, { source: 'window', windowID: 0 });
  } else if (kind === 'window') {
    if (!chosen.window) return;
    Object.assign(params, { source: 'window', windowID: chosen.window.windowID });
  } else if (kind === 'app') {
    if (!chosen.app) return;
    Object.assign(params, { source: 'app', bundleID: chosen.app.bundleID });
  }
  localError = null;
  dismissedError = null;
  $('#start').disabled = true;
  try {
    applyState(cleanState(await request('startRecording', params)));
  } catch (e) {
    showError(e);
    renderChoice();
    if (kind !== 'display') loadSources();
  }
});

$('#stop').addEventListener('click', async () => {
  $('#stop').disabled = true;
  try {
    applyState(cleanState(await request('stopRecording')));
  } catch (e) {
    showError(e);
    $('#stop').disabled = recorder.state !== 'recording';
  }
});

// ---- recordings -------------------------------------------------------------

const dialog = $('#confirm-delete');

function confirmDelete(summary) {
  const title = summary.title && summary.title.trim() ? summary.title : summary.name;
  $('#confirm-heading').textContent = `Delete “${title}”?`;
  $('#confirm-text').textContent = 'The recording folder, with its movie and events, moves to the trash.';
  return new Promise((resolve) => {
    const finish = (answer) => {
      dialog.removeEventListener('close', onClose);
      resolve(answer);
    };
    const onClose = () => finish(dialog.returnValue === 'delete');
    dialog.addEventListener('close', onClose);
    dialog.returnValue = '';
    dialog.showModal();
    $('#confirm-cancel').focus();
  });
}

$('#confirm-cancel').addEventListener('click', () => dialog.close('cancel'));
$('#confirm-ok').addEventListener('click', () => dialog.close('delete'));

// A failed reveal or delete stays on screen until the next action; a failed listing
// until the next listing that works.
const libraryErrors = { action: null, listing: null };

function showLibraryError(kind, error) {
  libraryErrors[kind] = error ? (error instanceof Error ? error.message : String(error)) : null;
  const message = libraryErrors.action ?? libraryErrors.listing;
  const box = $('#recordings-error');
  box.textContent = message ?? '';
  box.hidden = !message;
}

const actions = {
  async reveal(summary) {
    try {
      await request('revealRecording', { path: summary.folderPath });
      showLibraryError('action', null);
    } catch (e) {
      showLibraryError('action', e);
    }
  },
  async remove(summary) {
    if (!(await confirmDelete(summary))) return;
    try {
      await request('deleteRecording', { folderPath: summary.folderPath });
      showLibraryError('action', null);
    } catch (e) {
      showLibraryError('action', e);
    }
    loadRecordings();
  },
};

// The recorder's library does not look into Exports folders; the editor server does.
async function withExportCounts(summaries) {
  try {
    const response = await fetch('/api/recordings', { cache: 'no-store' });
    if (!response.ok) return summaries;
    const counted = new Map(cleanSummaries(await response.json()).map((s) => [s.folderPath, s]));
    return summaries.map((s) => {
      const c = counted.get(s.folderPath);
      return c ? { ...s, exportCount: c.exportCount, videoCount: c.videoCount, guideCount: c.guideCount } : s;
    });
  } catch {
    return summaries;
  }
}

let loadSerial = 0;
async function loadRecordings() {
  const serial = ++loadSerial;
  let summaries;
  try {
    if (bridged) {
      summaries = await withExportCounts(cleanSummaries(await request('listRecordings')));
    } else {
      const response = await fetch('/api/recordings', { cache: 'no-store' });
      if (!response.ok) throw new Error('The recordings could not be read.');
      summaries = cleanSummaries(await response.json());
    }
  } catch (e) {
    if (serial === loadSerial) showLibraryError('listing', e);
    return;
  }
  if (serial !== loadSerial) return; // a later listing is on its way
  showLibraryError('listing', null);
  renderRecordings($('#recordings'), $('#recordings-empty'), summaries, bridged ? actions : null,
    recorder.lastRecordingFolder);
}

$('#refresh-recordings').addEventListener('click', loadRecordings);

// ---- start-up -----------------------------------------------------------------

async function start() {
  renderStatus();
  loadRecordings();
  onRecordingsChange(loadRecordings);
  if (!bridged) {
    $('#no-bridge').hidden = false;
    return;
  }
  $('#recorder').hidden = false;
  setUpOptions();
  renderSources();
  renderChoice();
  onState(applyState);
  onSourcesChange(sourcesChanged);
  try {
    applyState(cleanState(await request('getState')));
  } catch (e) {
    showError(e);
  }
  loadMicrophones();
  loadSources();
}

start();
