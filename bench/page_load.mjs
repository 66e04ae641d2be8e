// What the pages cost to load and to keep open, measured in one run in
// Debian's Chromium:
//  - bytes on the wire (headers and bodies, as Chromium counts them) for the
//    management page and the chat page, with an empty cache and on reload;
//  - when the first turn of a 2,000-turn chat shows, against nginx serving
//    the same turns as one static HTML page with the same stylesheets;
//  - requests and main-thread time per minute of an idle chat page and of an
//    idle management page with its drawer open.
//   node bench/page_load.mjs   (VORDA_RC_BIN names the daemon binary)
// BENCH_ROUNDS (default 5) rounds of the first-turn race, medians count;
// BENCH_IDLE_SECS (default 60) of idling per page.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startWorld, sessionRecord, writeSessions, startIdleTmux, waitFor } from '../tests/browser/support.mjs';
import { buildManyTurns, wholeDrawMs } from '../tests/browser/many_turns.mjs';
import { chromium } from '../tests/browser/node_modules/playwright-core/index.mjs';

const TURNS = Number(process.env.BENCH_TURNS || 2000);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);
const IDLE_SECS = Number(process.env.BENCH_IDLE_SECS || 60);
const UUID = '4d5e6f7a-8b9c-4dae-8f01-2b3c4d5e6f7a';
const NAME = 'bench-load';

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;

// The time (ms from navigation) of the first animation frame at which a
// turn is in the page: the same measure for the daemon's page and nginx's.
const FIRST_TURN_PROBE = `(() => {
  const look = () => {
    if (document.querySelector('.turn')) { window.__firstTurnMs = performance.now(); return; }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
})();`;

// Bytes Chromium received for everything a navigation loaded.
async function wireBytes(page, load) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  let bytes = 0;
  let requests = 0;
  cdp.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; requests += 1; });
  await load();
  await page.waitForTimeout(1500);  // the first polls land too
  await cdp.detach();
  return { bytes, requests };
}

// The tests' browser context routes every request through its guard,
// and a routed context does not use the HTTP cache: loads and reloads are
// measured in a plain context of their own.
async function plainContext() {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  return { context, close: () => browser.close() };
}

async function pageWeights(world, plain) {
  const rows = [];
  for (const [what, url, ready] of [
    ['management page', `${world.base}/`, '.card'],
    ['chat page', `${world.base}/chat?session=${NAME}`, '#turn-list .turn'],
  ]) {
    const page = await plain.context.newPage();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.clearBrowserCache');
    await cdp.detach();
    const cold = await wireBytes(page, async () => {
      await page.goto(url);
      await page.waitForSelector(ready, { timeout: 60000 });
    });
    const reload = await wireBytes(page, async () => {
      await page.reload();
      await page.waitForSelector(ready, { timeout: 60000 });
    });
    rows.push({ what, cold, reload });
    await page.close();
  }
  return rows;
}

// The chat page's own markup of every turn, as static HTML: scripts out,
// the stylesheets fetched from the daemon beside it.
async function staticCopy(world, dir) {
  const page = await world.page();
  await page.goto(`${world.base}/chat?session=${NAME}`);
  await page.waitForSelector('#turn-list .turn', { timeout: 60000 });
  // The page draws turns near the view first; the copy holds them all.
  await wholeDrawMs(page, UUID);
  const { html, sheets } = await page.evaluate(() => {
    const doc = document.documentElement.cloneNode(true);
    for (const s of doc.querySelectorAll('script')) s.remove();
    const links = [...doc.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href'));
    return { html: '<!doctype html>\n' + doc.outerHTML, sheets: links };
  });
  await page.close();
  fs.writeFileSync(path.join(dir, 'chat.html'), html);
  for (const href of sheets) {
    const u = new URL(href, world.base);
    const r = await fetch(u);
    const file = path.join(dir, u.pathname);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(await r.arrayBuffer()));
  }
  return html.length;
}

async function startNginx(dir) {
  const conf = path.join(dir, 'nginx.conf');
  const user = process.getuid() === 0 ? 'user nobody nogroup;' : '';
  const www = path.join(dir, 'www');
  fs.chmodSync(dir, 0o755);
  // A free port, found by binding port 0 (nginx cannot report one).
  const probe = Number(spawnSync('python3', ['-c',
    'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'], { encoding: 'utf8' }).stdout.trim());
  fs.writeFileSync(conf, `${user}
worker_processes 1;
daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  types { text/html html; text/css css; }
  gzip on;
  gzip_types text/css;
  etag on;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  server { listen 127.0.0.1:${probe}; root ${www}; charset utf-8; }
}
`);
  const proc = spawn('nginx', ['-p', dir, '-c', conf], { stdio: 'ignore' });
  const base = `http://127.0.0.1:${probe}`;
  await waitFor(async () => { try { return (await fetch(`${base}/chat.html`)).ok; } catch { return false; } }, { timeout: 10000, what: 'nginx' });
  return { base, stop: () => new Promise((r) => { proc.once('exit', r); proc.kill('SIGTERM'); }) };
}

async function firstTurnMs(plain, url) {
  const page = await plain.context.newPage();
  await page.addInitScript(FIRST_TURN_PROBE);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.clearBrowserCache');
  await cdp.detach();
  await page.goto(url);
  const ms = await page.waitForFunction(() => window.__firstTurnMs, null, { timeout: 60000, polling: 50 });
  const value = await ms.jsonValue();
  await page.close();
  return value;
}

// Requests and main-thread time (Chromium's TaskDuration) over the idle
// period, scaled to a minute.
async function idleCost(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const task = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  let requests = 0;
  const count = () => { requests += 1; };
  page.on('request', count);
  const before = await task();
  await page.waitForTimeout(IDLE_SECS * 1000);
  const after = await task();
  page.off('request', count);
  await cdp.detach();
  const scale = 60 / IDLE_SECS;
  return { requests: requests * scale, mainMs: (after - before) * 1000 * scale };
}

const world = await startWorld({ viewport: { width: 1280, height: 900 } });
const plain = await plainContext();
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vorda-bench-load-'));
let nginx;
try {
  buildManyTurns(UUID, TURNS).write(world.ctx);
  startIdleTmux(world.ctx, NAME);
  writeSessions(world.ctx, [sessionRecord({ tmux_name: NAME, label: 'Bench', mode: 'interactive', transcript_uuid: UUID })]);

  const weights = await pageWeights(world, plain);

  fs.mkdirSync(path.join(work, 'www'), { recursive: true });
  const htmlBytes = await staticCopy(world, path.join(work, 'www'));
  spawnSync('chmod', ['-R', 'a+rX', work]);
  nginx = await startNginx(work);
  const ours = [];
  const theirs = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    ours.push(await firstTurnMs(plain, `${world.base}/chat?session=${NAME}`));
    theirs.push(await firstTurnMs(plain, `${nginx.base}/chat.html`));
  }

  const chat = await world.page();
  await chat.goto(`${world.base}/chat?session=${NAME}`);
  await chat.waitForSelector('#turn-list .turn', { timeout: 60000 });
  await chat.waitForTimeout(3000);
  const chatIdle = await idleCost(chat);
  await chat.close();

  const manage = await world.page();
  await manage.goto(`${world.base}/`);
  await manage.locator('[data-action="view"]').first().click();
  await manage.waitForSelector('#thread-turns .turn', { timeout: 60000 });
  await manage.waitForTimeout(3000);
  const drawerIdle = await idleCost(manage);
  await manage.close();

  console.log(`page load, ${TURNS}-turn conversation, ${os.cpus().length} CPUs, load ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  for (const w of weights) {
    console.log(`  ${w.what.padEnd(16)} cold ${kb(w.cold.bytes).padStart(9)} in ${w.cold.requests} responses · reload ${kb(w.reload.bytes).padStart(8)} in ${w.reload.requests}`);
  }
  const o = median(ours);
  const t = median(theirs);
  console.log(`  first turn, medians of ${ROUNDS} cold loads: vorda-rc ${o.toFixed(0)} ms · nginx, static HTML of ${kb(htmlBytes)} ${t.toFixed(0)} ms · ratio ${(o / t).toFixed(2)}`);
  console.log(`  idle per minute: chat page ${chatIdle.requests.toFixed(0)} requests, ${chatIdle.mainMs.toFixed(0)} ms main thread · open drawer ${drawerIdle.requests.toFixed(0)} requests, ${drawerIdle.mainMs.toFixed(0)} ms main thread (goal: at most 20 requests)`);
} finally {
  if (nginx) await nginx.stop();
  await plain.close();
  await world.close();
  fs.rmSync(work, { recursive: true, force: true });
}
