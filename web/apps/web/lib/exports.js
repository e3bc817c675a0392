// The "Exports" folder inside a recording folder, and names there that never replace a
// file: a finished export is linked (or copied exclusively) to a free name, so two
// exports racing for the same name both keep their own file.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs/promises';
import { constants } from 'node:fs';
import path from 'node:path';
import { MediaError } from './media.js';

export const EXPORTS = 'Exports';

// The Exports folder of a recording folder, made when missing. A link in its place
// could lead anywhere, so it is refused.
export async function exportsFolder(folder) {
  const dir = path.join(folder, EXPORTS);
  try {
    await fs.mkdir(dir);
  } catch (e) {
    if (e.code !== 'EEXIST') throw new MediaError(`The Exports folder could not be made: ${e.message}`);
  }
  const stat = await fs.lstat(dir);
  if (!stat.isDirectory()) {
    throw new MediaError('"Exports" in the recording folder is not a folder, so nothing was exported.', { status: 409 });
  }
  return dir;
}

// Marks that reorder text as it is shown: in a file name they make "gpj.exe" look like
// "exe.jpg" in a file manager.
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

// A title as a file name: no separators, no control or direction marks, not hidden (no
// leading dot, even after spaces), not empty.
export function fileStem(title, fallback) {
  const clean = (s) => String(s ?? '')
    .replace(BIDI_CONTROLS, '')
    .replace(/[\u0000-\u001f\u007f/\\]/g, ' ')
    .replace(/\s+/g, ' ')
    .replace(/^[\s.]+/, '')
    .slice(0, 120)
    .trim();
  return clean(title) || clean(fallback) || 'Recording';
}

const candidate = (stem, n, extension) => `${stem}${n === 1 ? '' : ` ${n}`}${extension}`;

// A hidden file in dir for work in progress; it is never listed as an export.
export const temporaryName = (dir, extension) => path.join(dir, `.partial-${process.pid}-${randomUUID()}${extension}`);

// Gives the finished file `temporary` a free name "stem.ext", "stem 2.ext", … in dir.
export async function publish(temporary, dir, stem, extension) {
  for (let n = 1; n < 10_000; n += 1) {
    const target = path.join(dir, candidate(stem, n, extension));
    try {
      await fs.link(temporary, target);
      await fs.unlink(temporary);
      return target;
    } catch (e) {
      if (e.code === 'EEXIST') continue;
      if (!['EPERM', 'ENOTSUP', 'EOPNOTSUPP', 'EXDEV', 'EMLINK'].includes(e.code)) throw e;
    }
    // A file system without hard links: an exclusive copy still never replaces a file.
    try {
      await fs.copyFile(temporary, target, constants.COPYFILE_EXCL);
      await fs.unlink(temporary);
      return target;
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
    }
  }
  throw new MediaError('No free name was found in the Exports folder.');
}

// A new folder "stem", "stem 2", … in dir.
export async function freshFolder(dir, stem) {
  for (let n = 1; n < 10_000; n += 1) {
    const target = path.join(dir, candidate(stem, n, ''));
    try {
      await fs.mkdir(target);
      return target;
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
    }
  }
  throw new MediaError('No free name was found in the Exports folder.');
}

// What a recording has exported so far: the visible entries of its Exports folder.
export async function listExports(folder) {
  try {
    const entries = await fs.readdir(path.join(folder, EXPORTS), { withFileTypes: true });
    return entries.filter((e) => !e.name.startsWith('.') && (e.isFile() || e.isDirectory())).map((e) => e.name).sort();
  } catch {
    return [];
  }
}
