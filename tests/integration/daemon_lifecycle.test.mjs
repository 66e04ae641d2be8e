// The daemon's lifecycle: pid file, second start, bind failure, SIGINT,
// SIGTERM, and the fixed worker pool.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { makeEnv, runCli, startDaemon, api, sleep, waitFor } from './harness.mjs';
import { makeNetns, startDaemonInNetns } from './netns.mjs';

const envs = [];
const daemons = [];
function env(opts) { const e = makeEnv(opts); envs.push(e); return e; }
async function daemon(ctx, opts) { const d = await startDaemon(ctx, opts); daemons.push(d); return d; }
after(async () => {
  for (const d of daemons) await d.stop();
  for (const e of envs) e.cleanup();
});

const pidFile = (ctx) => path.join(ctx.home, '.vorda-rc', 'daemon.pid');

test('start writes exactly its pid and the OK lines; a second start is refused', async () => {
  const ctx = env();
  const d = await daemon(ctx);
  assert.equal(fs.readFileSync(pidFile(ctx), 'utf8'), String(d.proc.pid));
  assert.match(d.out.stdout, /OK: starting vorda-rc daemon on port \d+\n/);
  assert.match(d.out.stdout, new RegExp(`OK: vorda-rc daemon listening on http://127\\.0\\.0\\.1:${d.port}\\n`));

  const second = runCli(ctx, ['start', '--port', '0']);
  assert.equal(second.status, 1);
  assert.match(second.stderr, new RegExp(`ERROR: daemon already running \\(pid ${d.proc.pid}\\)`));
  assert.match(second.stderr, /Hint: Run `vorda-rc stop` first, or query `vorda-rc status` to inspect it\./);
  assert.match(second.stderr, /Error: already running/);
  assert.equal(fs.readFileSync(pidFile(ctx), 'utf8'), String(d.proc.pid));
  const css = await api(d.base, '/vorda.css');
  assert.equal(css.status, 200);
  await d.stop();
});

test('a port in use fails with the bind error and leaves no pid file', async () => {
  const ctx = env();
  const holder = net.createServer();
  await new Promise((r) => holder.listen(0, '127.0.0.1', r));
  const { port } = holder.address();
  try {
    const r = runCli(ctx, ['start', '--port', String(port)]);
    assert.equal(r.status, 1);
    assert.match(r.stderr, new RegExp(`bind HTTP server on 127\\.0\\.0\\.1:${port}: Address already in use`));
    assert.equal(fs.existsSync(pidFile(ctx)), false);
  } finally {
    holder.close();
  }
});

test('stale or garbage pid files do not block start and are overwritten', async () => {
  for (const content of ['abc', '', '4194303\n']) {
    const ctx = env();
    fs.mkdirSync(path.dirname(pidFile(ctx)), { recursive: true });
    fs.writeFileSync(pidFile(ctx), content);
    const d = await daemon(ctx);
    assert.equal(fs.readFileSync(pidFile(ctx), 'utf8'), String(d.proc.pid), `content ${JSON.stringify(content)}`);
    await d.stop();
  }
});

test('SIGINT stops an idle daemon within about a second and removes the pid file', async () => {
  const ctx = env();
  const d = await daemon(ctx);
  const t0 = Date.now();
  d.proc.kill('SIGINT');
  const { code, signal } = await d.exited;
  const elapsed = Date.now() - t0;
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.ok(elapsed < 2500, `took ${elapsed} ms`);
  assert.equal(fs.existsSync(pidFile(ctx)), false);
});

test('SIGINT while a worker sleeps in a handler still exits promptly with 0', async () => {
  const ctx = env();
  const d = await daemon(ctx);
  // /api/new sleeps 5 s after starting the assistant.
  const slow = api(d.base, '/api/new', { body: { label: 'slow one' } }).catch((e) => e);
  await waitFor(() => fs.existsSync(path.join(ctx.home, 'claude-standin.log')), { what: 'assistant start' });
  const t0 = Date.now();
  d.proc.kill('SIGINT');
  const { code } = await d.exited;
  assert.equal(code, 0);
  assert.ok(Date.now() - t0 < 2500, `took ${Date.now() - t0} ms`);
  assert.equal(fs.existsSync(pidFile(ctx)), false);
  await slow;
});

test('SIGTERM ends the daemon at once and leaves the pid file', async () => {
  const ctx = env();
  const d = await daemon(ctx);
  d.proc.kill('SIGTERM');
  const { signal } = await d.exited;
  assert.equal(signal, 'SIGTERM');
  assert.equal(fs.readFileSync(pidFile(ctx), 'utf8'), String(d.proc.pid));
});

test('exactly eight named workers and no thread per connection', async () => {
  const ctx = env();
  const d = await daemon(ctx);
  const names = () => fs.readdirSync(`/proc/${d.proc.pid}/task`).map((t) => {
    try { return fs.readFileSync(`/proc/${d.proc.pid}/task/${t}/comm`, 'utf8').trim(); } catch { return ''; }
  });
  const before = names();
  // Linux keeps 15 bytes of "vorda-rc-worker-N".
  assert.equal(before.filter((n) => n === 'vorda-rc-worker').length, 8, before.join(','));
  const sockets = await Promise.all(Array.from({ length: 20 }, () => new Promise((resolve) => {
    const s = net.connect({ port: d.port, host: '127.0.0.1' }, () => resolve(s));
  })));
  await sleep(200);
  assert.equal(names().length, before.length);
  for (const s of sockets) s.destroy();
  await d.stop();
});

// Both daemons run in a private network namespace, so --lan never exposes
// anything on this machine's own interfaces.
test('--lan listens on all interfaces, the default only on loopback', async (t) => {
  const net = makeNetns();
  if (!net.ns) { t.skip(`network namespaces are not permitted here: ${net.why}`); return; }
  t.after(() => net.cleanup());
  const fromOutside = (port) => fetch(`http://${net.nsIp}:${port}/vorda.css`);

  const ctx = env();
  const local = await startDaemonInNetns(ctx, net);
  await assert.rejects(fromOutside(local.port));
  await local.stop();

  const ctx2 = env();
  const lan = await startDaemonInNetns(ctx2, net, ['--lan']);
  assert.match(lan.out.stdout, new RegExp(`listening on http://0\\.0\\.0\\.0:${lan.port}\n`));
  const r = await fromOutside(lan.port);
  assert.equal(r.status, 200);
  await lan.stop();
});
