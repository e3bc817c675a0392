// Quillory's editor server. The recorder runs it with the socket to serve on as descriptor
// QUILLORY_LISTEN_FD and this launch's secret in QUILLORY_LAUNCH_SECRET, and asks it to
// prove the secret before showing it (lib/launch.js). `node server.js --dev` serves the
// same pages on http://localhost:3091/home for working on the editor without the
// recorder; `PORT=N node server.js` on http://127.0.0.1:N/home. It only ever listens on
// the loopback interface.
import { createEditorServer } from './lib/app.js';
import { recordingsRoot } from './lib/root.js';

const log = (line) => console.log(`${new Date().toISOString()} ${line}`);

// What the recorder hands over is for this process alone, not for ffmpeg and its kind.
const launchSecret = process.env.QUILLORY_LAUNCH_SECRET || undefined;
const listenFd = process.env.QUILLORY_LISTEN_FD;
delete process.env.QUILLORY_LAUNCH_SECRET;
delete process.env.QUILLORY_LISTEN_FD;

const development = process.argv.includes('--dev') || process.env.NODE_ENV === 'development';
// HOSTNAME is not ours to follow: shells and containers export one (0.0.0.0 among them),
// and the editor must never be reachable from another machine.
const hostname = development ? 'localhost' : '127.0.0.1';
let listenOn;
if (listenFd !== undefined) {
  if (!/^\d{1,4}$/.test(listenFd)) {
    log(`QUILLORY_LISTEN_FD must be a descriptor number, not "${listenFd}"`);
    process.exit(2);
  }
  listenOn = { fd: Number(listenFd) };
} else {
  const requestedPort = process.env.PORT ?? (development ? '3091' : '');
  const port = /^\d{1,5}$/.test(requestedPort) ? Number(requestedPort) : NaN;
  if (!(port >= 0 && port <= 65535)) {
    log(`PORT must be a port number, not "${requestedPort}"`);
    process.exit(2);
  }
  // A development server binds "localhost" as its IPv4 loopback: that is what
  // http://localhost:3091 reaches in every browser (they fall back from ::1).
  listenOn = { port, host: '127.0.0.1' };
}
const root = recordingsRoot();

// The names a page may have used to reach us. Port 0 asks the system for a free port,
// so the list is made once the real port is known.
function ownHosts(boundPort) {
  const hosts = new Set([`127.0.0.1:${boundPort}`, `${hostname}:${boundPort}`]);
  if (development) hosts.add(`localhost:${boundPort}`);
  return [...hosts];
}

const server = await createEditorServer({ root, hostsFor: ownHosts, log, launchSecret });

server.on('error', (e) => {
  log(`cannot listen on ${listenOn.fd !== undefined ? `descriptor ${listenOn.fd}` : `${hostname}:${listenOn.port}`}: ${e.message}`);
  process.exit(1);
});

server.listen(listenOn, () => {
  const address = server.address();
  // A socket handed over must be the loopback one the recorder made; anything else is
  // refused rather than served.
  if (address?.address !== '127.0.0.1') {
    log(`refusing to serve on ${address?.address ?? 'an unknown address'}: only 127.0.0.1`);
    process.exit(1);
  }
  log(`${development ? 'development' : 'production'} editor on http://${hostname}:${address.port}/home`);
  log(`recordings: ${root}`);
});

function shutDown(signal) {
  log(`${signal}: shutting down`);
  // An export cut short leaves neither its ffmpeg nor its unfinished file behind.
  const exportsGone = server.cancelExports();
  server.close(() => exportsGone.finally(() => process.exit(0)));
  server.closeAllConnections();
  // Connections that linger past this are cut by the exit.
  exportsGone.finally(() => setTimeout(() => process.exit(0), 2000).unref());
}
process.on('SIGTERM', () => shutDown('SIGTERM'));
process.on('SIGINT', () => shutDown('SIGINT'));
