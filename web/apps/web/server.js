// Quillory's editor server. The recorder runs it with HOSTNAME and PORT set and polls
// GET /home until it answers; `node server.js --dev` serves the same pages on
// http://localhost:3091/home for working on the editor without the recorder.
import { createEditorServer } from './lib/app.js';
import { recordingsRoot } from './lib/root.js';

const log = (line) => console.log(`${new Date().toISOString()} ${line}`);

const development = process.argv.includes('--dev') || process.env.NODE_ENV === 'development';
// Development ignores HOSTNAME: shells and containers often export one of their own.
const hostname = development ? 'localhost' : process.env.HOSTNAME || '127.0.0.1';
const requestedPort = process.env.PORT ?? (development ? '3091' : '');
const port = /^\d{1,5}$/.test(requestedPort) ? Number(requestedPort) : NaN;
if (!(port >= 0 && port <= 65535)) {
  log(`PORT must be a port number, not "${requestedPort}"`);
  process.exit(2);
}
const root = recordingsRoot();

// The names a page may have used to reach us. Port 0 asks the system for a free port,
// so the list is made once the real port is known.
function ownHosts(boundPort) {
  const hosts = new Set([`127.0.0.1:${boundPort}`, `${hostname}:${boundPort}`]);
  if (development) hosts.add(`localhost:${boundPort}`);
  return [...hosts];
}

const server = await createEditorServer({ root, hostsFor: ownHosts, log });

server.on('error', (e) => {
  log(`cannot listen on ${hostname}:${port}: ${e.message}`);
  process.exit(1);
});

// A development server binds "localhost" as its IPv4 loopback: that is what
// http://localhost:3091 reaches in every browser (they fall back from ::1).
const bindAddress = development ? '127.0.0.1' : hostname;
server.listen(port, bindAddress, () => {
  const boundPort = server.address().port;
  log(`${development ? 'development' : 'production'} editor on http://${hostname}:${boundPort}/home`);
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
