// Tells the pages when the recordings on disk change: a recording made by another
// Quillory or copied in, one moved to the trash, a title saved, an export finished from
// the command line. The folder is watched only while a page listens.
import fs from 'node:fs';
import path from 'node:path';
import { EXPORTS } from './exports.js';

// Changes come in bursts (a recording's folder, then its movie, then its sidecar): the
// pages hear of a burst once, this long after it ends.
export const SETTLE_MS = 250;
// How often a missing recordings folder is looked for again.
export const RETRY_MS = 1000;

// Whether a change of `name` can change what the list shows. Files come and go by name
// ("rename"); a file written in place ("change") matters only when it is one of the
// recording's JSON files, not a movie growing while it is recorded or exported. Hidden
// names are work in progress.
function matters(eventType, name) {
  if (name === null || name === undefined) return true;
  const text = String(name);
  if (text.startsWith('.')) return false;
  return eventType === 'rename' || text.endsWith('.json');
}

export class RecordingsWatch {
  constructor(root, { settleMs = SETTLE_MS, retryMs = RETRY_MS } = {}) {
    this.root = root;
    this.settleMs = settleMs;
    this.retryMs = retryMs;
    this.listeners = new Set();
    // The folder watched under each path: the root, its recording folders and their
    // Exports folders.
    this.watchers = new Map();
    this.rootIdentity = null;
    this.settleTimer = null;
    this.retryTimer = null;
  }

  get listenerCount() {
    return this.listeners.size;
  }

  // Calls listener() after each burst of changes; the function returned unsubscribes.
  subscribe(listener) {
    this.listeners.add(listener);
    if (this.listeners.size === 1) this.start();
    return () => {
      if (this.listeners.delete(listener) && this.listeners.size === 0) this.stop();
    };
  }

  close() {
    this.listeners.clear();
    this.stop();
  }

  start() {
    this.rootIdentity = this.identity();
    this.sync();
  }

  stop() {
    clearTimeout(this.settleTimer);
    clearTimeout(this.retryTimer);
    this.settleTimer = null;
    this.retryTimer = null;
    for (const watcher of this.watchers.values()) watcher.close();
    this.watchers.clear();
  }

  // The root's device and inode, or null while it is missing: a root removed and made
  // again is another folder, which the old watcher no longer sees.
  identity() {
    try {
      const stat = fs.statSync(this.root);
      return stat.isDirectory() ? `${stat.dev}:${stat.ino}` : null;
    } catch {
      return null;
    }
  }

  // Watches the root and what lies in it now; while the root is missing, looks for it
  // again until it is back.
  sync() {
    if (!this.watch(this.root)) {
      for (const watcher of this.watchers.values()) watcher.close();
      this.watchers.clear();
      clearTimeout(this.retryTimer);
      this.retryTimer = setTimeout(() => this.changed(), this.retryMs);
      return;
    }
    const wanted = new Set([this.root]);
    for (const entry of this.entries(this.root)) {
      const folder = path.join(this.root, entry);
      wanted.add(folder);
      if (this.entries(folder).includes(EXPORTS)) wanted.add(path.join(folder, EXPORTS));
    }
    for (const [dir, watcher] of this.watchers) {
      if (!wanted.has(dir)) {
        watcher.close();
        this.watchers.delete(dir);
      }
    }
    for (const dir of wanted) this.watch(dir);
  }

  // The visible folders in dir, links left out (the listing never follows them).
  entries(dir) {
    try {
      return fs.readdirSync(dir, { withFileTypes: true })
        .filter((e) => e.isDirectory() && !e.name.startsWith('.'))
        .map((e) => e.name);
    } catch {
      return [];
    }
  }

  // Watches dir unless it is watched already; false when it cannot be (gone, or the
  // system's watches are used up: then that folder's changes go unseen, nothing more).
  watch(dir) {
    if (this.watchers.has(dir)) return true;
    try {
      const watcher = fs.watch(dir, { persistent: false }, (eventType, name) => {
        if (matters(eventType, name)) this.changed();
      });
      // A watched folder that goes away ends its watcher; the next look drops it.
      watcher.on('error', () => {
        watcher.close();
        if (this.watchers.get(dir) === watcher) this.watchers.delete(dir);
        this.changed();
      });
      this.watchers.set(dir, watcher);
      return true;
    } catch {
      return false;
    }
  }

  // Something changed: once the burst settles, watch what is there now and tell the pages.
  changed() {
    if (this.listeners.size === 0) return;
    clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => this.settled(), this.settleMs);
  }

  settled() {
    this.settleTimer = null;
    const identity = this.identity();
    const missingBefore = this.rootIdentity === null;
    if (identity !== this.rootIdentity) {
      this.stop();
      this.rootIdentity = identity;
    }
    this.sync();
    // A root still missing is no news, only another look later.
    if (identity === null && missingBefore) return;
    for (const listener of [...this.listeners]) listener();
  }
}
