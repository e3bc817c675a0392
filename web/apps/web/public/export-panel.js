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

export function renderExports(names) {
  $('#exports').replaceChildren(...names.map((n) => h('li', {}, n)));
  $('#exports-box').hidden = names.length === 0;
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
