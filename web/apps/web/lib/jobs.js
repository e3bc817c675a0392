// Exports that run in the background, one per recording at a time and a few for all
// recordings together; the page asks how far one is and may cancel it.
import { MediaError } from './media.js';
import { inSlot, Slots } from './slots.js';

// Exports running at once across all recordings. One export already keeps the cores
// busy; a second beside it only makes both finish later. The others wait their turn,
// still "running" to the page, with "queued" set.
export const MAX_RUNNING_EXPORTS = 1;

export class ExportJobs {
  constructor(log = () => {}) {
    this.byFolder = new Map();
    this.log = log;
    this.nextId = 1;
    this.slots = new Slots(MAX_RUNNING_EXPORTS);
  }

  // The job of a folder: the running one, else the last one that ended, else null.
  get(folder) {
    const job = this.byFolder.get(folder);
    return job ? job.view() : null;
  }

  // Starts work(signal, onProgress) -> files for the folder, unless one runs already.
  start(folder, kind, work) {
    const current = this.byFolder.get(folder);
    if (current && current.state === 'running') {
      throw new MediaError('An export of this recording is already running. Wait for it, or cancel it.', { status: 409 });
    }
    const controller = new AbortController();
    const job = {
      id: this.nextId++, kind, state: 'running', queued: this.slots.full, fraction: 0, secondsLeft: null, files: null, error: null, controller,
      view() {
        const { id, state, queued, fraction, secondsLeft, files, error } = this;
        return { id, kind: this.kind, state, queued, fraction, secondsLeft, files, error };
      },
    };
    this.byFolder.set(folder, job);
    const onProgress = ({ fraction, secondsLeft }) => {
      job.fraction = fraction;
      job.secondsLeft = secondsLeft;
    };
    job.done = inSlot(this.slots, controller.signal, () => {
      job.queued = false;
      return work(controller.signal, onProgress);
    })
      .then((files) => {
        Object.assign(job, { state: 'done', queued: false, fraction: 1, secondsLeft: 0, files });
      }, (e) => {
        job.queued = false;
        if (controller.signal.aborted) job.state = 'cancelled';
        else {
          job.state = 'failed';
          job.error = e instanceof Error && (e.status || e instanceof MediaError) ? e.message : 'The export failed.';
          if (!(e instanceof MediaError)) this.log(`export failed: ${e?.stack ?? e}`);
        }
      });
    return job.view();
  }

  // Cancels the folder's running export; resolves once its files are gone.
  async cancel(folder) {
    const job = this.byFolder.get(folder);
    if (!job || job.state !== 'running') {
      throw new MediaError('No export of this recording is running.', { status: 409 });
    }
    job.controller.abort();
    await job.done;
    return job.view();
  }

  // Cancels every running export (the server is going away); resolves once their work
  // files are gone.
  async cancelAll() {
    const running = [...this.byFolder.values()].filter((job) => job.state === 'running');
    for (const job of running) job.controller.abort();
    await Promise.all(running.map((job) => job.done));
  }
}
