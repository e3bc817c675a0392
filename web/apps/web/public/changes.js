// The editor server's word that the recordings on disk changed (one made elsewhere, one
// removed, an export finished), so a page lists them afresh without a reload.

// Calls onChange() after each change. A stream lost while the server restarts comes back
// by itself, and the page then looks again for what it missed meanwhile.
export function onRecordingsChange(onChange) {
  if (typeof EventSource !== 'function') return;
  const source = new EventSource('/api/changes');
  let lost = false;
  source.addEventListener('recordings', () => onChange());
  source.addEventListener('error', () => { lost = true; });
  source.addEventListener('open', () => {
    if (lost) onChange();
    lost = false;
  });
}
