// Shared test harness: an isolated HOME, a private tmux server, stand-ins on
// PATH, the built executable, and a daemon on a loopback port of its own.
import { spawn, spawnSync } from 'node:child_process';
import { after } from 'node:test';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = process.env.VORDA_SOURCE_DIR || path.resolve(here, '..', '..');
export const BIN = process.env.VORDA_RC_BIN || path.join(SOURCE_DIR, 'build', 'vorda-rc');
export const STANDINS = path.join(SOURCE_DIR, 'tests', 'standins');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs an outside program the tests rely on. A program that is not
// installed fails the test by name instead of looking like a wrong answer.
export function runTool(program, args, options = {}) {
  const r = spawnSync(program, args, { encoding: 'utf8', ...options });
  if (r.error && r.error.code === 'ENOENT') {
    throw new Error(`missing program: ${program} (scripts/setup.sh installs it)`);
  }
  return r;
}

// A makeEnv for one test file: every environment it makes is cleaned up
// once the file's tests are done.
export function envsForThisFile() {
  const envs = [];
  // The file's own after-hooks may run later: its daemons are stopped
  // first, or they would go on writing into the HOME being removed.
  after(async () => {
    for (const ctx of envs) {
      for (const d of ctx.daemons) await d.stop();
      ctx.cleanup();
    }
  });
  return (opts) => {
    const ctx = makeEnv(opts);
    envs.push(ctx);
    return ctx;
  };
}

// Creates a temporary HOME and tmux socket directory. `standins` names the
// stand-in programs (files in tests/standins) to put first on PATH.
export function makeEnv({ standins = ['claude', 'vorda-cli', 'vorda-desktop'], extraEnv = {} } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vorda-test-'));
  const home = path.join(root, 'home');
  const tmuxDir = path.join(root, 'tmux');
  const binDir = path.join(root, 'bin');
  for (const d of [home, tmuxDir, binDir]) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  for (const name of standins) {
    const src = path.join(STANDINS, name);
    if (fs.existsSync(src)) fs.symlinkSync(src, path.join(binDir, name));
  }
  const env = { ...process.env };
  for (const k of Object.keys(env)) {
    if (k === 'TMUX' || k === 'TMUX_PANE' || k.startsWith('VORDA_') || k === 'VSCODE_PROXY_URI') delete env[k];
  }
  Object.assign(env, {
    HOME: home,
    TMUX_TMPDIR: tmuxDir,
    PATH: `${binDir}:${process.env.PATH}`,
    NO_COLOR: '1',
    VORDA_TEST_ROOT: root,
  }, extraEnv);
  const ctx = {
    root, home, tmuxDir, binDir, env,
    // Adds another program to this environment's PATH directory.
    addBin(name, target) { fs.symlinkSync(target, path.join(binDir, name)); },
    removeBin(name) { fs.rmSync(path.join(binDir, name), { force: true }); },
    stateFile: path.join(home, '.vorda-rc', 'state.json'),
    readState() { return JSON.parse(fs.readFileSync(ctx.stateFile, 'utf8')); },
    // Writes the state file (an object, or text as it stands) under the
    // program's own state lock and through a rename, so a watchdog tick in
    // progress can neither see half a file nor save its older copy over
    // this one.
    writeState(obj) {
      const dir = path.dirname(ctx.stateFile);
      fs.mkdirSync(dir, { recursive: true });
      const tmp = path.join(dir, 'state.json.test-tmp');
      fs.writeFileSync(tmp, typeof obj === 'string' ? obj : JSON.stringify(obj, null, 2));
      const r = runTool('flock', [path.join(dir, 'state.lock'), 'mv', tmp, ctx.stateFile]);
      if (r.status !== 0) throw new Error(`writing the state file failed: ${r.stderr}`);
    },
    tmux(...args) {
      return spawnSync('tmux', args, { env, encoding: 'utf8' });
    },
    tmuxSessions() {
      const r = spawnSync('tmux', ['list-sessions', '-F', '#{session_name}'], { env, encoding: 'utf8' });
      return r.status === 0 ? r.stdout.split('\n').filter(Boolean) : [];
    },
    // Daemons started on this environment (startDaemon adds them).
    daemons: [],
    cleanup() {
      spawnSync('tmux', ['kill-server'], { env, stdio: 'ignore' });
      // The panes' programs end on the hang-up in their own time, and the
      // stand-in assistant runs its SessionEnd hook first, which writes
      // under this HOME: removing it meanwhile would race those writes.
      awaitProcessesOf(root);
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 5 });
    },
  };
  return ctx;
}

// The processes still running in the environment at `root`: every process
// started in it inherits its VORDA_TEST_ROOT.
function processesOf(root) {
  const mark = `\0VORDA_TEST_ROOT=${root}\0`;
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    let environ;
    try { environ = fs.readFileSync(`/proc/${entry}/environ`, 'latin1'); } catch { continue; }
    if (`\0${environ}`.includes(mark)) found.push(Number(entry));
  }
  return found;
}

// Gives the environment's processes a few seconds to end by themselves,
// then asks the rest to stop, then kills what is left.
function awaitProcessesOf(root) {
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const waitGone = (ms) => {
    const deadline = Date.now() + ms;
    let left = processesOf(root);
    while (left.length && Date.now() < deadline) {
      Atomics.wait(pause, 0, 0, 50);
      left = processesOf(root);
    }
    return left;
  };
  let left = waitGone(3000);
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    if (!left.length) return;
    for (const pid of left) {
      try { process.kill(pid, signal); } catch { /* gone meanwhile */ }
    }
    left = waitGone(signal === 'SIGTERM' ? 3000 : 1000);
  }
}

// Where the assistant keeps this project's transcripts in an environment.
export function projectsDir(ctx) {
  return path.join(ctx.home, '.claude', 'projects', '-home-vorda-project');
}

// The records of a JSON-lines log that a stand-in appends to. Only complete
// lines count: a writer may have created the file, or be half-way through a
// line, at the moment a test looks.
export function readJsonLines(file) {
  let text;
  try { text = fs.readFileSync(file, 'utf8'); } catch (e) { if (e.code === 'ENOENT') return []; throw e; }
  return text.slice(0, text.lastIndexOf('\n') + 1).split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// Runs the executable synchronously. Returns { status, stdout, stderr }.

export function runCli(ctx, args, { input, timeout = 60000, env = {} } = {}) {
  const r = spawnSync(BIN, args, {
    env: { ...ctx.env, ...env }, input: input ?? '', encoding: 'utf8', timeout,
  });
  return { status: r.status, signal: r.signal, stdout: r.stdout, stderr: r.stderr };
}

// Runs the executable asynchronously (for commands that wait).
export function runCliAsync(ctx, args, { input, env = {} } = {}) {
  return new Promise((resolve) => {
    const child = spawn(BIN, args, { env: { ...ctx.env, ...env } });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr }));
    child.stdin.on("error", () => {});
    child.stdin.end(input ?? "");
  });
}

// A loopback port nothing listens on, for tests of what happens when no
// daemon answers. Never for a daemon to bind: another process could take
// the port between this check and the bind. A daemon binds port 0 and
// reports the port it got (startDaemon).
export function unusedPort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// The port in the daemon's "listening on http://HOST:PORT" line, once
// `out.stdout` holds it; null before.
export function listeningPort(stdout) {
  const m = /daemon listening on http:\/\/[^\s/]+:(\d+)\n/.exec(stdout);
  return m ? Number(m[1]) : null;
}

// Starts `command...` (a `vorda-rc start` with `--port 0`, possibly under a
// wrapper), waits for its listening line and until `ready(port)` is true.
// Returns { port, proc, out, exited, stop() }.
export async function spawnDaemon(command, { env, ready, what = 'daemon', timeout = 15000 }) {
  const proc = spawn(command[0], command.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { stdout: '', stderr: '' };
  proc.stdout.on('data', (d) => { out.stdout += d; });
  proc.stderr.on('data', (d) => { out.stderr += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const handle = {
    port: null, proc, out, exited,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        await exited;
      }
    },
  };
  const gone = () => proc.exitCode !== null || proc.signalCode !== null;
  try {
    handle.port = await waitFor(() => gone() || listeningPort(out.stdout), { timeout, interval: 10, what: `${what}'s listening line` });
    if (handle.port === true) throw new Error('exited');
    await waitFor(async () => gone() || await ready(handle.port), { timeout, interval: 20, what: `${what} to answer` });
    if (gone()) throw new Error('exited');
  } catch (e) {
    proc.kill('SIGKILL');
    await exited;
    throw new Error(`${what} did not start (${e.message}): ${out.stdout} ${out.stderr}`);
  }
  return handle;
}

// Starts `vorda-rc start` on a port the daemon binds itself (`--port 0`
// unless one is given) and waits until it answers. Returns a handle with
// the port, base URL, collected output, and stop().
export async function startDaemon(ctx, { port = 0, args = [] } = {}) {
  const handle = await spawnDaemon([BIN, 'start', '--port', String(port), ...args], {
    env: ctx.env,
    ready: async (p) => {
      try {
        const r = await fetch(`http://127.0.0.1:${p}/vorda.css`);
        await r.arrayBuffer();
        return true;
      } catch { return false; }
    },
  });
  handle.base = `http://127.0.0.1:${handle.port}`;
  ctx.daemons?.push(handle);
  return handle;
}

// fetch with a JSON body and the JSON content type; returns { status, json, text, headers }.
export async function api(base, pathname, { method, body, headers = {} } = {}) {
  const init = { method: method ?? (body === undefined ? 'GET' : 'POST'), headers: { ...headers } };
  if (body !== undefined) {
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
    if (!Object.keys(init.headers).some((k) => k.toLowerCase() === 'content-type')) {
      init.headers['Content-Type'] = 'application/json';
    }
  }
  const r = await fetch(base + pathname, init);
  const text = await r.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: r.status, json, text, headers: r.headers };
}

// Polls `fn` until it returns a truthy value or the time runs out.
export async function waitFor(fn, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await fn();
    if (last) return last;
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}`);
}
