// Markdown that tries to stall a page: the time one turn's text takes to
// render (Markdown, sanitising and drawing it into the page), for each
// payload against an ordinary assistant reply, in the same Chromium page.
// The pages' own renderer (assets/turns.js) with the marked and DOMPurify
// they embed; no daemon is needed.
//   node bench/markdown_bombs.mjs      (BENCH_ROUNDS: renders per payload)
import path from 'node:path';
import fs from 'node:fs';
import os from 'node:os';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { ordinaryReply, bombs } from '../tests/browser/markdown_payloads.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// playwright-core is installed for the browser tests.
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');
const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);
const GOAL_MS = 50;
const LIBS = [
  process.env.VORDA_MARKED_JS || '/usr/share/javascript/marked/marked.min.js',
  process.env.VORDA_PURIFY_JS || '/usr/share/nodejs/dompurify/dist/purify.min.js',
  path.join(here, '..', 'assets', 'turns.js'),
];

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vorda-bench-md-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium', headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  await context.route(() => true, (route) => route.abort());
  const page = await context.newPage();
  // The pages' stylesheet (its web fonts are refused, as in the tests).
  await page.setContent('<!doctype html><html><body><main class="feed"><div class="blk-text md" id="out"></div></main></body></html>');
  await page.addStyleTag({ content: fs.readFileSync(path.join(here, '..', 'assets', 'vorda.css'), 'utf8') });
  for (const lib of LIBS) await page.addScriptTag({ content: fs.readFileSync(lib, 'utf8') });
  // Lets the renderer's own warm-up (queued at load) run first.
  await page.waitForTimeout(200);

  const limits = await page.evaluate(() => VordaTurns.MARKDOWN_LIMITS);

  // One render: Markdown to HTML (marked, the sanitiser, the page's own
  // touches), then into the page and laid out. Each round changes the
  // text's last line, so no cached answer is reused.
  const renderOnce = (text, round) => page.evaluate(({ text, round }) => {
    const out = document.getElementById('out');
    out.textContent = '';
    void out.offsetHeight;
    const t0 = performance.now();
    const html = VordaTurns.markdownHtml(text + '\n\nround ' + round);
    const t1 = performance.now();
    out.innerHTML = html;
    void out.offsetHeight;
    return { markdown: t1 - t0, drawn: performance.now() - t1, plain: html.startsWith('<pre class="md-plain"') };
  }, { text, round });

  const measure = async (text) => {
    const runs = [];
    for (let round = 0; round < ROUNDS; round += 1) runs.push(await renderOnce(text, round));
    return { markdown: median(runs.map((r) => r.markdown)), drawn: median(runs.map((r) => r.drawn)), plain: runs[0].plain };
  };

  const base = await measure(ordinaryReply);
  const row = (what, text, r) => console.log(`  ${what.padEnd(44)} ${String(text.length).padStart(8)} ${(r.plain ? 'plain' : 'md').padStart(5)} ` +
    `${r.markdown.toFixed(1).padStart(8)} ${(r.markdown / base.markdown).toFixed(1).padStart(6)} ${r.drawn.toFixed(1).padStart(8)}`);
  console.log(`one turn's text, median of ${ROUNDS} renders: Markdown to HTML (goal: at most ${GOAL_MS} ms a turn),`);
  console.log('its ratio to an ordinary reply, and drawing the HTML into the page');
  console.log(`limits: ${JSON.stringify(limits)}`);
  console.log(`  ${'text'.padEnd(44)} ${'chars'.padStart(8)} ${'path'.padStart(5)} ${'md ms'.padStart(8)} ${'ratio'.padStart(6)} ${'draw ms'.padStart(8)}`);
  row('ordinary reply', ordinaryReply, base);

  // The same texts cut to just inside the size limits: the most a text
  // that passes them may cost.
  const within = (text) => text.split('\n').slice(0, limits.lines - 5).join('\n').slice(0, limits.chars - 50);
  const fill = (unit) => within(unit.repeat(Math.ceil(limits.chars / unit.length)));
  const prose = 'plain words go here and here ';
  const openers = Math.floor(limits.emphasisSearch / limits.chars) - 2;
  const edge = [
    { what: 'ordinary replies, to the limits', text: fill(ordinaryReply + '\n\n') },
    { what: 'list items, to the limits', text: fill('- item\n') },
    { what: 'table rows, to the limits', text: fill('| a | b | c | d |\n|---|---|---|---|\n' + '| 1 | 2 | 3 | 4 |\n'.repeat(40)) },
    { what: `${openers} '*a' then prose, to the limits`, text: within('*a '.repeat(openers) + prose.repeat(1000)) },
    { what: `${limits.nesting} levels of lists, to the limits`, text: fill(Array.from({ length: limits.nesting }, (_, i) => `${'  '.repeat(i)}- item`).join('\n') + '\n\n') },
    { what: `${limits.nesting} levels of quotes, to the limits`, text: fill(Array.from({ length: limits.nesting }, (_, i) => `${'>'.repeat(i + 1)} quote`).join('\n') + '\n\n') },
  ];
  for (const b of edge) row(b.what, b.text, await measure(b.text));
  for (const b of bombs) {
    row(b.what, b.text, await measure(b.text));
    const cut = within(b.text);
    if (cut !== b.text) row(`  cut to the limits`, cut, await measure(cut));
  }
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
