// Writes a guide as one self-contained HTML file (pictures inline) and as Markdown with
// its PNG pictures in a folder of their own, both into the recording's Exports folder.
import fs from 'node:fs/promises';
import path from 'node:path';
import { exportsFolder, fileStem, freshFolder, publish, temporaryName } from './exports.js';
import { framePictures } from './frames.js';
import { cancelledError } from './media.js';
import { stepShot, trimmedScript } from './guide.js';

const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => ({
  '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
}[c]));

// Markdown that shows a sentence as written: what could start emphasis, code, a link or
// markup is escaped, and so is what would make the line a heading, a list or a quote.
const escapeMarkdown = (s) => String(s)
  .replace(/\s+/g, ' ')
  .replace(/[\\`*_[\]<>|]/g, (c) => `\\${c}`)
  .replace(/^(\s*)([#+\-])/, '$1\\$2')
  .replace(/^(\s*\d+)([.)])/, '$1\\$2');

const STYLE = `body{font:16px/1.5 system-ui,sans-serif;max-width:860px;margin:2rem auto;padding:0 1rem;color:#1d1d1f}
h1{font-size:1.6rem}ol{padding-left:1.4rem}li.step{margin:1.4rem 0}p.note{color:#555;font-style:italic;margin:1rem 0}
img{display:block;max-width:100%;margin-top:.5rem;border:1px solid #ddd;border-radius:6px}`;

// A picture says which step it shows and what the step says, for those who cannot see
// it. Not the sentence alone: a screen reader would take it for a copy of the text above.
const pictureText = (step, number) => (step.text.trim() ? `Step ${number}: ${step.text.trim()}` : `Step ${number}`);

// The pictures of the guide's steps, in order: [{step, file}], taken in one pass.
async function pictures(script, moviePath, env, signal, onProgress) {
  const steps = script.steps.filter((s) => s.kind === 'step');
  if (signal?.aborted) throw cancelledError();
  onProgress({ fraction: 0, secondsLeft: null });
  const files = await framePictures({
    moviePath, shots: steps.map(stepShot), env,
  });
  return steps.map((step, i) => ({ step, file: files[i] }));
}

function htmlDocument(title, script, images) {
  const body = [];
  let list = [];
  const closeList = () => {
    if (list.length) body.push(`<ol start="${list.start}">\n${list.join('\n')}\n</ol>`);
    list = [];
  };
  let number = 0;
  for (const step of script.steps) {
    if (step.kind === 'note') {
      closeList();
      body.push(`<p class="note">${escapeHtml(step.text)}</p>`);
      continue;
    }
    number += 1;
    if (!list.length) list.start = number;
    const image = images.get(step.id);
    list.push(`<li class="step"><p>${escapeHtml(step.text)}</p>`
      + `${image ? `<img alt="${escapeHtml(pictureText(step, number))}" src="data:image/png;base64,${image.toString('base64')}">` : ''}</li>`);
  }
  closeList();
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<style>${STYLE}</style>
</head>
<body>
<main>
<h1>${escapeHtml(title)}</h1>
${body.join('\n')}
</main>
</body>
</html>
`;
}

function markdownDocument(title, script, names) {
  const lines = [`# ${escapeMarkdown(title)}`, ''];
  let number = 0;
  for (const step of script.steps) {
    if (step.kind === 'note') {
      lines.push(`*${escapeMarkdown(step.text)}*`, '');
      continue;
    }
    number += 1;
    lines.push(`${number}. ${escapeMarkdown(step.text)}`, '');
    if (names.has(step.id)) lines.push(`   ![${escapeMarkdown(pictureText(step, number))}](${encodeURI(names.get(step.id))})`, '');
  }
  return `${lines.join('\n').trimEnd()}\n`;
}

// Returns {html, markdown}: the paths written. Only the steps and notes inside the trim
// ({fromMs, toMs}, when given) are written: what the exported video shows.
export async function exportGuide({
  folder, moviePath, script: whole, title, trim = null, signal, onProgress = () => {}, env = process.env,
}) {
  const script = trimmedScript(whole, trim);
  const heading = title && title.trim() ? title.trim() : path.basename(folder);
  const shots = await pictures(script, moviePath, env, signal, onProgress);
  if (signal?.aborted) throw cancelledError();
  const dir = await exportsFolder(folder);
  const stem = `${fileStem(title, path.basename(folder))} guide`;

  const images = new Map();
  for (const { step, file } of shots) images.set(step.id, await fs.readFile(file));
  const partial = temporaryName(dir, '.html');
  let html;
  try {
    await fs.writeFile(partial, htmlDocument(heading, script, images), { flag: 'wx' });
    html = await publish(partial, dir, stem, '.html');
  } finally {
    await fs.rm(partial, { force: true });
  }

  const mdFolder = await freshFolder(dir, stem);
  const names = new Map();
  let number = 0;
  for (const { step } of shots) {
    number += 1;
    const name = `step-${String(number).padStart(2, '0')}.png`;
    await fs.writeFile(path.join(mdFolder, name), images.get(step.id), { flag: 'wx' });
    names.set(step.id, name);
  }
  const markdown = path.join(mdFolder, 'guide.md');
  await fs.writeFile(markdown, markdownDocument(heading, script, names), { flag: 'wx' });
  return { html, markdown };
}
