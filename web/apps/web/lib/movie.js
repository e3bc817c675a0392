// The top-level boxes of a QuickTime/ISO movie, and whether it holds a "moov" atom: the
// writer adds it only when a movie is finished, so its absence marks a recording that
// cannot be played.
import fs from 'node:fs/promises';

// The top-level boxes of an open file of `length` bytes, in order, as {type, offset,
// size, headerSize}. A box may run past the end of a file cut short; the walk stops after
// it, and at anything that is not a box header.
export async function* topLevelBoxes(handle, length) {
  const buffer = Buffer.alloc(16);
  let offset = 0;
  while (offset + 8 <= length) {
    const { bytesRead } = await handle.read(buffer, 0, 16, offset);
    if (bytesRead < 8) return;
    const type = buffer.toString('latin1', 4, 8);
    let size = buffer.readUInt32BE(0);
    let headerSize = 8;
    if (size === 1) {
      if (bytesRead < 16) return;
      const wide = buffer.readBigUInt64BE(8);
      // Past what a file can hold: no box of a real file.
      if (wide > BigInt(Number.MAX_SAFE_INTEGER)) return;
      size = Number(wide);
      headerSize = 16;
    } else if (size === 0) {
      // Runs to the end of the file, so nothing follows it.
      yield { type, offset, size: length - offset, headerSize, toEnd: true };
      return;
    }
    if (size < headerSize) return;
    yield { type, offset, size, headerSize };
    offset += size;
  }
}

export async function hasMovieIndex(file) {
  let handle;
  try {
    // Non-blocking: a named pipe in place of the movie must not hang the listing.
    handle = await fs.open(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
    const stat = await handle.stat();
    if (!stat.isFile()) return false;
    for await (const box of topLevelBoxes(handle, stat.size)) {
      if (box.type === 'moov') return true;
    }
    return false;
  } catch {
    return false;
  } finally {
    await handle?.close().catch(() => {});
  }
}
