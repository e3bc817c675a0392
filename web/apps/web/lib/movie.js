// Whether a QuickTime/ISO movie holds a top-level "moov" atom: the writer adds it only
// when a movie is finished, so its absence marks a recording that cannot be played.
import fs from 'node:fs/promises';

export async function hasMovieIndex(file) {
  let handle;
  try {
    // Non-blocking: a named pipe in place of the movie must not hang the listing.
    handle = await fs.open(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
    const stat = await handle.stat();
    if (!stat.isFile()) return false;
    const length = BigInt(stat.size);
    if (length < 8n) return false;
    const buffer = Buffer.alloc(16);
    let offset = 0n;
    for (;;) {
      // Positions go in as plain numbers: this read takes a bigint position as "current".
      if (offset > BigInt(Number.MAX_SAFE_INTEGER)) return false;
      const { bytesRead } = await handle.read(buffer, 0, 16, Number(offset));
      if (bytesRead < 8) return false;
      if (buffer.toString('latin1', 4, 8) === 'moov') return true;
      let atomSize = BigInt(buffer.readUInt32BE(0));
      if (atomSize === 1n) {
        if (bytesRead < 16) return false;
        atomSize = buffer.readBigUInt64BE(8);
      } else if (atomSize === 0n) {
        return false; // runs to the end of the file, so nothing follows it
      }
      if (atomSize < 8n) return false;
      offset += atomSize;
      if (offset + 8n > length || offset >= 2n ** 64n) return false;
    }
  } catch {
    return false;
  } finally {
    await handle?.close().catch(() => {});
  }
}
