// The list of recordings on the home page, with its reveal and delete actions.
import { h } from './dom.js';
import {
  exportCounts, formatDate, formatDuration, formatSize, plural,
} from './format.js';

export const recordingHref = (summary) => `/recording?name=${encodeURIComponent(summary.name)}`;

function meta(summary) {
  const parts = [formatDate(summary.modifiedAt)];
  if (summary.durationMs !== null) parts.push(formatDuration(summary.durationMs));
  parts.push(summary.eventCount === null ? 'no event data' : plural(summary.eventCount, 'event', 'events'));
  if (summary.sizeBytes !== null) parts.push(formatSize(summary.sizeBytes));
  return parts.join(' · ');
}

// actions: {reveal(summary), remove(summary)}, or null when they are not available;
// latestFolder: the folder of the recording just made, marked as new.
export function renderRecordings(listElement, emptyElement, summaries, actions, latestFolder = null) {
  listElement.replaceChildren(...summaries.map((summary) => {
    const badges = [];
    if (latestFolder !== null && summary.folderPath === latestFolder) {
      badges.push(h('span', { class: 'badge badge-new' }, 'New'));
    }
    if (summary.interrupted) {
      badges.push(h('span', { class: 'badge badge-warn', title: 'The recording did not finish normally.' }, 'Interrupted'));
    }
    const exported = exportCounts(summary.videoCount, summary.guideCount);
    if (exported) {
      badges.push(h('span', { class: 'badge badge-export', title: 'Its Exports folder holds what was exported.' }, exported));
    }
    if (summary.hasScript) {
      badges.push(h('span', { class: 'badge badge-guide', title: 'It has a step-by-step guide.' }, 'Guide'));
    }
    if (!summary.playable) {
      badges.push(h('span', { class: 'badge badge-bad', title: 'The movie has no index and cannot be played.' }, 'Unplayable'));
    }
    const title = summary.title && summary.title.trim() ? summary.title : summary.name;
    return h('li', { class: 'recording', dataset: { name: summary.name } },
      h('a', { class: 'recording-main', href: recordingHref(summary) },
        h('span', { class: 'recording-title' }, title),
        h('span', { class: 'recording-meta' }, meta(summary))),
      badges.length ? h('span', { class: 'badges' }, badges) : null,
      actions
        ? h('span', { class: 'recording-actions' },
          h('button', { type: 'button', class: 'quiet', onclick: () => actions.reveal(summary) }, 'Show in Files'),
          h('button', { type: 'button', class: 'quiet danger-text', onclick: () => actions.remove(summary) }, 'Delete'))
        : null);
  }));
  emptyElement.hidden = summaries.length > 0;
}
