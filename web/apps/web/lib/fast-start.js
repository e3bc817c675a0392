// A recording is finished in place: its samples stay where they were written, inside one
// free box, and its index ("moov") is appended at the end, so the stop takes no time at
// any length. Players that read a movie as a stream (GStreamer's qtdemux, and with it
// WebKitGTK's <video>) need the index before the samples and play nothing of that. So the
// movie route answers the layout the file would have with its index moved to the front,
// without copying the file: its ftyp, the index with every chunk offset shifted by the
// index's new place, then the rest of the file as it is, the free box holding the samples
// named "mdat". Only the index is held in memory.
import { topLevelBoxes } from './movie.js';

// An hour at 60 frames a second with two audio tracks has an index of about 3 MB.
const MAX_INDEX_BYTES = 32 * 1024 * 1024;
// Real movies have a handful of top-level boxes; walking millions of tiny ones is no
// movie's layout.
const MAX_TOP_LEVEL_BOXES = 1024;
// The indexes kept for the next range request of the same file.
const MAX_CACHED_BYTES = 64 * 1024 * 1024;
const MAX_CACHED_LAYOUTS = 64;
const MAX_STCO_OFFSET = 0xffffffff;
// Where chunk tables sit: moov > trak > mdia > minf > stbl > stco | co64.
const TABLE_PATH = ['trak', 'mdia', 'minf', 'stbl'];
const READ_BYTES = 256 * 1024;

// The boxes directly inside buffer[start, end), or null when one of them runs past it.
function children(buffer, start, end) {
  const out = [];
  let at = start;
  while (at < end) {
    if (end - at < 8) return null;
    let size = buffer.readUInt32BE(at);
    let headerSize = 8;
    if (size === 1) {
      if (end - at < 16) return null;
      const wide = buffer.readBigUInt64BE(at + 8);
      size = wide > BigInt(end - at) ? Infinity : Number(wide);
      headerSize = 16;
    } else if (size === 0) {
      size = end - at;
    }
    if (size < headerSize || size > end - at) return null;
    out.push({ type: buffer.toString('latin1', at + 4, at + 8), start: at, bodyStart: at + headerSize, end: at + size });
    at += size;
  }
  return out;
}

// The entries of a chunk offset box ("stco" 32-bit, "co64" 64-bit), or null when its
// count does not match its size.
function chunkOffsets(buffer, box) {
  const width = box.type === 'co64' ? 8 : 4;
  const body = box.end - box.bodyStart;
  if (body < 8) return null;
  const count = buffer.readUInt32BE(box.bodyStart + 4);
  if (8 + count * width !== body) return null;
  const offsets = new Array(count);
  for (let i = 0, at = box.bodyStart + 8; i < count; i += 1, at += width) {
    if (width === 4) {
      offsets[i] = buffer.readUInt32BE(at);
    } else {
      const wide = buffer.readBigUInt64BE(at);
      if (wide > BigInt(Number.MAX_SAFE_INTEGER)) return null;
      offsets[i] = Number(wide);
    }
  }
  return offsets;
}

const header = (type, size) => {
  const out = Buffer.alloc(8);
  out.writeUInt32BE(size, 0);
  out.write(type, 4, 'latin1');
  return out;
};

// The chunk offset box with every entry shifted, 64-bit when `wide`.
function shiftedTable(buffer, box, wide, shift) {
  const offsets = chunkOffsets(buffer, box);
  const width = wide || box.type === 'co64' ? 8 : 4;
  const out = Buffer.alloc(16 + offsets.length * width);
  out.writeUInt32BE(out.length, 0);
  out.write(width === 8 ? 'co64' : 'stco', 4, 'latin1');
  buffer.copy(out, 8, box.bodyStart, box.bodyStart + 4); // version and flags
  out.writeUInt32BE(offsets.length, 12);
  offsets.forEach((offset, i) => {
    if (width === 8) out.writeBigUInt64BE(BigInt(shift(offset)), 16 + i * 8);
    else out.writeUInt32BE(shift(offset), 16 + i * 4);
  });
  return out;
}

// Every chunk offset table of the index, or null when its boxes do not nest properly.
function chunkTables(buffer, start, end, depth = 0) {
  const boxes = children(buffer, start, end);
  if (!boxes) return null;
  const tables = [];
  for (const box of boxes) {
    if (depth === TABLE_PATH.length && (box.type === 'stco' || box.type === 'co64')) {
      const offsets = chunkOffsets(buffer, box);
      if (!offsets) return null;
      tables.push({ type: box.type, offsets });
    } else if (box.type === TABLE_PATH[depth]) {
      const inner = chunkTables(buffer, box.bodyStart, box.end, depth + 1);
      if (!inner) return null;
      tables.push(...inner);
    }
  }
  return tables;
}

// The body [start, end) rebuilt with shifted chunk tables, as a list of buffers; a
// container on the way to them gets a new header of its new size.
function rebuilt(buffer, start, end, wide, shift, depth = 0) {
  const parts = [];
  for (const box of children(buffer, start, end)) {
    if (depth === TABLE_PATH.length && (box.type === 'stco' || box.type === 'co64')) {
      parts.push(shiftedTable(buffer, box, wide, shift));
    } else if (box.type === TABLE_PATH[depth]) {
      const inner = rebuilt(buffer, box.bodyStart, box.end, wide, shift, depth + 1);
      const size = 8 + inner.reduce((sum, p) => sum + p.length, 0);
      parts.push(header(box.type, size), ...inner);
    } else {
      parts.push(buffer.subarray(box.start, box.end));
    }
  }
  return parts;
}

function rebuiltIndex(buffer, bodyStart, wide, shift) {
  const body = Buffer.concat(rebuilt(buffer, bodyStart, buffer.length, wide, shift));
  return Buffer.concat([header('moov', 8 + body.length), body]);
}

async function readExactly(handle, length, position) {
  const buffer = Buffer.alloc(length);
  let done = 0;
  while (done < length) {
    const { bytesRead } = await handle.read(buffer, done, length - done, position + done);
    if (bytesRead === 0) return null;
    done += bytesRead;
  }
  return buffer;
}

// The first index after `from` in the sorted list, by bisection.
function firstAtOrAfter(sorted, from) {
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (sorted[middle] < from) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The byte pieces of the layout: {start, end} of the file or {bytes}, in order.
function pieces(size, front, index, edits) {
  const out = [{ start: 0, end: front }, { bytes: index }];
  let at = front;
  for (const edit of edits) {
    out.push({ start: at, end: edit.at }, { bytes: edit.bytes });
    at = edit.at + edit.length;
  }
  out.push({ start: at, end: size });
  return out.filter((p) => (p.bytes ? p.bytes.length > 0 : p.end > p.start));
}

// The layout of the movie in `handle` (`size` bytes) with its index first, as {size,
// pieces}, or null when it has its index first already, is no single-index movie whose
// boxes fill the file exactly, or anything of it does not add up: such a file is served
// as it is.
export async function fastStartLayout(handle, size) {
  const boxes = [];
  for await (const box of topLevelBoxes(handle, size)) {
    boxes.push(box);
    if (boxes.length > MAX_TOP_LEVEL_BOXES) return null;
  }
  const last = boxes.at(-1);
  if (!last || last.offset + last.size !== size) return null;
  const indexes = boxes.filter((b) => b.type === 'moov');
  // Fragments ("moof") carry sample tables of their own that no shift reaches.
  if (indexes.length !== 1 || boxes.some((b) => b.type === 'moof')) return null;
  const [moov] = indexes;
  const front = boxes[0].type === 'ftyp' ? boxes[0].size : 0;
  if (moov.offset === front || moov.size > MAX_INDEX_BYTES) return null;
  const buffer = await readExactly(handle, moov.size, moov.offset);
  if (!buffer) return null;
  const tables = chunkTables(buffer, moov.headerSize, buffer.length);
  if (!tables) return null;
  const indexEnd = moov.offset + moov.size;
  const offsets = tables.flatMap((t) => t.offsets).sort((a, b) => a - b);
  if (offsets.length === 0 || offsets[0] >= moov.offset) return null;
  if (offsets[0] < front || offsets.at(-1) >= size) return null;
  if (firstAtOrAfter(offsets, moov.offset) !== firstAtOrAfter(offsets, indexEnd)) return null;

  const shiftFor = (indexLength) => (o) => (o < moov.offset ? o + indexLength : o - moov.size + indexLength);
  let index = rebuiltIndex(buffer, moov.headerSize, false, () => 0);
  const needsWide = tables.some((t) => t.type === 'stco') && shiftFor(index.length)(offsets.at(-1)) > MAX_STCO_OFFSET;
  if (needsWide) index = rebuiltIndex(buffer, moov.headerSize, true, () => 0);
  index = rebuiltIndex(buffer, moov.headerSize, needsWide, shiftFor(index.length));

  // A free or skip box that holds samples (the recorder's, of a movie finished in place)
  // becomes media data: a reader skips free space without looking inside.
  const edits = [{ at: moov.offset, length: moov.size, bytes: Buffer.alloc(0) }];
  for (const box of boxes) {
    const holdsSamples = firstAtOrAfter(offsets, box.offset) !== firstAtOrAfter(offsets, box.offset + box.size);
    if ((box.type === 'free' || box.type === 'skip') && holdsSamples) {
      edits.push({ at: box.offset + 4, length: 4, bytes: Buffer.from('mdat', 'latin1') });
    }
  }
  edits.sort((a, b) => a.at - b.at);
  return { size: size - moov.size + index.length, indexBytes: index.length, pieces: pieces(size, front, index, edits) };
}

// The bytes [start, end] of a layout (or of the whole file, without one), read as sent.
export async function* layoutBytes(handle, layout, start, end) {
  let at = 0;
  for (const piece of layout.pieces) {
    const length = piece.bytes ? piece.bytes.length : piece.end - piece.start;
    const from = Math.max(start, at) - at;
    const to = Math.min(end + 1, at + length) - at;
    at += length;
    if (from >= to) continue;
    if (piece.bytes) {
      yield piece.bytes.subarray(from, to);
      continue;
    }
    for (let position = piece.start + from; position < piece.start + to;) {
      const wanted = Math.min(READ_BYTES, piece.start + to - position);
      const buffer = Buffer.allocUnsafe(wanted);
      const { bytesRead } = await handle.read(buffer, 0, wanted, position);
      if (bytesRead === 0) throw new Error('The movie became shorter while it was sent.');
      yield buffer.subarray(0, bytesRead);
      position += bytesRead;
    }
  }
}

export const plainLayout = (size) => ({ size, indexBytes: 0, pieces: [{ start: 0, end: size }] });

// Layouts of the files served lately, keyed by the file and its size and time, so the
// range requests of one playback read its index once.
const cache = new Map();
// Built one at a time: each may hold an index of megabytes while it is made.
let building = Promise.resolve();

function evict() {
  let bytes = 0;
  for (const entry of cache.values()) bytes += entry.bytes;
  for (const [key, entry] of cache) {
    if (bytes <= MAX_CACHED_BYTES && cache.size <= MAX_CACHED_LAYOUTS) break;
    if (!entry.settled) continue;
    cache.delete(key);
    bytes -= entry.bytes;
  }
}

// The layout to serve for the open movie with `stat`: its index first when it is not.
export function movieLayout(handle, stat) {
  const key = `${stat.dev}:${stat.ino}:${stat.size}:${stat.mtimeMs}`;
  const cached = cache.get(key);
  if (cached) {
    cache.delete(key);
    cache.set(key, cached);
    return cached.promise;
  }
  const entry = { bytes: 0, settled: false };
  entry.promise = building.then(() => fastStartLayout(handle, stat.size)).then((layout) => {
    entry.settled = true;
    entry.bytes = layout ? layout.indexBytes : 0;
    evict();
    return layout ?? plainLayout(stat.size);
  }, (e) => {
    cache.delete(key);
    throw e;
  });
  building = entry.promise.catch(() => {});
  cache.set(key, entry);
  return entry.promise;
}
