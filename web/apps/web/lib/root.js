// Where recordings live: the folder the recorder writes into, so both agree.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// The XDG videos directory as user-dirs.dirs declares it, else ~/Videos.
export function videosDirectory(env = process.env) {
  const home = env.HOME || os.homedir();
  const configHome = env.XDG_CONFIG_HOME && path.isAbsolute(env.XDG_CONFIG_HOME)
    ? env.XDG_CONFIG_HOME
    : path.join(home, '.config');
  let text = '';
  try {
    text = fs.readFileSync(path.join(configHome, 'user-dirs.dirs'), 'utf8');
  } catch {
    return path.join(home, 'Videos');
  }
  for (const line of text.split('\n')) {
    const match = /^\s*XDG_VIDEOS_DIR\s*=\s*"(.*)"\s*$/.exec(line);
    if (!match) continue;
    const value = match[1].replace(/\\(.)/g, '$1');
    // Read the way GLib reads it, so the recorder and the editor pick the same folder.
    if (value === '$HOME' || value.startsWith('$HOME/')) return path.join(home, value.slice(5));
    if (path.isAbsolute(value)) return value;
  }
  return path.join(home, 'Videos');
}

export function recordingsRoot(env = process.env) {
  const explicit = env.QUILLORY_RECORDINGS_DIR;
  if (explicit) return path.resolve(explicit);
  return path.join(videosDirectory(env), 'Quillory');
}
