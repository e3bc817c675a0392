// The editor's exports from the command line (`quillory export` runs this):
//   node export.js FOLDER [--from SECONDS] [--to SECONDS] [--clicks] [--zoom] [--guide]
// Prints {"video": path, "guide": {"html": path, "markdown": path} | null} as JSON;
// exits 1 with the reason on standard error when it cannot.
import fs from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { exportSource, readScript } from './lib/recordings.js';
import { exportVideo } from './lib/video-export.js';
import { exportGuide } from './lib/guide-export.js';

const USAGE = 'usage: quillory export FOLDER [--from SECONDS] [--to SECONDS] [--clicks] [--zoom] [--guide]';

function fail(message, status = 1) {
  process.stderr.write(`quillory export: ${message}\n`);
  process.exit(status);
}

function parse(argv) {
  try {
    return parseArgs({
      args: argv,
      allowPositionals: true,
      options: {
        from: { type: 'string' }, to: { type: 'string' }, clicks: { type: 'boolean' }, zoom: { type: 'boolean' },
        guide: { type: 'boolean' }, 'no-system-audio': { type: 'boolean' }, 'no-microphone': { type: 'boolean' },
        help: { type: 'boolean', short: 'h' },
      },
    });
  } catch (e) {
    return fail(`${e.message}\n${USAGE}`, 64);
  }
}

function seconds(text, what) {
  if (text === undefined) return undefined;
  const value = Number(text);
  if (text.trim() === '' || !Number.isFinite(value) || value < 0) fail(`--${what} must be a number of seconds, not "${text}".`, 64);
  return value;
}

// A progress line that rewrites itself, only where a person watches.
function progressLine(label) {
  if (!process.stderr.isTTY) return { update() {}, done() {} };
  let last = '';
  return {
    update({ fraction, secondsLeft }) {
      const left = Number.isFinite(secondsLeft) && secondsLeft > 0 ? `, ${Math.ceil(secondsLeft)} s left` : '';
      const line = `${label} ${Math.floor(fraction * 100)}%${left}`;
      if (line !== last) process.stderr.write(`\r\u001b[K${line}`);
      last = line;
    },
    done() {
      if (last) process.stderr.write(`\r\u001b[K${label} done\n`);
    },
  };
}

async function main() {
  const { values, positionals } = parse(process.argv.slice(2));
  if (values.help) {
    process.stdout.write(`${USAGE}\n`);
    return;
  }
  if (positionals.length !== 1) fail(`name one recording folder.\n${USAGE}`, 64);
  const folder = path.resolve(positionals[0]);
  const stat = await fs.stat(folder).catch(() => null);
  if (!stat?.isDirectory()) fail(`${folder} is not a folder.`);
  const options = {
    from: seconds(values.from, 'from'),
    to: seconds(values.to, 'to'),
    clicks: values.clicks === true,
    zoom: values.zoom === true,
    systemAudio: values['no-system-audio'] !== true,
    microphone: values['no-microphone'] !== true,
  };
  const source = await exportSource(folder);
  // Ctrl-C cancels the way the editor's Cancel does: the export removes its work first.
  const cancel = new AbortController();
  process.on('SIGINT', () => cancel.abort());
  const { signal } = cancel;
  const video = progressLine('Exporting the video');
  const result = { video: await exportVideo({ ...source, options, signal, onProgress: video.update }), guide: null };
  video.done();
  if (values.guide) {
    const guide = progressLine('Exporting the guide');
    // The guide covers what the video beside it shows: --from and --to before the saved trim.
    const inMs = (explicit, saved) => (explicit === undefined ? saved : explicit * 1000);
    const trim = { fromMs: inMs(options.from, source.trim?.fromMs), toMs: inMs(options.to, source.trim?.toMs) };
    const { script, notice } = await readScript(folder, trim);
    result.guide = await exportGuide({ ...source, trim, script, signal, onProgress: guide.update });
    guide.done();
    if (notice) process.stderr.write(`quillory export: ${notice}\n`);
  }
  process.stdout.write(`${JSON.stringify(result)}\n`);
}

main().catch((e) => {
  if (e?.cancelled) fail('cancelled; nothing was written.', 130);
  fail(e?.message ?? String(e));
});
