// Browser-test support: Debian's chromium driven by playwright-core against
// the real daemon (isolated HOME, private tmux, stand-ins), plus fixtures.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { makeEnv, startDaemon, sleep, waitFor, projectsDir } from '../integration/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const OUTPUT_DIR = process.env.VORDA_TEST_OUTPUT || path.join(here, 'test-output');

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// One daemon plus one browser profile; everything is torn down by close().
// `env` is added to the daemon's environment.
export async function startWorld({ viewport = { width: 1280, height: 900 }, env = {} } = {}) {
  const ctx = makeEnv({ extraEnv: env });
  let daemon, context;
  const foreign = [];
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vorda-chromium-'));
  try {
    daemon = await startDaemon(ctx);
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_ARGS,
      viewport,
      locale: 'en-US',
      timezoneId: 'UTC',
      // The pages follow the system's theme; tests see the dark one unless
      // they ask for light.
      colorScheme: 'dark',
    });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: daemon.base });
    await guardForeignHosts(context, foreign);
  } catch (e) {
    if (context) await context.close().catch(() => {});
    if (daemon) await daemon.stop().catch(() => {});
    ctx.cleanup();
    fs.rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  const world = {
    ctx, daemon, context, base: daemon.base,
    // A fresh page that records page errors and dialogs (an XSS payload
    // calling alert() shows up as an 'alert' dialog).
    async page({ dialogs } = {}) {
      const page = await context.newPage();
      page.errors = [];
      page.alerts = [];
      page.on('pageerror', (e) => page.errors.push(e.message));
      page.on('dialog', async (d) => {
        if (d.type() === 'alert') { page.alerts.push(d.message()); await d.dismiss(); return; }
        const handler = dialogs && dialogs.shift();
        if (!handler) { await d.dismiss(); return; }
        page.lastDialog = { type: d.type(), message: d.message() };
        if (handler === 'dismiss') await d.dismiss();
        else await d.accept(typeof handler === 'string' ? handler : undefined);
      });
      return page;
    },
    // Paths of API requests the page made, e.g. ['GET /api/sessions'].
    recordRequests(page) {
      const seen = [];
      page.on('request', (r) => {
        const u = new URL(r.url());
        if (u.pathname.startsWith('/api/')) seen.push(`${r.method()} ${u.pathname}`);
      });
      return seen;
    },
    // Requests to hosts other than the daemon, so far; see guardForeignHosts.
    foreignRequests: foreign,
    async close() {
      await context.close().catch(() => {});
      await daemon.stop().catch(() => {});
      ctx.cleanup();
      fs.rmSync(profile, { recursive: true, force: true });
      assertNoForeignRequests(foreign);
    },
  };
  return world;
}

// No request may leave the machine: one to any host but the daemon is
// refused, recorded, and fails the test that made it (the page's own
// tests at once through `page.errors`, the suite at close()). Links the
// user opens in a new tab are no requests of the page and are not made.
export async function guardForeignHosts(context, seen = []) {
  await context.route((url) => url.hostname !== '127.0.0.1', (route) => {
    const request = route.request();
    let page = null;
    try { page = request.frame().page(); } catch (_) { page = null; }
    // The first load of a tab that a clicked link opened (it holds nothing
    // yet): the user's own navigation, refused without counting against
    // the page. A page that itself leaves for another host is counted.
    // (Playwright may not have its page yet, or shows the tab's error page
    // after a first refusal.)
    const newTab = page === null ||
      (request.frame() === page.mainFrame() && /^(about:blank|chrome-error:)/.test(page.url()));
    if (request.isNavigationRequest() && newTab) return route.abort();
    const what = `${route.request().method()} ${route.request().url()}`;
    seen.push(what);
    if (page && Array.isArray(page.errors)) page.errors.push(`request to another host: ${what}`);
    return route.abort();
  });
  return seen;
}

export function assertNoForeignRequests(seen) {
  if (seen.length) throw new Error(`the pages asked hosts other than the daemon: ${seen.join(', ')}`);
}

export async function screenshot(page, name) {
  fs.mkdirSync(OUTPUT_DIR, { recursive: true });
  const file = path.join(OUTPUT_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// ---- state fixtures ----

const iso = (msAgo) => new Date(Date.now() - msAgo).toISOString();
export const MINUTE = 60_000;
export const HOUR = 60 * MINUTE;

export function sessionRecord({ tmux_name, label, idleMs = 0, keepalive = false, rc_url = null,
  mode = 'rc', transcript_uuid = null, last_pane_size = 0 }) {
  const stamp = iso(idleMs);
  return {
    tmux_name, label,
    label_slug: label.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'x',
    created_at: stamp, last_activity: stamp, keepalive, rc_url, last_pane_size, mode,
    transcript_uuid, pre_spawn_jsonls: null,
  };
}

export function writeSessions(ctx, sessions, threads_cse = {}) {
  ctx.writeState({ sessions, qx_squad_disabled_at: null, threads_cse });
}

// A live tmux session that just sleeps (enough for `alive`).
export function startIdleTmux(ctx, name) {
  const r = ctx.tmux('new-session', '-d', '-s', name, '-x', '200', '-y', '50', 'sleep 100000');
  if (r.status !== 0) throw new Error(`tmux new-session ${name}: ${r.stderr}`);
}

// What the watchdog measures for a pane, so a fixture's idle time holds.
export function paneSize(ctx, name) {
  return Buffer.byteLength(ctx.tmux('capture-pane', '-t', name, '-p', '-S', '-200').stdout, 'utf8');
}

export { projectsDir };

export function turnRecord(role, text, ts = new Date().toISOString()) {
  const content = role === 'user' ? text : [{ type: 'text', text }];
  return { type: role, message: { role, content }, timestamp: ts, sessionId: 'x', entrypoint: 'cli' };
}

// Writes (or appends to) a transcript file; returns its uuid.
export function writeTranscript(ctx, uuid, records, { append = false } = {}) {
  fs.mkdirSync(projectsDir(ctx), { recursive: true });
  const file = path.join(projectsDir(ctx), `${uuid}.jsonl`);
  const text = records.map((r) => JSON.stringify(r)).join('\n') + '\n';
  if (append) fs.appendFileSync(file, text); else fs.writeFileSync(file, text);
  return uuid;
}

// Starts the interactive `claude` stand-in in tmux, types a first prompt so
// it writes its transcript, and records the session bound to it.
export async function startChatSession(ctx, { tmux_name, label, seed = 'Topic of this thread: demo' }) {
  const before = new Set(fs.existsSync(projectsDir(ctx)) ? fs.readdirSync(projectsDir(ctx)) : []);
  const r = ctx.tmux('new-session', '-d', '-s', tmux_name, '-x', '200', '-y', '50', 'claude');
  if (r.status !== 0) throw new Error(`tmux new-session ${tmux_name}: ${r.stderr}`);
  // Wait for the stand-in's prompt before typing.
  await waitFor(() => ctx.tmux('capture-pane', '-p', '-t', tmux_name).stdout.includes('>'), { what: 'stand-in prompt' });
  ctx.tmux('send-keys', '-t', tmux_name, '-l', seed);
  ctx.tmux('send-keys', '-t', tmux_name, 'Enter');
  const file = await waitFor(() => {
    if (!fs.existsSync(projectsDir(ctx))) return null;
    return fs.readdirSync(projectsDir(ctx)).find((f) => f.endsWith('.jsonl') && !before.has(f));
  }, { what: 'stand-in transcript' });
  const uuid = file.replace(/\.jsonl$/, '');
  await waitFor(() => fs.readFileSync(path.join(projectsDir(ctx), file), 'utf8').includes('Ready'), { what: 'Ready reply' });
  return { uuid, record: sessionRecord({ tmux_name, label, mode: 'interactive', transcript_uuid: uuid }) };
}

// Pixel size of a JPEG from its start-of-frame marker.
export function jpegSize(buf) {
  if (buf[0] !== 0xff || buf[1] !== 0xd8) throw new Error('not a JPEG');
  let i = 2;
  while (i < buf.length) {
    if (buf[i] !== 0xff) { i += 1; continue; }
    const marker = buf[i + 1];
    const len = buf.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: buf.readUInt16BE(i + 5), width: buf.readUInt16BE(i + 7) };
    }
    i += 2 + len;
  }
  throw new Error('no SOF marker');
}

export { sleep, waitFor };
