// `stop`, `open` and `input`: the commands that act on the daemon or the
// workspace instead of on tmux.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { api, BIN, envsForThisFile, unusedPort, runCli, startDaemon, STANDINS } from './harness.mjs';
import {
  NO_PANE, VSCODE_PANEL, calls, iconDataUrl, pane, setBehaviour, setLayout,
} from './workspace_fixtures.mjs';

const env = envsForThisFile();

const pidFile = (ctx) => path.join(ctx.home, '.vorda-rc', 'daemon.pid');

describe('stop', () => {
  test('without a pid file reports that no daemon was running', () => {
    const ctx = env();
    const r = runCli(ctx, ['stop']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, 'OK: no daemon was running\n');
  });

  test('signals a live daemon, waits for it to exit, and the daemon removes its pid file', async () => {
    const ctx = env();
    const daemon = await startDaemon(ctx);
    try {
      assert.equal(fs.readFileSync(pidFile(ctx), 'utf8').trim(), String(daemon.proc.pid));
      const r = runCli(ctx, ['stop']);
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, `OK: sent SIGTERM to pid ${daemon.proc.pid}; the daemon has stopped\n`);
      // `stop` returned only after the daemon was gone: a clean exit, file removed.
      assert.equal(fs.existsSync(pidFile(ctx)), false);
      const exit = await daemon.exited;
      assert.deepEqual(exit, { code: 0, signal: null });
    } finally {
      await daemon.stop();
    }
  });

  test('refuses a pid file naming anything but the daemon, and keeps the file', async (t) => {
    // A live process of another program, one that has exited, and this very
    // program running as something other than the daemon (no lock held).
    const sleeper = spawn('sleep', ['30'], { stdio: 'ignore' });
    t.after(() => sleeper.kill('SIGKILL'));
    const gone = spawnSync('sh', ['-c', 'echo $$'], { encoding: 'utf8' }).stdout.trim();
    const ownCtx = env();
    const own = spawn(BIN, ['input', 'x', 'y', '--port', String(await unusedPort())], { env: ownCtx.env, stdio: 'ignore' });
    // Held open by a stopped curl child would be racy; a SIGSTOPped copy is not.
    own.kill('SIGSTOP');
    t.after(() => { own.kill('SIGKILL'); });
    const cases = [
      [String(sleeper.pid), /which is not a vorda-rc process; not signalling it/],
      [gone, /which is not running; not signalling it/],
      [String(own.pid), /which is not the daemon holding the daemon lock; not signalling it/],
    ];
    for (const [pid, message] of cases) {
      const ctx = env();
      fs.mkdirSync(path.dirname(pidFile(ctx)), { recursive: true });
      fs.writeFileSync(pidFile(ctx), pid);
      const r = runCli(ctx, ['stop']);
      assert.equal(r.status, 1, pid);
      assert.match(r.stderr, new RegExp(`^ERROR: .*daemon\\.pid names pid ${pid}, `, 'm'));
      assert.match(r.stderr, message);
      assert.match(r.stderr, /^Error: not the daemon$/m);
      assert.equal(r.stdout, '');
      assert.equal(fs.readFileSync(pidFile(ctx), 'utf8'), pid, 'the pid file stays');
    }
    // Nothing was signalled.
    assert.equal(sleeper.exitCode, null);
    assert.equal(sleeper.signalCode, null);
    assert.equal(own.signalCode, null);
  });
});

describe('open', () => {
  test('opens the management page in the chosen pane', () => {
    const ctx = env();
    setLayout(ctx, { type: 'split', first: pane('ed', [{ panelType: VSCODE_PANEL }]), second: pane('p2', []) });
    const cases = [
      { args: ['--port', '9000'], proxy: undefined, name: 'Vorda RC', url: 'http://127.0.0.1:9000/' },
      { args: ['--display-name', 'Mine'], proxy: 'https://h.example/{{port}}/x/{{port}}/', name: 'Mine',
        url: 'https://h.example/8773/x/8773/' },
    ];
    for (const c of cases) {
      fs.rmSync(path.join(ctx.home, 'vorda-cli-standin.log'), { force: true });
      const r = runCli(ctx, ['open', ...c.args], { env: c.proxy ? { VSCODE_PROXY_URI: c.proxy } : {} });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, `OK: opened Halvane tab "${c.name}" → ${c.url} (panel p2)\n`);
      assert.deepEqual(calls(ctx, 'vorda-cli')[1], ['halvane', 'webview', 'open-or-refresh', '--name', c.name,
        '--url', c.url, '--panel-id', 'p2', '--display-icon', iconDataUrl()]);
    }
  });

  test('a failure shows the outermost message, the hint and the full error report', () => {
    const ctx = env();
    setLayout(ctx, pane('ed', [{ panelType: VSCODE_PANEL }]));
    let r = runCli(ctx, ['open']);
    assert.equal(r.status, 1);
    assert.equal(r.stderr, [
      `ERROR: could not open tab: ${NO_PANE}`,
      'Hint: Make sure vorda-cli is on PATH and Halvane has at least one non-VSCode pane.',
      `Error: ${NO_PANE}`,
      '',
      'Caused by:',
      '    all panes are VSCode; refusing to cover the editor. Open a webview pane in Halvane first.',
      '',
    ].join('\n'));

    ctx.removeBin('vorda-cli');
    r = runCli(ctx, ['open']);
    assert.equal(r.status, 1);
    assert.match(r.stderr, new RegExp(`^ERROR: could not open tab: ${NO_PANE}$`, 'm'));
    assert.match(r.stderr, /vorda-cli halvane workspace get/);
    assert.match(r.stderr, /No such file or directory \(os error 2\)/);

    ctx.addBin('vorda-cli', path.join(STANDINS, 'vorda-cli'));
    setLayout(ctx, pane('p1', []));
    setBehaviour(ctx, 'vorda-cli', { 'open-or-refresh': { exit: 1, stderr: 'halvane offline\n' } });
    r = runCli(ctx, ['open']);
    assert.equal(r.status, 1);
    assert.equal(r.stderr, [
      'ERROR: could not open tab: vorda-cli halvane webview open-or-refresh failed: halvane offline',
      'Hint: Make sure vorda-cli is on PATH and Halvane has at least one non-VSCode pane.',
      'Error: vorda-cli halvane webview open-or-refresh failed: halvane offline',
      '',
    ].join('\n'));
  });
});

describe('input', () => {
  test('queues the text with a running daemon and echoes it as a quoted literal', async () => {
    const ctx = env();
    const daemon = await startDaemon(ctx);
    try {
      const text = 'line one\nsay "hi" \\ done';
      const r = runCli(ctx, ['input', '--port', String(daemon.port), 'proj-demo-0427-ab12', text]);
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, 'OK: queued for proj-demo-0427-ab12: "line one\\nsay \\"hi\\" \\\\ done"\n');
      const polled = await api(daemon.base, '/api/test/poll_input?session=proj-demo-0427-ab12');
      assert.deepEqual(polled.json, { text });

      const empty = runCli(ctx, ['input', '--port', String(daemon.port), 'proj-demo-0427-ab12', '']);
      assert.equal(empty.status, 1);
      assert.match(empty.stderr, /^ERROR: daemon error: \{"error":"text cannot be empty"\}$/m);
      assert.match(empty.stderr, /^Error: queue_input rejected$/m);
    } finally {
      await daemon.stop();
    }
  });

  test('without a daemon the curl call fails', async () => {
    const ctx = env();
    const port = await unusedPort();
    const r = runCli(ctx, ['input', '--port', String(port), 'rc-x', 'hello']);
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, 'ERROR: curl failed: \nError: queue_input call failed\n');
  });
});
