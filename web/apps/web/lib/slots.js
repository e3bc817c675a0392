// A fixed number of slots taken in the order they were asked for: what bounds the
// ffmpeg and ffprobe children and the exports that run at once.
export class Slots {
  constructor(size) {
    this.size = size;
    this.busy = 0;
    this.waiting = [];
  }

  // Resolves with release() once a slot is free. An abort while waiting leaves the line
  // and rejects with the signal's reason; a slot already taken stays taken until release().
  acquire(signal) {
    if (signal?.aborted) return Promise.reject(signal.reason);
    if (this.busy < this.size) {
      this.busy += 1;
      return Promise.resolve(this.releaser());
    }
    return new Promise((resolve, reject) => {
      const waiter = { resolve, reject, signal, onAbort: null };
      waiter.onAbort = () => {
        this.waiting = this.waiting.filter((w) => w !== waiter);
        reject(signal.reason);
      };
      signal?.addEventListener('abort', waiter.onAbort, { once: true });
      this.waiting.push(waiter);
    });
  }

  // Whether the next acquire() waits.
  get full() {
    return this.busy >= this.size;
  }

  releaser() {
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const next = this.waiting.shift();
      if (!next) {
        this.busy -= 1;
        return;
      }
      // The slot passes straight to the next in line.
      next.signal?.removeEventListener('abort', next.onAbort);
      next.resolve(this.releaser());
    };
  }
}

// Runs work() in a slot and frees the slot when it settles.
export async function inSlot(slots, signal, work) {
  const release = await slots.acquire(signal);
  try {
    return await work();
  } finally {
    release();
  }
}
