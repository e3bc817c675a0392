// The recordings under the root, read the way the recorder's library reads them, and
// the only ways this server touches them. Everything a request names is a folder name
// directly inside the root; symlinks are never followed, so nothing can lead outside.
import fs from 'node:fs/promises';
import { constants } from 'node:fs';
import path from 'node:path';
import { decodeSidecar } from './sidecar.js';
import { hasMovieIndex } from './movie.js';

export const MOVIE = 'recording.mov';
export const PARTIAL_MOVIE = 'recording.mov.part';
export const SIDECAR = 'recording.sidecar.json';
export const PROJECT = 'project.json';
export const SCRIPT = 'script.json';

// What a sidecar or project file may weigh before we refuse to parse it.
const MAX_JSON_BYTES = 64 * 1024 * 1024;
const DISTANT_PAST = new Date('0001-01-01T00:00:00Z');

export class RecordingError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const notFound = () => new RecordingError(404, 'No such recording.');

// A folder name as it may appear in a URL: one plain path component, not hidden.
export function isPlainName(name) {
  return typeof name === 'string'
    && name.length > 0
    && name.length <= 255
    && !name.startsWith('.')
    && !/[/\\\0]/.test(name);
}

async function lstatOrNull(file) {
  try {
    return await fs.lstat(file);
  } catch {
    return null;
  }
}

const isFile = (stat) => stat !== null && stat.isFile();

// The recording folder called `name`, proven to be a real directory inside the root.
export async function recordingFolder(root, name) {
  if (!isPlainName(name)) throw notFound();
  const folder = path.join(root, name);
  const stat = await lstatOrNull(folder);
  if (!stat || !stat.isDirectory()) throw notFound();
  // The root itself may be a link (a videos folder on another disk); its children may not.
  const [realRoot, realFolder] = await Promise.all([fs.realpath(root), fs.realpath(folder)]);
  if (path.dirname(realFolder) !== realRoot) throw notFound();
  return folder;
}

async function readSmallFile(file) {
  const handle = await fs.open(file, constants.O_RDONLY | constants.O_NOFOLLOW);
  try {
    const stat = await handle.stat();
    if (!stat.isFile() || stat.size > MAX_JSON_BYTES) throw new Error('not a readable file');
    return await handle.readFile('utf8');
  } finally {
    await handle.close().catch(() => {});
  }
}

// The movie of a folder: the finished one, else the one still being written.
async function findMovie(folder) {
  const finished = path.join(folder, MOVIE);
  const finishedStat = await lstatOrNull(finished);
  if (isFile(finishedStat)) return { moviePath: finished, stat: finishedStat, interrupted: false };
  const partial = path.join(folder, PARTIAL_MOVIE);
  const partialStat = await lstatOrNull(partial);
  if (isFile(partialStat)) return { moviePath: partial, stat: partialStat, interrupted: true };
  return null;
}

export async function readSidecar(folder) {
  try {
    const { document } = decodeSidecar(await readSmallFile(path.join(folder, SIDECAR)));
    return document ?? null;
  } catch {
    return null;
  }
}

async function readTitle(folder) {
  try {
    const project = JSON.parse(await readSmallFile(path.join(folder, PROJECT)));
    if (project !== null && typeof project === 'object' && !Array.isArray(project)
        && typeof project.title === 'string') {
      return project.title;
    }
  } catch {
    // a missing or malformed project file simply has no title
  }
  return null;
}

const isoSeconds = (date) => date.toISOString().replace(/\.\d{3}Z$/, 'Z');

// One folder as the recorder's library summarises it, or null when it holds no movie.
export async function summarize(folder) {
  const movie = await findMovie(folder);
  if (!movie) return null;
  const [sidecar, title, playable, script] = await Promise.all([
    readSidecar(folder),
    readTitle(folder),
    hasMovieIndex(movie.moviePath),
    lstatOrNull(path.join(folder, SCRIPT)),
  ]);
  const modified = Number.isFinite(movie.stat.mtimeMs) ? movie.stat.mtime : DISTANT_PAST;
  return {
    summary: {
      folderPath: folder,
      name: path.basename(folder),
      title,
      moviePath: movie.moviePath,
      sidecarPath: sidecar ? path.join(folder, SIDECAR) : null,
      modifiedAt: isoSeconds(modified),
      sizeBytes: movie.stat.size,
      durationMs: sidecar ? sidecar.media.durationMs : null,
      eventCount: sidecar ? sidecar.events.length : null,
      interrupted: movie.interrupted,
      playable,
      hasScript: script !== null,
    },
    sidecar,
    modified: modified.getTime(),
  };
}

// Every recording under the root, newest first; odd entries are skipped, never fatal.
export async function listRecordings(root) {
  let entries;
  try {
    entries = await fs.readdir(root, { withFileTypes: true });
  } catch (e) {
    if (e.code === 'ENOENT') return [];
    throw e;
  }
  const folders = entries
    .filter((entry) => entry.isDirectory() && !entry.name.startsWith('.'))
    .map((entry) => path.join(root, entry.name));
  const results = [];
  for (const folder of folders) {
    try {
      const result = await summarize(folder);
      if (result) results.push(result);
    } catch {
      // a folder that vanished or cannot be read is not listed
    }
  }
  results.sort((a, b) => b.modified - a.modified);
  return results.map((r) => r.summary);
}

export async function recordingDetails(root, name) {
  const folder = await recordingFolder(root, name);
  const result = await summarize(folder);
  if (!result) throw notFound();
  return { summary: result.summary, sidecar: result.sidecar };
}

// Opens the folder's movie for streaming; the handle never follows a link.
export async function openMovie(root, name) {
  const folder = await recordingFolder(root, name);
  const movie = await findMovie(folder);
  if (!movie) throw notFound();
  let handle;
  try {
    handle = await fs.open(movie.moviePath, constants.O_RDONLY | constants.O_NOFOLLOW);
  } catch {
    throw notFound();
  }
  const stat = await handle.stat();
  if (!stat.isFile()) {
    await handle.close();
    throw notFound();
  }
  return { handle, size: stat.size, modified: stat.mtime };
}

// Saves the title into the folder's project file, keeping anything else it holds.
// project.json is the one file this server ever writes.
export async function saveTitle(root, name, title) {
  const folder = await recordingFolder(root, name);
  if (!(await findMovie(folder))) throw notFound();
  const file = path.join(folder, PROJECT);
  const notPlain = () => new RecordingError(409, 'The project file of this recording is not a plain file.');
  const existing = await lstatOrNull(file);
  if (existing && !existing.isFile()) throw notPlain();
  let project = {};
  if (existing) {
    try {
      const parsed = JSON.parse(await readSmallFile(file));
      if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) project = parsed;
    } catch {
      // a malformed project file is replaced by a sound one
    }
  }
  project.title = title;
  let handle;
  try {
    handle = await fs.open(file, constants.O_WRONLY | constants.O_CREAT | constants.O_NOFOLLOW, 0o644);
  } catch (e) {
    if (e.code === 'ELOOP') throw notPlain();
    throw e;
  }
  try {
    const stat = await handle.stat();
    // A second name for the file could live outside the root; write only a file of our own.
    if (!stat.isFile() || stat.nlink > 1) throw notPlain();
    await handle.truncate(0);
    await handle.writeFile(`${JSON.stringify(project, null, 2)}\n`, 'utf8');
  } finally {
    await handle.close().catch(() => {});
  }
  return project;
}
