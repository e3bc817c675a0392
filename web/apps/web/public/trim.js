// The in and out points on the recording page's timeline: handles to drag, I and O to
// set them at the playhead. Saved in the recording's project.json.
import { $ } from './dom.js';
import { formatTimestamp } from './format.js';

const MIN_LENGTH_MS = 100;

export function setUpTrim({ projectURL, video, durationMs, saved }) {
  let fromMs = Math.min(saved?.fromMs ?? 0, durationMs);
  let toMs = Math.min(saved?.toMs ?? durationMs, durationMs);
  if (toMs - fromMs < MIN_LENGTH_MS) [fromMs, toMs] = [0, durationMs];
  let saving = Promise.resolve();
  for (const handle of [$('#trim-in'), $('#trim-out')]) {
    handle.setAttribute('aria-valuemin', '0');
    handle.setAttribute('aria-valuemax', (durationMs / 1000).toFixed(1));
  }
  const whole = () => fromMs <= 0 && toMs >= durationMs - 1;

  function render() {
    const at = (ms) => `${((ms / durationMs) * 100).toFixed(3)}%`;
    $('#trim-in').style.setProperty('left', at(fromMs));
    $('#trim-out').style.setProperty('left', at(toMs));
    $('#trim-range').style.setProperty('left', at(fromMs));
    $('#trim-range').style.setProperty('right', `${(100 - (toMs / durationMs) * 100).toFixed(3)}%`);
    for (const [handle, ms] of [[$('#trim-in'), fromMs], [$('#trim-out'), toMs]]) {
      handle.setAttribute('aria-valuenow', (ms / 1000).toFixed(1));
      handle.setAttribute('aria-valuetext', formatTimestamp(ms));
    }
    $('#trim-text').textContent = whole()
      ? 'The whole recording is kept.'
      : `Keeping ${formatTimestamp(fromMs)} to ${formatTimestamp(toMs)} (${((toMs - fromMs) / 1000).toFixed(1)} s).`;
  }

  function save() {
    const trim = whole() ? null : { fromMs, toMs };
    saving = saving.then(async () => {
      try {
        const response = await fetch(projectURL, {
          method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ trim }),
        });
        const body = await response.json().catch(() => ({}));
        if (!response.ok) throw new Error(typeof body.error === 'string' ? body.error : 'The trim could not be saved.');
      } catch (e) {
        $('#trim-text').textContent = e.message;
      }
    });
  }

  function setIn(ms) {
    fromMs = Math.round(Math.max(0, Math.min(ms, toMs - MIN_LENGTH_MS)));
    render();
  }
  function setOut(ms) {
    toMs = Math.round(Math.min(durationMs, Math.max(ms, fromMs + MIN_LENGTH_MS)));
    render();
  }

  function drag(handle, set) {
    handle.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      handle.setPointerCapture(event.pointerId);
      const box = $('#timeline-track').getBoundingClientRect();
      const move = (e) => {
        const ms = ((e.clientX - box.left) / box.width) * durationMs;
        set(ms);
        video.currentTime = (handle.id === 'trim-in' ? fromMs : toMs) / 1000;
      };
      const up = () => {
        handle.removeEventListener('pointermove', move);
        handle.removeEventListener('pointerup', up);
        handle.removeEventListener('pointercancel', up);
        save();
      };
      handle.addEventListener('pointermove', move);
      handle.addEventListener('pointerup', up);
      handle.addEventListener('pointercancel', up);
    });
    // Arrow keys move a focused handle by a tenth of a second.
    handle.addEventListener('keydown', (event) => {
      const step = { ArrowLeft: -100, ArrowRight: 100 }[event.key];
      if (!step) return;
      event.preventDefault();
      set((handle.id === 'trim-in' ? fromMs : toMs) + step);
      save();
    });
  }
  drag($('#trim-in'), setIn);
  drag($('#trim-out'), setOut);

  const atPlayhead = (set) => {
    set(video.currentTime * 1000);
    save();
  };
  $('#set-in').addEventListener('click', () => atPlayhead(setIn));
  $('#set-out').addEventListener('click', () => atPlayhead(setOut));
  $('#reset-trim').addEventListener('click', () => {
    fromMs = 0;
    toMs = durationMs;
    render();
    save();
  });
  document.addEventListener('keydown', (event) => {
    const target = event.target;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (target instanceof HTMLElement && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName))) return;
    const key = event.key.toLowerCase();
    if (key === 'i') atPlayhead(setIn);
    if (key === 'o') atPlayhead(setOut);
  });
  render();

  // In seconds, for an export; null ends mean the recording's own ends.
  return {
    range: () => ({ from: fromMs / 1000, to: toMs / 1000 }),
    saved: () => saving,
  };
}
