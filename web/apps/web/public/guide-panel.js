// The step-by-step guide on the recording page: its sentences to edit, steps to remove
// and reorder, saved as the recording's script.json and exported as HTML and Markdown.
import { $, h } from './dom.js';
import { followExport, progressText, startExport } from './export-panel.js';
import { formatTimestamp } from './format.js';

export function setUpGuide({ base, refresh }) {
  const scriptURL = `${base}/script`;
  let steps = [];
  let dirty = false;
  let saved = false;

  const status = (text) => { $('#guide-status').textContent = text; };
  const showError = (message) => {
    $('#guide-error').textContent = message ?? '';
    $('#guide-error').hidden = !message;
  };
  const touch = () => {
    dirty = true;
    $('#guide-save').disabled = false;
    $('#guide-state').textContent = 'Not saved yet';
    status('');
  };

  function pictureURL(step) {
    const rect = (r) => [r.x, r.y, r.width, r.height].join(',');
    let where = '';
    if (step.box) where = `&box=${rect(step.box)}`;
    else if (step.point) where = `&point=${step.point.x},${step.point.y}`;
    if (step.window) where += `&window=${rect(step.window)}`;
    return `${base}/frame?t=${Math.round(step.t)}${where}`;
  }

  function move(index, by) {
    const to = index + by;
    if (to < 0 || to >= steps.length) return;
    [steps[index], steps[to]] = [steps[to], steps[index]];
    touch();
    render();
    $(`#guide li[data-id="${CSS.escape(steps[to].id)}"] textarea`)?.focus();
  }

  function render() {
    let number = 0;
    $('#guide').replaceChildren(...steps.map((step, index) => {
      const isStep = step.kind === 'step';
      if (isStep) number += 1;
      const label = isStep ? `Step ${number}` : 'Note';
      const text = h('textarea', {
        rows: 2, 'aria-label': `${label} (${formatTimestamp(step.t)})`, spellcheck: 'true',
        oninput: (e) => { step.text = e.currentTarget.value; touch(); },
      });
      text.value = step.text;
      return h('li', { class: `guide-item ${isStep ? 'step' : 'note'}`, dataset: { id: step.id } },
        h('span', { class: 'guide-number', 'aria-hidden': 'true' }, isStep ? `${number}.` : '·'),
        h('div', {}, text, isStep ? h('img', { src: pictureURL(step), alt: `Picture of ${label.toLowerCase()}`, loading: 'lazy' }) : null),
        h('span', { class: 'guide-tools' },
          h('button', { type: 'button', class: 'quiet', 'aria-label': `Move ${label.toLowerCase()} up`, disabled: index === 0, onclick: () => move(index, -1) }, '↑'),
          h('button', { type: 'button', class: 'quiet', 'aria-label': `Move ${label.toLowerCase()} down`, disabled: index === steps.length - 1, onclick: () => move(index, 1) }, '↓'),
          h('button', {
            type: 'button', class: 'quiet danger-text', 'aria-label': `Remove ${label.toLowerCase()}`,
            onclick: () => { steps.splice(index, 1); touch(); render(); },
          }, 'Remove')));
    }));
    $('#guide-empty').hidden = steps.length > 0;
  }

  async function save() {
    const response = await fetch(scriptURL, {
      method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ version: 1, steps }),
    });
    const body = await response.json().catch(() => ({}));
    if (!response.ok) throw new Error(typeof body.error === 'string' ? body.error : 'The guide could not be saved.');
    dirty = false;
    saved = true;
    $('#guide-save').disabled = true;
    $('#guide-state').textContent = 'Saved as script.json';
  }

  $('#guide-save').addEventListener('click', async () => {
    showError(null);
    try {
      await save();
      status('Saved');
    } catch (e) {
      showError(e.message);
    }
  });

  $('#guide-export').addEventListener('click', async () => {
    showError(null);
    $('#guide-export').disabled = true;
    try {
      if (dirty || !saved) await save();
      await startExport(`${base}/export`, { kind: 'guide' });
      const job = await followExport(`${base}/export`, (j) => {
        if (j.state === 'running') status(progressText(j, 'Exporting the guide'));
      });
      if (job.state === 'done') {
        status(`Exported ${job.files.guide.html.split('/').pop()} and ${job.files.guide.markdown.split('/').slice(-2).join('/')}`);
      } else if (job.state === 'failed') {
        status('');
        showError(job.error);
      } else {
        status('Cancelled');
      }
    } catch (e) {
      status('');
      showError(e.message);
    }
    $('#guide-export').disabled = false;
    refresh();
  });

  (async () => {
    try {
      const response = await fetch(scriptURL, { cache: 'no-store' });
      const body = await response.json().catch(() => ({}));
      if (!response.ok) throw new Error(typeof body.error === 'string' ? body.error : 'The guide could not be made.');
      steps = Array.isArray(body.script?.steps) ? body.script.steps : [];
      saved = body.saved === true;
      $('#guide-state').textContent = saved ? 'Saved as script.json' : 'Made from the recording';
      if (body.problem) showError(body.problem);
      // A guide made from a long recording leaves clicks out; the page says how many.
      $('#guide-notice').textContent = typeof body.notice === 'string' ? body.notice : '';
      $('#guide-notice').hidden = typeof body.notice !== 'string';
      render();
    } catch (e) {
      showError(e.message);
    }
  })();
}
