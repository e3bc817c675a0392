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

// The visible files and folders of a recording's Exports folder, links left out; none
// when the folder is a link, which could lead anywhere.
async function readExports(folder) {
  try {
    const dir = path.join(folder, EXPORTS);
    if (!(await fs.lstat(dir)).isDirectory()) return [];
    const entries = await fs.readdir(dir, { withFileTypes: true });
    return entries.filter((e) => !e.name.startsWith('.') && (e.isFile() || e.isDirectory()));
  } catch {
    return [];
  }
}

// A guide's Markdown is a folder holding this file beside its page.
const MARKDOWN_GUIDE = 'guide.md';
const GUIDE_EXTENSION = '.html';

// The kind of an exported file by the name it ends in: "video" (an MP4, which the page
// plays) or "guide" (a guide's page, which it opens); null for any other file.
export function exportedFileKind(name) {
  const lower = name.toLowerCase();
  const is = (extension) => lower.endsWith(extension) && name.length > extension.length;
  if (is('.mp4')) return 'video';
  if (is(GUIDE_EXTENSION)) return 'guide';
  return null;
}

async function holdsMarkdownGuide(dir) {
  try {
    return (await fs.lstat(path.join(dir, MARKDOWN_GUIDE))).isFile();
  } catch {
    return false;
  }
}

// What a recording has exported, each entry with its kind: "video" (an MP4), "guide" (a
// guide's page), "markdown" (a guide's Markdown folder) or "other" (whatever else a person
// put there), in name order. The counts say how many videos and guides a person made: a
// guide export writes a page and a Markdown folder of the same name, which are one guide.
export async function exportedItems(folder) {
  const dir = path.join(folder, EXPORTS);
  const items = await Promise.all((await readExports(folder)).map(async (entry) => {
    let kind = entry.isFile() ? exportedFileKind(entry.name) : null;
    if (entry.isDirectory() && await holdsMarkdownGuide(path.join(dir, entry.name))) kind = 'markdown';
    return { name: entry.name, kind: kind ?? 'other' };
  }));
  items.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const pages = new Set(items.filter((i) => i.kind === 'guide').map((i) => i.name.slice(0, -GUIDE_EXTENSION.length)));
  const count = (kind) => items.filter((i) => i.kind === kind).length;
  const lonelyMarkdown = items.filter((i) => i.kind === 'markdown' && !pages.has(i.name)).length;
  return { items, videos: count('video'), guides: count('guide') + lonelyMarkdown };
}
