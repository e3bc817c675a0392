// axe-core's accessibility check of a page open in the browser.
import fs from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';

const AXE = path.join(path.dirname(createRequire(import.meta.url).resolve('axe-core')), 'axe.min.js');

// What axe-core finds wrong on the page as it stands, one line per rule and element,
// so that a failing test names what to fix; an empty list when nothing is. The script
// goes in through the debugger, which the editor's content security policy (no inline
// scripts) leaves alone.
export async function accessibilityViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(await fs.readFile(AXE, 'utf8'));
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations);
  return violations.flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')}: ${v.help}`));
}
