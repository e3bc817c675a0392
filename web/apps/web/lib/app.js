// The editor's HTTP server: its pages, their assets, and the recording routes.
import fs from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { fileURLToPath } from 'node:url';
import {
  RecordingError, cleanTrim, exportSource, listRecordings, openExport, openMovie, readScript, recordingDetails,
  recordingFolder, saveProject, saveScript,
} from './recordings.js';
import { MediaError } from './media.js';
import { layoutBytes, movieLayout, plainLayout } from './fast-start.js';
import { ExportJobs } from './jobs.js';
import { ScriptError, cleanScript, stepShot } from './guide.js';
import { framePicture, prepareFramePictures } from './frames.js';
import { exportVideo } from './video-export.js';
import { exportGuide } from './guide-export.js';
import { answerLaunch } from './launch.js';
import { RecordingsWatch } from './watch.js';

const PUBLIC_DIR = fileURLToPath(new URL('../public/', import.meta.url));
const MAX_BODY_BYTES = 64 * 1024;
// A guide of many long steps is still far below this.
const MAX_SCRIPT_BYTES = 8 * 1024 * 1024;
// Past its limit a body is still read and thrown away for this much more, so that a
// client still sending reads our 413 instead of a reset connection.
const DRAIN_LIMIT_BYTES = 16 * 1024 * 1024;
const MAX_TITLE_LENGTH = 500;
// Pages following changes at once: the home page and a few recording pages, in
// Quillory's window and a browser or two. Each holds a connection open.
export const MAX_CHANGE_LISTENERS = 16;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// Pages show texts that other applications chose (window titles, element labels), so
// nothing but our own scripts may run and nothing may frame us.
const PAGE_POLICY = [
  "default-src 'self'", "img-src 'self' data:", "media-src 'self'", "style-src 'self'",
  "script-src 'self'", "object-src 'none'", "base-uri 'none'", "frame-ancestors 'none'",
  "form-action 'none'",
].join('; ');

const PAGES = { '/home': 'home.html', '/recording': 'recording.html' };

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The assets are read once: a request can only ever name one of these files.
async function loadAssets() {
  const assets = new Map();
  for (const entry of await fs.readdir(PUBLIC_DIR, { withFileTypes: true })) {
    const type = TYPES[path.extname(entry.name)];
    if (entry.isFile() && type) {
      assets.set(entry.name, { type, body: await fs.readFile(path.join(PUBLIC_DIR, entry.name)) });
    }
  }
  return assets;
}

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    ...extra,
  });
  res.end(res.req.method === 'HEAD' ? undefined : body);
}

const sendJson = (res, status, value) =>
  send(res, status, 'application/json; charset=utf-8', JSON.stringify(value));

// bytes=a-b, bytes=a- or bytes=-n; anything else (several ranges included) means the whole file.
export function parseRange(header, size) {
  const match = /^bytes=(\d*)-(\d*)$/.exec(header ?? '');
  if (!match || (match[1] === '' && match[2] === '')) return null;
  let start;
  let end;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    if (suffix === 0) return { unsatisfiable: true };
    start = Math.max(0, size - suffix);
    end = size - 1;
  } else {
    start = Number(match[1]);
    end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
    if (match[2] !== '' && Number(match[2]) < start) return null;
  }
  if (start >= size) return { unsatisfiable: true };
  return { start, end };
}

// A validator of exactly the bytes served: the file by identity, size and time, and
// whether it is sent as it is or with its index first.
function movieTag(stat, layout) {
  const parts = [stat.ino, stat.size, Math.round(stat.mtimeMs * 1000), layout.size].map((n) => n.toString(36));
  return `"${parts.join('-')}"`;
}

// A range asked with If-Range holds only while the movie is the one the client has.
const stillCurrent = (ifRange, tag, lastModified) => ifRange === undefined || ifRange === tag || ifRange === lastModified;

async function serveMovie(req, res, root, name) {
  const { handle, stat, interrupted } = await openMovie(root, name);
  let layout;
  try {
    // A movie still being written changes with every fragment: it goes out as it is.
    layout = interrupted ? plainLayout(stat.size) : await movieLayout(handle, stat);
  } catch (e) {
    await handle.close();
    throw e;
  }
  await sendFile(req, res, { handle, stat, layout, type: 'video/quicktime' });
}

// An exported guide is a page of its own: its style and pictures are inline, and it runs
// nothing, whatever the texts it quotes. The recording page shows it in a frame.
const GUIDE_POLICY = [
  "default-src 'none'", 'img-src data:', "style-src 'unsafe-inline'", 'sandbox', "base-uri 'none'",
  "form-action 'none'", "frame-ancestors 'self'",
].join('; ');

async function serveExport(req, res, root, name, file) {
  const { handle, stat, kind } = await openExport(root, name, file);
  const extra = kind === 'guide' ? { 'Content-Security-Policy': GUIDE_POLICY } : {};
  await sendFile(req, res, {
    handle, stat, layout: plainLayout(stat.size), type: kind === 'guide' ? TYPES['.html'] : 'video/mp4', extra,
  });
}

// Sends the bytes of `layout` read from the open `handle`, whole or the range asked for,
// and closes the handle.
async function sendFile(req, res, { handle, stat, layout, type, extra = {} }) {
  const { size } = layout;
  const lastModified = stat.mtime.toUTCString();
  const tag = movieTag(stat, layout);
  const headers = {
    'Content-Type': type,
    'Accept-Ranges': 'bytes',
    'Last-Modified': lastModified,
    ETag: tag,
    'Cache-Control': 'no-cache',
    'Cross-Origin-Resource-Policy': 'same-origin',
    ...extra,
  };
  const range = stillCurrent(req.headers['if-range'], tag, lastModified) ? parseRange(req.headers.range, size) : null;
  if (range?.unsatisfiable) {
    await handle.close();
    res.writeHead(416, { ...headers, 'Content-Range': `bytes */${size}`, 'Content-Length': 0 });
    res.end();
    return;
  }
  const start = range ? range.start : 0;
  const end = range ? range.end : size - 1;
  const length = size === 0 ? 0 : end - start + 1;
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
  res.writeHead(range ? 206 : 200, { ...headers, 'Content-Length': length });
  if (req.method === 'HEAD' || length === 0) {
    await handle.close();
    res.end();
    return;
  }
  // A client that goes away ends the pipeline; a file cut short meanwhile cuts the answer.
  await pipeline(Readable.from(layoutBytes(handle, layout, start, end)), res)
    .catch(() => res.destroy())
    .finally(() => handle.close());
}

function readBody(req, limit = MAX_BODY_BYTES) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let total = 0;
    req.on('data', (chunk) => {
      total += chunk.length;
      if (total > limit) {
        // Answer 413 at once and let a modest excess drain so the client reads the
        // answer; a sender that keeps going is cut off.
        reject(new HttpError(413, 'The request is too large.'));
        if (total > limit + DRAIN_LIMIT_BYTES) req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// The API answers only the editor's own pages. A browser says where a request comes
// from: Sec-Fetch-Site for every request (our pages' fetch(), <img> and <video> say
// "same-origin", an address typed in says "none"), and Origin for scripts' requests
// other than GET. Another site, even a page on another port of this machine
// ("same-site"), could otherwise probe which recordings exist through an <img> and
// make us decode movies, so it is refused before any work starts. A request with
// neither header (curl, the recorder) comes from no web page.
function checkOwnPage(req, ownOrigins) {
  const site = req.headers['sec-fetch-site'];
  const origin = req.headers.origin;
  if ((site !== undefined && site !== 'same-origin' && site !== 'none')
      || (origin !== undefined && !ownOrigins.has(origin.toLowerCase()))) {
    throw new HttpError(403, 'Requests from other sites are refused.');
  }
}

async function readJson(req, what, limit) {
  const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (type !== 'application/json') throw new HttpError(415, `Send the ${what} as application/json.`);
  let body;
  try {
    body = JSON.parse(await readBody(req, limit));
  } catch (e) {
    if (e instanceof HttpError) throw e;
    throw new HttpError(400, `The ${what} is not valid JSON.`);
  }
  if (body === null || typeof body !== 'object' || Array.isArray(body)) throw new HttpError(400, `The ${what} must be a JSON object.`);
  return body;
}

async function updateProject(req, res, root, name) {
  const body = await readJson(req, 'project');
  const changes = {};
  if (body.title !== undefined || body.trim === undefined) {
    if (typeof body.title !== 'string') throw new HttpError(400, 'The title must be a string.');
    if (body.title.length > MAX_TITLE_LENGTH) {
      throw new HttpError(400, `The title is longer than ${MAX_TITLE_LENGTH} characters.`);
    }
    changes.title = body.title;
  }
  if (body.trim !== undefined) {
    changes.trim = body.trim === null ? null : cleanTrim(body.trim);
    if (changes.trim === null && body.trim !== null) {
      throw new HttpError(400, 'A trim needs fromMs and toMs, with fromMs before toMs.');
    }
  }
  const project = await saveProject(root, name, changes);
  sendJson(res, 200, { title: typeof project.title === 'string' ? project.title : null, trim: cleanTrim(project.trim) });
}

const flag = (v) => v === true;
const optionalSeconds = (v, what) => {
  if (v === undefined || v === null) return undefined;
  if (typeof v !== 'number' || !Number.isFinite(v) || v < 0) throw new HttpError(400, `"${what}" must be a number of seconds.`);
  return v;
};

async function startExport(req, res, context, name) {
  const body = await readJson(req, 'export');
  const folder = await recordingFolder(context.root, name);
  const source = await exportSource(folder);
  const { env } = context;
  let work;
  if (body.kind === 'video') {
    const options = {
      from: optionalSeconds(body.from, 'from'),
      to: optionalSeconds(body.to, 'to'),
      clicks: flag(body.clicks),
      zoom: flag(body.zoom),
      systemAudio: body.systemAudio !== false,
      microphone: body.microphone !== false,
    };
    work = async (signal, onProgress) => ({ video: await exportVideo({ ...source, options, signal, onProgress, env }) });
  } else if (body.kind === 'guide') {
    work = async (signal, onProgress) => {
      const { script } = await readScript(folder);
      return { guide: await exportGuide({ ...source, script, signal, onProgress, env }) };
    };
  } else {
    throw new HttpError(400, 'Say which export: "video" or "guide".');
  }
  sendJson(res, 202, context.jobs.start(folder, body.kind, work));
}

async function exportRoute(req, res, context, name) {
  const folder = await recordingFolder(context.root, name);
  if (req.method === 'GET' || req.method === 'HEAD') {
    sendJson(res, 200, context.jobs.get(folder) ?? { state: 'none' });
  } else if (req.method === 'POST') {
    await startExport(req, res, context, name);
  } else if (req.method === 'DELETE') {
    sendJson(res, 200, await context.jobs.cancel(folder));
  } else {
    throw new HttpError(405, 'Method not allowed.');
  }
}

async function scriptRoute(req, res, context, name) {
  const folder = await recordingFolder(context.root, name);
  if (req.method === 'GET' || req.method === 'HEAD') {
    const { moviePath } = await exportSource(folder);
    const answer = await readScript(folder);
    // The page asks for every step's picture next: one pass makes them all.
    const shots = answer.script.steps.filter((s) => s.kind === 'step').map(stepShot);
    if (shots.length) await prepareFramePictures({ moviePath, shots, env: context.env }).catch(() => {});
    sendJson(res, 200, answer);
  } else if (req.method === 'PUT') {
    const script = cleanScript(await readJson(req, 'guide', MAX_SCRIPT_BYTES));
    sendJson(res, 200, { saved: true, script: await saveScript(context.root, name, script) });
  } else {
    throw new HttpError(405, 'Method not allowed.');
  }
}

function wholeNumbers(params, key, count) {
  if (!params.has(key)) return null;
  const parts = params.get(key).split(',').map((p) => (p.trim() === '' ? NaN : Number(p)));
  if (parts.length !== count || !parts.every((n) => Number.isInteger(n) && Math.abs(n) < 100_000)) {
    throw new HttpError(400, `"${key}" is ${count} whole numbers separated by commas.`);
  }
  return parts;
}

// "X,Y,WIDTH,HEIGHT" under `key`, when given.
function rectParam(params, key) {
  const r = wholeNumbers(params, key, 4);
  if (r && (r[2] <= 0 || r[3] <= 0)) throw new HttpError(400, `A ${key} has a width and a height.`);
  return r && { x: r[0], y: r[1], width: r[2], height: r[3] };
}

// ?t=MILLISECONDS[&box=X,Y,WIDTH,HEIGHT][&point=X,Y][&window=X,Y,WIDTH,HEIGHT] in movie
// pixels.
function frameQuery(query) {
  const params = new URLSearchParams(query ?? '');
  const t = Number(params.get('t'));
  if (!params.has('t') || !Number.isFinite(t) || t < 0 || t > 1e9) throw new HttpError(400, 'Say when: t in milliseconds.');
  const point = wholeNumbers(params, 'point', 2);
  return {
    ms: t,
    box: rectParam(params, 'box'),
    point: point && { x: point[0], y: point[1] },
    window: rectParam(params, 'window'),
  };
}

async function frameRoute(req, res, context, name, query) {
  if (req.method !== 'GET' && req.method !== 'HEAD') throw new HttpError(405, 'Method not allowed.');
  const shot = frameQuery(query);
  const source = await exportSource(await recordingFolder(context.root, name));
  const file = await framePicture({ moviePath: source.moviePath, ...shot, env: context.env });
  send(res, 200, 'image/png', await fs.readFile(file), { 'Cache-Control': 'private, max-age=3600' });
}

// GET /api/changes: an event stream that says "recordings" after each burst of changes
// to the recordings on disk, so the pages list them afresh without a reload.
function changesRoute(req, res, context) {
  if (req.method !== 'GET') throw new HttpError(405, 'Method not allowed.');
  const { watch } = context;
  if (watch.listenerCount >= MAX_CHANGE_LISTENERS) {
    throw new HttpError(503, 'Too many pages are following changes. Close some editor windows.');
  }
  res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-store' });
  // A page that loses the stream (the editor restarting) asks again after this long.
  res.write('retry: 2000\n\n');
  const unsubscribe = watch.subscribe(() => res.write('event: recordings\ndata: {}\n\n'));
  res.on('close', unsubscribe);
}

function decodeSegments(pathname) {
  try {
    return pathname.split('/').slice(1).map((segment) => decodeURIComponent(segment));
  } catch {
    throw new HttpError(400, 'Malformed address.');
  }
}

async function route(req, res, context) {
  const { root, assets } = context;
  const [pathname, query] = (req.url ?? '/').split('?');
  const method = req.method;
  const readOnly = method === 'GET' || method === 'HEAD';

  if (pathname === '/') {
    if (!readOnly) throw new HttpError(405, 'Method not allowed.');
    res.writeHead(302, { Location: '/home', 'Content-Length': 0 });
    res.end();
    return;
  }
  if (PAGES[pathname]) {
    if (!readOnly) throw new HttpError(405, 'Method not allowed.');
    const page = assets.get(PAGES[pathname]);
    send(res, 200, page.type, page.body, { 'Content-Security-Policy': PAGE_POLICY });
    return;
  }
  const segments = decodeSegments(pathname);
  if (segments[0] === 'assets' && segments.length === 2) {
    const asset = assets.get(segments[1]);
    if (!asset || !readOnly) throw new HttpError(404, 'Not found.');
    send(res, 200, asset.type, asset.body, { 'Cache-Control': 'no-cache' });
    return;
  }
  if (segments[0] === 'api') {
    // Movies, pictures and answers alike are for our pages only, even where a browser
    // would let another site embed them.
    res.setHeader('Cross-Origin-Resource-Policy', 'same-origin');
    checkOwnPage(req, context.ownOrigins);
  }
  if (segments[0] === 'api' && segments[1] === 'changes' && segments.length === 2) {
    changesRoute(req, res, context);
    return;
  }
  if (segments[0] === 'api' && segments[1] === 'recordings') {
    const name = segments[2];
    const action = segments.length === 4 ? segments[3] : undefined;
    if (segments.length === 2) {
      if (!readOnly) throw new HttpError(405, 'Method not allowed.');
      sendJson(res, 200, await listRecordings(root));
      return;
    }
    if (segments.length === 3) {
      if (!readOnly) throw new HttpError(405, 'Method not allowed.');
      sendJson(res, 200, await recordingDetails(root, name));
      return;
    }
    if (action === 'movie') {
      if (!readOnly) throw new HttpError(405, 'Method not allowed.');
      await serveMovie(req, res, root, name);
      return;
    }
    if (action === 'project') {
      if (method !== 'PUT') throw new HttpError(405, 'Method not allowed.');
      await updateProject(req, res, root, name);
      return;
    }
    if (action === 'export') {
      await exportRoute(req, res, context, name);
      return;
    }
    if (action === 'script') {
      await scriptRoute(req, res, context, name);
      return;
    }
    if (action === 'frame') {
      await frameRoute(req, res, context, name, query);
      return;
    }
    if (segments[3] === 'exports' && segments.length === 5) {
      if (!readOnly) throw new HttpError(405, 'Method not allowed.');
      await serveExport(req, res, root, name, segments[4]);
      return;
    }
  }
  throw new HttpError(404, 'Not found.');
}

// Options: root (the recordings folder); hostsFor(port), the Host values we answer
// once we listen on that port (port 0 picks a free one, so it is known only then); log;
// launchSecret, the recorder's secret of this launch (see launch.js), none by hand.
export async function createEditorServer({ root, hostsFor, log = console.log, env = process.env, launchSecret }) {
  const assets = await loadAssets();
  let allowedHosts = new Set();
  const context = {
    root, assets, env, ownOrigins: new Set(), jobs: new ExportJobs(log), watch: new RecordingsWatch(root),
  };

  const server = http.createServer(async (req, res) => {
    const started = Date.now();
    res.on('finish', () => {
      log(`${req.method} ${req.url} ${res.statusCode} ${Date.now() - started}ms`);
    });
    res.setHeader('X-Content-Type-Options', 'nosniff');
    res.setHeader('Referrer-Policy', 'no-referrer');
    // Another site's page reaching us through a name that resolves here (DNS
    // rebinding) still sends its own name as Host; only our own address passes.
    const host = (req.headers.host ?? '').toLowerCase();
    if (!allowedHosts.has(host)) {
      send(res, 403, 'text/plain; charset=utf-8', 'This server answers only on its own address.\n');
      return;
    }
    const launch = answerLaunch(launchSecret, req.url ?? '/');
    if (launch) {
      send(res, launch.status, 'text/plain; charset=utf-8', launch.body);
      return;
    }
    try {
      await route(req, res, context);
    } catch (e) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (e instanceof HttpError || e instanceof RecordingError || e instanceof ScriptError
          || (e instanceof MediaError && e.status < 500)) {
        sendJson(res, e.status, { error: e.message });
      } else {
        log(`error: ${req.method} ${req.url}: ${e?.stack ?? e}`);
        // ffmpeg's failures are worth reading; anything else is ours and stays in the log.
        sendJson(res, 500, { error: e instanceof MediaError ? e.message : 'Something went wrong in the editor server.' });
      }
    }
  });
  server.cancelExports = () => context.jobs.cancelAll();
  server.on('close', () => context.watch.close());
  server.on('listening', () => {
    allowedHosts = new Set(hostsFor(server.address().port).map((h) => h.toLowerCase()));
    context.ownOrigins = new Set([...allowedHosts].map((h) => `http://${h}`));
  });
  return server;
}
