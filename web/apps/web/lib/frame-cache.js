// The folder of cached pictures, kept under a size: when a new picture takes it past
// the limit, the pictures used longest ago go first. Which were used when survives a
// restart as each file's modification time.
import fs from 'node:fs/promises';
import path from 'node:path';
import { writeFileInPlace } from './write-file.js';

// A few hundred whole 1080p frames, or thousands of the cropped pictures most steps
// have: a long guide's worth, small beside a cache folder.
export const MAX_CACHE_BYTES = 256 * 1024 * 1024;
// A picture someone was just handed stays at least this long, so a guide whose pictures
// alone pass the limit still finds every one of them when it reads them.
export const KEEP_USED_MS = 60_000;

export class FrameCache {
  constructor(dir, { maxBytes = MAX_CACHE_BYTES, keepUsedMs = KEEP_USED_MS, now = Date.now } = {}) {
    this.dir = dir;
    this.maxBytes = maxBytes;
    this.keepUsedMs = keepUsedMs;
    this.now = now;
    // name -> { bytes, usedAt }, least recently used first.
    this.entries = null;
    this.bytes = 0;
    this.loading = null;
  }

  pathOf(name) {
    return path.join(this.dir, name);
  }

  // Reads the folder once; a folder that cannot be made is tried again next time.
  async load() {
    this.loading ??= this.scan().catch((e) => {
      this.loading = null;
      throw e;
    });
    await this.loading;
  }

  // The pictures already there, oldest use first; only plain visible files count.
  async scan() {
    await fs.mkdir(this.dir, { recursive: true });
    const found = [];
    for (const name of await fs.readdir(this.dir)) {
      if (name.startsWith('.')) continue;
      const stat = await fs.lstat(this.pathOf(name)).catch(() => null);
      if (stat?.isFile()) found.push([name, { bytes: stat.size, usedAt: stat.mtimeMs }]);
    }
    found.sort((a, b) => a[1].usedAt - b[1].usedAt);
    this.entries = new Map(found);
    this.bytes = found.reduce((sum, [, entry]) => sum + entry.bytes, 0);
  }

  // Marks the picture used now, here and in its file's time for the next process.
  async remember(name, bytes) {
    const usedAt = this.now();
    this.forget(name);
    this.entries.set(name, { bytes, usedAt });
    this.bytes += bytes;
    const when = new Date(usedAt);
    await fs.utimes(this.pathOf(name), when, when).catch(() => {});
  }

  forget(name) {
    const entry = this.entries.get(name);
    if (!entry) return;
    this.entries.delete(name);
    this.bytes -= entry.bytes;
  }

  // Whether the picture is there, as a plain file (a link in its place is not one of
  // ours and is never read through); marks it used.
  async has(name) {
    await this.load();
    const stat = await fs.lstat(this.pathOf(name)).catch(() => null);
    if (!stat?.isFile()) {
      this.forget(name);
      return false;
    }
    await this.remember(name, stat.size);
    return true;
  }

  // Stores the picture's bytes under its name, then trims the folder to its limit.
  async put(name, bytes) {
    await this.load();
    await writeFileInPlace(this.pathOf(name), bytes);
    await this.remember(name, bytes.length);
    await this.trim();
  }

  async trim() {
    for (const [name, entry] of this.entries) {
      if (this.bytes <= this.maxBytes || this.now() - entry.usedAt < this.keepUsedMs) break;
      this.forget(name);
      await fs.unlink(this.pathOf(name)).catch(() => {});
    }
  }
}
