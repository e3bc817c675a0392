// How this server writes a file: the whole content under a fresh hidden name beside the
// final one, created exclusively and never through a link (O_EXCL|O_NOFOLLOW), then
// renamed into place. A rename replaces a link at the final name itself, never what it
// leads to, and a reader sees the old file or the new one, never a part of either.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs/promises';
import { constants } from 'node:fs';
import path from 'node:path';

const CREATE_NEW = constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL | constants.O_NOFOLLOW;

// beforeRename() may still refuse (throw) once the content is safely on disk, e.g.
// because the final name changed meanwhile; nothing is left behind then.
export async function writeFileInPlace(file, data, { mode = 0o644, beforeRename = async () => {} } = {}) {
  const temporary = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.${randomUUID()}.tmp`);
  const handle = await fs.open(temporary, CREATE_NEW, mode);
  try {
    try {
      await handle.writeFile(data);
      await handle.chmod(mode);
      await handle.sync();
    } finally {
      await handle.close();
    }
    await beforeRename();
    await fs.rename(temporary, file);
  } catch (e) {
    await fs.unlink(temporary).catch(() => {});
    throw e;
  }
}
