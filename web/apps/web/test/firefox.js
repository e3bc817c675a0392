// Debian's Firefox ESR driven through Marionette, its own remote protocol (length-prefixed
// JSON over TCP), so the pages can be tried in a second engine without a driver download.
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const FIREFOX = '/usr/bin/firefox-esr';

class Connection {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiting = [];
    this.nextId = 1;
    this.pending = new Map();
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.drain();
    });
    socket.on('close', () => {
      for (const { reject } of this.pending.values()) reject(new Error('Firefox closed the connection'));
      this.pending.clear();
    });
  }

  drain() {
    for (;;) {
      const colon = this.buffer.indexOf(':');
      if (colon < 0) return;
      const length = Number(this.buffer.subarray(0, colon).toString('latin1'));
      if (this.buffer.length < colon + 1 + length) return;
      const message = JSON.parse(this.buffer.subarray(colon + 1, colon + 1 + length).toString('utf8'));
      this.buffer = this.buffer.subarray(colon + 1 + length);
      if (Array.isArray(message)) {
        const [, id, error, result] = message;
        const waiter = this.pending.get(id);
        this.pending.delete(id);
        if (error) waiter?.reject(new Error(`${error.error}: ${error.message}`));
        else waiter?.resolve(result);
      } else {
        this.waiting.shift()?.(message);
      }
    }
  }

  greeting() {
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  send(command, parameters = {}) {
    const id = this.nextId++;
    const body = Buffer.from(JSON.stringify([0, id, command, parameters]), 'utf8');
    this.socket.write(`${body.length}:`);
    this.socket.write(body);
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }
}

async function waitForPort(profile, child, deadline) {
  for (;;) {
    if (child.exitCode !== null) throw new Error(`Firefox exited with ${child.exitCode}`);
    const text = await fs.readFile(path.join(profile, 'MarionetteActivePort'), 'utf8').catch(() => '');
    const port = Number(text.trim());
    if (port > 0) return port;
    if (Date.now() > deadline) throw new Error('Firefox did not open its remote port');
    await new Promise((r) => setTimeout(r, 200));
  }
}

// A headless Firefox with a throwaway profile; `run(script, ...args)` runs an async
// function's body in the page and gives its result.
export async function launchFirefox({ timeout = 90_000 } = {}) {
  const profile = await fs.mkdtemp(path.join(os.tmpdir(), 'quillory-firefox-'));
  const prefs = {
    'marionette.port': 0,
    'media.autoplay.default': 0,
    'browser.shell.checkDefaultBrowser': false,
    'datareporting.policy.dataSubmissionEnabled': false,
    'app.update.enabled': false,
    'network.proxy.type': 0,
  };
  await fs.writeFile(path.join(profile, 'user.js'),
    Object.entries(prefs).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});\n`).join(''));
  const child = spawn(FIREFOX, ['--headless', '--marionette', '--no-remote', '--profile', profile, 'about:blank'], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, MOZ_HEADLESS: '1' },
  });
  let output = '';
  child.stderr.on('data', (chunk) => { output = (output + chunk).slice(-4000); });
  const stop = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await Promise.race([exited, new Promise((r) => setTimeout(r, 10_000))]);
      if (child.exitCode === null) child.kill('SIGKILL');
    }
    await fs.rm(profile, { recursive: true, force: true });
  };
  try {
    const port = await waitForPort(profile, child, Date.now() + timeout);
    const socket = net.connect(port, '127.0.0.1');
    await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
    const connection = new Connection(socket);
    await connection.greeting();
    await connection.send('WebDriver:NewSession', { capabilities: { alwaysMatch: { acceptInsecureCerts: false } } });
    await connection.send('WebDriver:SetTimeouts', { script: timeout, pageLoad: timeout });
    return {
      goto: (url) => connection.send('WebDriver:Navigate', { url }),
      // The body gets `args` and resolves through its returned promise.
      run: async (body, ...args) => {
        const script = `const done = arguments[arguments.length - 1];
          (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
            .then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }));`;
        const { value } = await connection.send('WebDriver:ExecuteAsyncScript', { script, args });
        if (value?.error) throw new Error(value.error);
        return value?.value;
      },
      close: async () => {
        await connection.send('WebDriver:DeleteSession').catch(() => {});
        socket.destroy();
        await stop();
      },
      output: () => output,
    };
  } catch (e) {
    await stop();
    throw new Error(`${e.message}\n${output}`);
  }
}
