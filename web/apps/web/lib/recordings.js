// The recordings under the root, read the way the recorder's library reads them, and
// the only ways this server touches them. Everything a request names is a folder name
// directly inside the root; symlinks are never followed, so nothing can lead outside.
import fs from 'node:fs/promises';
import { constants } from 'node:fs';
import path from 'node:path';
import { decodeSidecar } from './sidecar.js';
import { jsonText, parseJson } from './strict-json.js';
import { hasMovieIndex } from './movie.js';
import { EXPORTS, exportedFileKind, exportedItems } from './exports.js';
import { cleanScript, generatedGuide, trimmedScript } from './guide.js';
import { writeFileInPlace } from './write-file.js';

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
// Something other than a link: the library lists a folder whose movie name is taken by
// anything, and the listing must never follow a link out of the root.
const isPresent = (stat) => stat !== null && !stat.isSymbolicLink();
// Non-blocking: a named pipe in place of a file must not hang whoever opens it.
const READ_IN_PLACE = constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK;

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

async function readSmallBytes(file) {
  const handle = await fs.open(file, READ_IN_PLACE);
  try {
    const stat = await handle.stat();
    if (!stat.isFile() || stat.size > MAX_JSON_BYTES) throw new Error('not a readable file');
    return await handle.readFile();
  } finally {
    await handle.close().catch(() => {});
  }
}

const readSmallFile = async (file) => (await readSmallBytes(file)).toString('utf8');
// A file the recorder's library reads too, read as strictly as it does.
const readRecorderJson = async (file) => jsonText(await readSmallBytes(file));

// The movie of a folder: the finished one, else the one still being written. It may be
// something other than a file (then nothing plays or exports it).
async function findMovie(folder) {
  const finished = path.join(folder, MOVIE);
  const finishedStat = await lstatOrNull(finished);
  if (isPresent(finishedStat)) return { moviePath: finished, stat: finishedStat, interrupted: false };
  const partial = path.join(folder, PARTIAL_MOVIE);
  const partialStat = await lstatOrNull(partial);
  if (isPresent(partialStat)) return { moviePath: partial, stat: partialStat, interrupted: true };
  return null;
}

export async function readSidecar(folder) {
  try {
    const { document } = decodeSidecar(await readRecorderJson(path.join(folder, SIDECAR)));
    return document ?? null;
  } catch {
    return null;
  }
}

// A trim as the project keeps it: in and out points in milliseconds, in order.
export function cleanTrim(value) {
  if (value === null || typeof value !== 'object') return null;
  const { fromMs, toMs } = value;
  if (![fromMs, toMs].every((v) => typeof v === 'number' && Number.isFinite(v) && v >= 0)) return null;
  return fromMs < toMs ? { fromMs, toMs } : null;
}

// The title and trim of a folder's project file; a missing or malformed file has neither.
export async function readProject(folder) {
  try {
    const project = parseJson(await readRecorderJson(path.join(folder, PROJECT)));
    if (project !== null && typeof project === 'object' && !Array.isArray(project)) {
      return { title: typeof project.title === 'string' ? project.title : null, trim: cleanTrim(project.trim) };
    }
  } catch {
    // no project yet
  }
  return { title: null, trim: null };
}

const readTitle = async (folder) => (await readProject(folder)).title;

const isoSeconds = (date) => date.toISOString().replace(/\.\d{3}Z$/, 'Z');

// One folder as the recorder's library summarises it, or null when it holds no movie.
export async function summarize(folder) {
  const movie = await findMovie(folder);
  if (!movie) return null;
  const [sidecar, title, playable, script, exported] = await Promise.all([
    readSidecar(folder),
    readTitle(folder),
    hasMovieIndex(movie.moviePath),
    // Only whether something is there, as the library asks it: a link counts by what it
    // leads to, and nothing is read through it.
    fs.stat(path.join(folder, SCRIPT)).catch(() => null),
    exportedItems(folder),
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
      exportCount: exported.items.length,
      videoCount: exported.videos,
      guideCount: exported.guides,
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
  const [project, exported] = await Promise.all([readProject(folder), exportedItems(folder)]);
  return { summary: result.summary, sidecar: result.sidecar, trim: project.trim, exports: exported.items };
}

// What an export needs of a folder: its finished movie, sidecar, title and trim.
export async function exportSource(folder) {
  const movie = await findMovie(folder);
  if (!movie || movie.interrupted || !isFile(movie.stat)) {
    throw new RecordingError(409, 'This recording has no finished movie to export.');
  }
  const [sidecar, project] = await Promise.all([readSidecar(folder), readProject(folder)]);
  return { folder, moviePath: movie.moviePath, sidecar, title: project.title, trim: project.trim };
}

// The guide of a folder: the one a person saved, else one made from the sidecar inside
// the trim (the saved one unless `range` gives another). A saved guide keeps the steps a
// later trim leaves out, so widening the trim again brings them back; exports leave them
// out, and the notice says how many.
export async function readScript(folder, range = undefined) {
  const trim = range === undefined ? (await readProject(folder)).trim : range;
  let text;
  try {
    text = await readSmallFile(path.join(folder, SCRIPT));
  } catch {
    return madeFromRecording(folder, trim);
  }
  let script;
  try {
    script = cleanScript(JSON.parse(text));
  } catch {
    return {
      ...(await madeFromRecording(folder, trim)),
      problem: 'The saved guide could not be read, so this one was made afresh from the recording.',
    };
  }
  const outside = script.steps.length - trimmedScript(script, trim).steps.length;
  const notice = outside === 1 ? 'One step or note lies outside the trim: it stays here and is left out of exported guides.'
    : `${outside} steps and notes lie outside the trim: they stay here and are left out of exported guides.`;
  return { saved: true, script, ...(outside ? { notice } : {}) };
}

// The guide made from the sidecar, with a notice when it leaves clicks out.
async function madeFromRecording(folder, trim) {
  const { script, notice } = generatedGuide(await readSidecar(folder), trim);
  return { saved: false, script, ...(notice ? { notice } : {}) };
}

// Opens the folder's movie for streaming; the handle never follows a link. `interrupted`
// says it is the movie of a recording cut off while it was written.
export async function openMovie(root, name) {
  const folder = await recordingFolder(root, name);
  const movie = await findMovie(folder);
  if (!movie) throw notFound();
  const { handle, stat } = await openPlainFile(movie.moviePath, notFound);
  return { handle, stat, interrupted: movie.interrupted };
}

// The file opened for streaming, never through a link, with its attributes; `missing()`
// is thrown when it is not there or is not a plain file.
async function openPlainFile(file, missing) {
  let handle;
  try {
    handle = await fs.open(file, READ_IN_PLACE);
  } catch {
    throw missing();
  }
  const stat = await handle.stat();
  if (!stat.isFile()) {
    await handle.close();
    throw missing();
  }
  return { handle, stat };
}

// Opens a video or a guide's page that the recording `name` exported, to be played or
// read: a plain file directly in its Exports folder, never reached through a link.
// `kind` is "video" or "guide".
export async function openExport(root, name, file) {
  const folder = await recordingFolder(root, name);
  if (!isPlainName(file)) {
    throw new RecordingError(400, 'An export is named by its file name in the recording’s Exports folder.');
  }
  const kind = exportedFileKind(file);
  const noExport = () => new RecordingError(404, 'This recording has no such video or guide.');
  const exportsStat = await lstatOrNull(path.join(folder, EXPORTS));
  if (!kind || !exportsStat || !exportsStat.isDirectory()) throw noExport();
  return { ...(await openPlainFile(path.join(folder, EXPORTS, file), noExport)), kind };
}

// Writes to one folder run one after another, so a save always reads what the save
// before it wrote. Keyed by the folder's path under the root.
const folderQueues = new Map();

function serialised(folder, work) {
  const previous = folderQueues.get(folder) ?? Promise.resolve();
  const result = previous.then(work);
  const tail = result.catch(() => {});
  folderQueues.set(folder, tail);
  tail.then(() => {
    if (folderQueues.get(folder) === tail) folderQueues.delete(folder);
  });
  return result;
}

const notPlain = () => new RecordingError(409, 'The project file of this recording is not a plain file.');
const notProject = () => new RecordingError(409,
  'The project file of this recording is not a valid JSON object, so it was left as it is. '
  + 'Repair or remove project.json in the recording folder, then save again.');

// The project as it is on disk ({} when there is none) and the mode to keep. A project
// that cannot be read as a JSON object is refused: merging a title into it would lose
// what it holds.
async function readProjectForUpdate(file) {
  let handle;
  try {
    handle = await fs.open(file, READ_IN_PLACE);
  } catch (e) {
    if (e.code === 'ENOENT') return { project: {}, mode: 0o644 };
    if (e.code === 'ELOOP') throw notPlain();
    throw e;
  }
  let text;
  let stat;
  try {
    stat = await handle.stat();
    // A second name for the file could live outside the root; replace only a file of our own.
    if (!stat.isFile() || stat.nlink > 1) throw notPlain();
    if (stat.size > MAX_JSON_BYTES) throw notProject();
    text = await handle.readFile('utf8');
  } finally {
    await handle.close().catch(() => {});
  }
  let project;
  try {
    project = JSON.parse(text);
  } catch {
    throw notProject();
  }
  if (project === null || typeof project !== 'object' || Array.isArray(project)) throw notProject();
  return { project, mode: stat.mode & 0o777 };
}

// Replaces the file whole, unless its name has become a link or gained a second name
// since it was read.
function replaceFile(file, text, mode) {
  return writeFileInPlace(file, text, {
    mode,
    beforeRename: async () => {
      const current = await lstatOrNull(file);
      if (current && (!current.isFile() || current.nlink > 1)) throw notPlain();
    },
  });
}

// Saves the title and the trim (each when given; a null trim removes it) into the
// folder's project file, keeping anything else it holds.
export async function saveProject(root, name, changes) {
  const folder = await recordingFolder(root, name);
  return serialised(folder, async () => {
    if (!(await findMovie(folder))) throw notFound();
    const file = path.join(folder, PROJECT);
    const { project, mode } = await readProjectForUpdate(file);
    if (changes.title !== undefined) project.title = changes.title;
    if (changes.trim === null) delete project.trim;
    else if (changes.trim !== undefined) project.trim = changes.trim;
    await replaceFile(file, `${JSON.stringify(project, null, 2)}\n`, mode);
    return project;
  });
}

export const saveTitle = (root, name, title) => saveProject(root, name, { title });

// Saves a checked guide as script.json, replacing the one before whole.
export async function saveScript(root, name, script) {
  const folder = await recordingFolder(root, name);
  return serialised(folder, async () => {
    if (!(await findMovie(folder))) throw notFound();
    const file = path.join(folder, SCRIPT);
    const current = await lstatOrNull(file);
    if (current && (!current.isFile() || current.nlink > 1)) {
      throw new RecordingError(409, 'The guide file of this recording is not a plain file.');
    }
    await replaceFile(file, `${JSON.stringify(script, null, 2)}\n`, current ? current.mode & 0o777 : 0o644);
    return script;
  });
}
