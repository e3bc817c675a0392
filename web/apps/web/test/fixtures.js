// A throwaway recordings root with a few recordings as the recorder leaves them, odd
// folders beside them, and a folder outside the root that nothing may reach.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { finishLikeTheRecorder, makeRecorderMovie } from './movies.js';

const run = promisify(execFile);
export const APP_DIR = fileURLToPath(new URL('..', import.meta.url));

export const NAMES = {
  good: 'Recording 2026-03-14 at 09.26.53',
  interrupted: 'Recording 2026-03-14 at 10.00.00',
  odd: 'Recording with odd files',
};

const atom = (type, payload = Buffer.alloc(0)) => {
  const header = Buffer.alloc(8);
  header.writeUInt32BE(8 + payload.length, 0);
  header.write(type, 4, 'latin1');
  return Buffer.concat([header, payload]);
};

export const EVENTS = [
  { id: 'evt-0001', t: 400, type: 'appSwitch', to: { bundleId: 'org.example.TextEditor', name: 'Text Editor', pid: 10 } },
  {
    id: 'evt-0002', t: 900, type: 'click', button: 'left', clickCount: 1, point: { x: 100, y: 200 },
    element: { role: 'AXButton', title: 'Save', frame: { x: 90, y: 190, width: 60, height: 24 } },
  },
  { id: 'evt-0003', t: 1600, type: 'scroll', point: { x: 300, y: 300 }, deltaX: 0, deltaY: -3, phase: 'began' },
  {
    id: 'evt-0004', t: 2300, type: 'appSwitch',
    from: { bundleId: 'org.example.TextEditor', name: 'Text Editor', pid: 10 },
    to: { bundleId: 'org.example.Files', name: 'Files', pid: 11 },
  },
  { id: 'evt-0005', t: 2700, type: 'click', button: 'left', clickCount: 2, point: { x: 5, y: 5 } },
];

export function sidecarFor(durationMs, events) {
  const startedAt = '2026-03-14T09:26:53.589Z';
  return {
    createdAt: startedAt,
    displays: [{ bounds: { height: 240, width: 320, x: 0, y: 0 }, displayId: 1, isPrimary: true, scaleFactor: 1 }],
    events,
    media: {
      durationMs, fps: 15, hasMicrophone: false, hasSystemAudio: true, height: 240,
      videoPath: 'recording.mov', width: 320,
    },
    recorder: { name: 'Quillory', os: 'Debian GNU/Linux 12', version: '0.0.0' },
    recordingId: '0b0e5c1e-8a7e-4f0e-9d55-0c1e7c3c9a11',
    schemaVersion: '0.0.0',
    timebase: { startedAt, unit: 'ms' },
  };
}

// A real 3-second H.264/AAC QuickTime movie with its index first, as exports and older
// recordings are: the movie route sends it as it is.
async function makeMovie(file) {
  await run('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=15:duration=3',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-shortest', '-movflags', '+faststart', '-f', 'mov', file,
  ], { timeout: 120_000 });
}

// A recording of `seconds` whose movie is laid out as the recorder's finish in place
// leaves it (its index after its samples), with a sidecar of no events.
export async function addRecordingFinishedInPlace(root, name, { seconds = 3 } = {}) {
  const folder = path.join(root, name);
  await fs.mkdir(folder, { recursive: true });
  const moviePath = path.join(folder, 'recording.mov');
  await makeRecorderMovie(moviePath, { seconds });
  await finishLikeTheRecorder(moviePath);
  await fs.writeFile(path.join(folder, 'recording.sidecar.json'), JSON.stringify(sidecarFor(seconds * 1000, [])));
  return moviePath;
}

async function setTime(file, isoDate) {
  const when = new Date(isoDate);
  await fs.utimes(file, when, when);
}

export async function makeFixtures() {
  const base = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-web-'));
  const root = path.join(base, 'Quillory');
  const outside = path.join(base, 'outside');
  await fs.mkdir(path.join(outside, 'secret'), { recursive: true });
  await fs.writeFile(path.join(outside, 'secret', 'recording.mov'), 'SECRET MOVIE');
  await fs.writeFile(path.join(outside, 'project.json'), '{"title":"outside"}');

  const good = path.join(root, NAMES.good);
  await fs.mkdir(good, { recursive: true });
  await makeMovie(path.join(good, 'recording.mov'));
  await fs.writeFile(path.join(good, 'recording.sidecar.json'), JSON.stringify(sidecarFor(3000, EVENTS), null, 2));
  await fs.writeFile(path.join(good, 'project.json'), JSON.stringify({ title: 'Saving a file', keep: [1, 2] }));
  await setTime(path.join(good, 'recording.mov'), '2026-03-14T09:27:00Z');

  // Cut off while recording: only the partial movie, with no index.
  const interrupted = path.join(root, NAMES.interrupted);
  await fs.mkdir(interrupted);
  await fs.writeFile(path.join(interrupted, 'recording.mov.part'),
    Buffer.concat([atom('ftyp', Buffer.from('qt  \0\0\0\0qt  ')), Buffer.from([0, 0, 0, 0]), Buffer.from('mdat'), Buffer.alloc(64)]));
  await setTime(path.join(interrupted, 'recording.mov.part'), '2026-03-14T10:05:00Z');

  // A finished movie with an undecodable sidecar and a title that is not text.
  const odd = path.join(root, NAMES.odd);
  await fs.mkdir(odd);
  await fs.writeFile(path.join(odd, 'recording.mov'), Buffer.concat([atom('ftyp'), atom('wide'), atom('mdat', Buffer.alloc(32)), atom('moov')]));
  await fs.writeFile(path.join(odd, 'recording.sidecar.json'), '{"events": [{"type": "teleport"}]');
  await fs.writeFile(path.join(odd, 'project.json'), '{"title": 42}');
  await fs.writeFile(path.join(odd, 'script.json'), '{}');
  await setTime(path.join(odd, 'recording.mov'), '2026-03-13T08:00:00Z');

  // Things that are not recordings, and links that lead out of the root.
  await fs.writeFile(path.join(root, 'notes.txt'), 'not a recording');
  await fs.mkdir(path.join(root, '.hidden'));
  await fs.writeFile(path.join(root, '.hidden', 'recording.mov'), 'hidden');
  await fs.mkdir(path.join(root, 'no movie here'));
  await fs.symlink(path.join(outside, 'secret'), path.join(root, 'escape'));
  const linked = path.join(root, 'linked movie');
  await fs.mkdir(linked);
  await fs.symlink(path.join(outside, 'secret', 'recording.mov'), path.join(linked, 'recording.mov'));
  const linkedProject = path.join(root, 'linked project');
  await fs.mkdir(linkedProject);
  await fs.writeFile(path.join(linkedProject, 'recording.mov'), atom('moov'));
  await fs.symlink(path.join(outside, 'project.json'), path.join(linkedProject, 'project.json'));

  return { base, root, outside, cleanup: () => fs.rm(base, { recursive: true, force: true }) };
}

// Starts server.js on a free loopback port; resolves once it has said where it listens.
export function startServer({ root, dev = false, env = {} } = {}) {
  const args = [path.join(APP_DIR, 'server.js')];
  if (dev) args.push('--dev');
  const child = spawn(process.execPath, args, {
    cwd: APP_DIR,
    env: {
      ...process.env, NODE_ENV: dev ? 'development' : 'production', HOSTNAME: '127.0.0.1', PORT: '0',
      QUILLORY_RECORDINGS_DIR: root, ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const started = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${output}`)), 60_000);
    const onData = (chunk) => {
      output += chunk;
      const match = /editor on http:\/\/[^:]+:(\d+)\/home/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => { output += chunk; });
    exited.then(() => { clearTimeout(timer); reject(new Error(`server exited early:\n${output}`)); });
  });
  return started.then((port) => ({
    port,
    origin: `http://127.0.0.1:${port}`,
    child,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  }));
}

// ffmpeg and ffprobe behind wrappers that note how many of them run at once (each notes
// the count it sees as it starts, itself included) and which arguments they had; the
// real tools do the work. Hand `dir` to a server as QUILLORY_FFMPEG_DIR.
export async function countingTools(base) {
  const dir = await fs.mkdtemp(path.join(base, 'tools-'));
  const log = path.join(dir, 'log');
  await fs.mkdir(log);
  for (const tool of ['ffmpeg', 'ffprobe']) {
    const { stdout } = await run('sh', ['-c', `command -v ${tool}`]);
    await fs.writeFile(path.join(dir, tool), `#!/bin/sh
: > "${log}/running.$$"
ls "${log}" | grep -c '^running\\.' >> "${log}/counts"
printf '%s\\n' "$*" >> "${log}/calls"
sleep 0.1
"${stdout.trim()}" "$@"
status=$?
rm -f "${log}/running.$$"
exit $status
`, { mode: 0o755 });
  }
  const lines = async (name) => (await fs.readFile(path.join(log, name), 'utf8').catch(() => '')).split('\n').filter(Boolean);
  return {
    dir,
    calls: () => lines('calls'),
    mostAtOnce: async () => Math.max(0, ...(await lines('counts')).map(Number)),
  };
}
