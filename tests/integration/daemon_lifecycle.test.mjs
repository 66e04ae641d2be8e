// The daemon's lifecycle: pid file and lock, second and concurrent starts,
// bind failure, SIGINT and SIGTERM, and the fixed worker pools.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { BIN, listeningPort, makeEnv, runCli, startDaemon, api, sleep, waitFor } from './harness.mjs';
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

test('SIGINT and SIGTERM stop an idle daemon within about a second and remove the pid file', async () => {
  for (const sig of ['SIGINT', 'SIGTERM']) {
    const ctx = env();
    const d = await daemon(ctx);
    const t0 = Date.now();
    d.proc.kill(sig);
    const { code, signal } = await d.exited;
    const elapsed = Date.now() - t0;
    assert.equal(signal, null, sig);
    assert.equal(code, 0, sig);
    assert.ok(elapsed < 2500, `${sig} took ${elapsed} ms`);
    assert.equal(fs.existsSync(pidFile(ctx)), false, sig);
  }
});

test('SIGTERM and SIGINT let an answer in progress finish, remove the pid file and exit 0', async () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const ctx = env();
    const d = await daemon(ctx);
    // /api/new sleeps 5 s after starting the assistant; the signal comes
    // about a second into it, so the answer is due well inside the 5 s grace.
    const slow = api(d.base, '/api/new', { body: { label: `slow ${signal}` } }).catch((e) => e);
    await waitFor(() => fs.existsSync(path.join(ctx.home, 'claude-standin.log')), { what: 'assistant start' });
    d.proc.kill(signal);
    // New connections are refused at once while the answer is still coming.
    await waitFor(async () => {
      try { await fetch(`${d.base}/vorda.css`); return false; } catch { return true; }
    }, { what: 'the listener to close', timeout: 3000 });
    const answer = await slow;
    assert.equal(answer.status, 200, `${signal}: ${answer.text ?? answer}`);
    assert.equal(answer.json.label, `slow ${signal}`);
    const { code, signal: killedBy } = await d.exited;
    assert.equal(killedBy, null, signal);
    assert.equal(code, 0, signal);
    assert.equal(fs.existsSync(pidFile(ctx)), false, signal);
  }
});

test('two concurrent starts leave one daemon and its pid file', async () => {
  for (let round = 0; round < 3; round += 1) {
    const ctx = env();
    const starts = [0, 1].map(() => {
      const proc = spawn(BIN, ['start', '--port', '0'], { env: ctx.env, stdio: ['ignore', 'pipe', 'pipe'] });
      const out = { stdout: '', stderr: '' };
      proc.stdout.on('data', (c) => { out.stdout += c; });
      proc.stderr.on('data', (c) => { out.stderr += c; });
      const exited = new Promise((resolve) => proc.on('exit', (code, sig) => resolve({ code, sig })));
      return { proc, out, exited };
    });
    // The loser ends on its own, saying so; the winner serves.
    const loser = await Promise.race(starts.map((s) => s.exited.then(() => s)));
    const winner = starts.find((s) => s !== loser);
    try {
      assert.equal(loser.proc.exitCode, 1, loser.out.stderr);
      assert.match(loser.out.stderr, /^ERROR: daemon already running( \(pid \d+\))?$/m);
      assert.match(loser.out.stderr, /^Error: already running$/m);
      // The loser refuses before it binds, so it never names a port.
      assert.equal(listeningPort(loser.out.stdout), null, loser.out.stdout);
      const port = await waitFor(() => listeningPort(winner.out.stdout), { what: "the winner's listening line" });
      await waitFor(async () => {
        try { return (await fetch(`http://127.0.0.1:${port}/vorda.css`)).ok; } catch { return false; }
      }, { what: 'the winner to serve' });
      assert.equal(fs.readFileSync(pidFile(ctx), 'utf8'), String(winner.proc.pid));
    } finally {
      winner.proc.kill('SIGTERM');
      const { code } = await winner.exited;
      assert.equal(code, 0);
    }
    assert.equal(fs.existsSync(pidFile(ctx)), false);
  }
});

test('exactly eight named workers and no thread per connection', async () => {
  const ctx = env();
  const d = await daemon(ctx);
  const names = () => fs.readdirSync(`/proc/${d.proc.pid}/task`).map((t) => {
    try { return fs.readFileSync(`/proc/${d.proc.pid}/task/${t}/comm`, 'utf8').trim(); } catch { return ''; }
  });
  // Linux keeps 15 bytes of "vorda-rc-worker-N". The I/O thread answers
  // pages before the pools have started, so the workers are waited for.
  const workers = () => names().filter((n) => n === 'vorda-rc-worker').length;
  await waitFor(() => workers() >= 8, { what: 'the workers to start' });
  await sleep(200);
  const before = names();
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
