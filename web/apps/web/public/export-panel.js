// Exports from the recording page: start one on the server, follow its progress, cancel
// it. The server runs one export per recording at a time, a video or a guide, and makes
// an export wait ("queued") while another recording's export runs.
import { $, h } from './dom.js';

const POLL_MS = 300;
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

async function answer(response, fallback) {
  const body = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(typeof body.error === 'string' ? body.error : fallback);
  return body;
}

// How far a running export is, in words.
export function progressText(job, what) {
  return job.queued ? 'Waiting for another recording’s export to finish…' : `${what}… ${leftText(job)}`;
}

function leftText(job) {
  const percent = `${Math.floor((job.fraction ?? 0) * 100)}%`;
  const left = Number.isFinite(job.secondsLeft) && job.secondsLeft > 0 ? ` · about ${Math.ceil(job.secondsLeft)} s left` : '';
  return `${percent}${left}`;
}

// Follows the recording's export until it ends; onUpdate(job) for each look.
export async function followExport(exportURL, onUpdate) {
  for (;;) {
    const job = await answer(await fetch(exportURL, { cache: 'no-store' }), 'The export could not be followed.');
    onUpdate(job);
    if (job.state !== 'running') return job;
    await sleep(POLL_MS);
  }
}

export async function startExport(exportURL, body) {
  return answer(await fetch(exportURL, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  }), 'The export could not be started.');
}

// An entry of the Exports list as the server gives it: {name, kind}, kind "video",
// "guide", "markdown" (a guide's Markdown folder) or "other".
const KINDS = new Set(['video', 'guide', 'markdown', 'other']);
export const cleanExports = (v) => (Array.isArray(v) ? v : [])
  .filter((e) => e !== null && typeof e === 'object' && typeof e.name === 'string' && KINDS.has(e.kind))
  .map((e) => ({ name: e.name, kind: e.kind }));

const KIND_WORDS = { video: 'Video', guide: 'Guide', markdown: 'Guide in Markdown', other: 'File' };

// Shows a video or a guide over the page; a link opened in a new tab shows it alone.
function view(event, item, address) {
  if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
  event.preventDefault();
  const dialog = $('#export-viewer');
  const video = $('#viewer-video');
  $('#viewer-heading').textContent = item.name;
  video.hidden = item.kind !== 'video';
  if (item.kind === 'video') video.src = address;
  else {
    // The guide runs nothing in its frame, and its page says so again on its own.
    dialog.append(h('iframe', { id: 'viewer-guide', title: `Guide: ${item.name}`, sandbox: '', src: address }));
  }
  dialog.showModal();
  if (item.kind === 'video') video.play().catch(() => {});
}

// Closing the viewer stops what it shows.
export function setUpExportViewer() {
  const dialog = $('#export-viewer');
  $('#viewer-close').addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', () => {
    const video = $('#viewer-video');
    video.pause();
    video.removeAttribute('src');
    video.load();
    $('#viewer-guide')?.remove();
  });
}

// The recording's exports with what opens them: videos play and guides open here, and
// with the recorder, "Show in Files" shows any of them in the file manager (the recorder
// finds the file from the recording and the export's name). `reveal(item)` is null
// without the recorder.
export function renderExports(items, { base, counts, reveal }) {
  $('#exports').replaceChildren(...items.map((item) => {
    const address = `${base}/exports/${encodeURIComponent(item.name)}`;
    const opens = item.kind === 'video' || item.kind === 'guide';
    return h('li', { class: 'export', dataset: { kind: item.kind } },
      h('span', { class: 'export-name' }, item.name),
      h('span', { class: 'hint' }, KIND_WORDS[item.kind]),
      opens
        ? h('a', {
          class: 'export-open', href: address, 'aria-label': `${item.kind === 'video' ? 'Play' : 'Open'} ${item.name}`,
          onclick: (event) => view(event, item, address),
        }, item.kind === 'video' ? 'Play' : 'Open')
        : null,
      reveal
        ? h('button', {
          type: 'button', class: 'quiet', 'aria-label': `Show ${item.name} in Files`, onclick: () => reveal(item),
        }, 'Show in Files')
        : null);
  }));
  $('#exports-count').textContent = counts;
  $('#exports-box').hidden = items.length === 0;
}

export function setUpVideoExport({ base, trim, media, refresh }) {
  const exportURL = `${base}/export`;
  const progress = $('#export-progress');
  const showError = (message) => {
    $('#export-error').textContent = message ?? '';
    $('#export-error').hidden = !message;
  };
  if (media?.hasSystemAudio === false) $('#export-system-audio').disabled = true;
  if (media?.hasMicrophone === false) $('#export-microphone').disabled = true;
  for (const box of ['#export-system-audio', '#export-microphone']) {
    if ($(box).disabled) $(box).checked = false;
  }

  const show = (job) => {
    const running = job.state === 'running';
    $('#export-video').disabled = running;
    $('#export-cancel').hidden = !(running && job.kind === 'video');
    progress.hidden = !(running && job.kind === 'video');
    if (job.kind !== 'video') return;
    progress.value = job.fraction ?? 0;
    if (running) $('#export-status').textContent = progressText(job, 'Exporting');
    else if (job.state === 'done') $('#export-status').textContent = `Exported ${job.files.video.split('/').pop()}`;
    else if (job.state === 'cancelled') $('#export-status').textContent = 'Cancelled; nothing was written.';
    else if (job.state === 'failed') {
      $('#export-status').textContent = '';
      showError(job.error);
    }
  };

  async function follow() {
    try {
      await followExport(exportURL, show);
    } catch (e) {
      showError(e.message);
    }
    $('#export-video').disabled = false;
    refresh();
  }

  $('#export-video').addEventListener('click', async () => {
    showError(null);
    $('#export-video').disabled = true;
    try {
      await trim.saved();
      show(await startExport(exportURL, {
        kind: 'video',
        ...trim.range(),
        clicks: $('#export-clicks').checked,
        zoom: $('#export-zoom').checked,
        systemAudio: $('#export-system-audio').checked,
        microphone: $('#export-microphone').checked,
      }));
    } catch (e) {
      showError(e.message);
      $('#export-video').disabled = false;
      return;
    }
    follow();
  });
  $('#export-cancel').addEventListener('click', async () => {
    try {
      await answer(await fetch(exportURL, { method: 'DELETE' }), 'The export could not be cancelled.');
    } catch (e) {
      showError(e.message);
    }
  });

  // An export started before this page was opened is still shown.
  fetch(exportURL, { cache: 'no-store' }).then((r) => r.json()).then((job) => {
    if (job.state === 'running') follow();
  }).catch(() => {});
}
