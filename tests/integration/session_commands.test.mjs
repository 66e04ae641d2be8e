// The terminal session commands (new, label, kill, kill-stale, attach) against
// a private tmux server, the claude stand-in and a temporary HOME.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BIN, makeEnv, readJsonLines, runCli, runTool, STANDINS, waitFor } from './harness.mjs';

const PROXY_URI = 'https://coder.alice-widget-firmware-x7k2.example.com/proxy/{{port}}/';
const REPO = 'widget-firmware';

function utcMMDD() {
  const d = new Date();
  return String(d.getUTCMonth() + 1).padStart(2, '0') + String(d.getUTCDate()).padStart(2, '0');
}

function standinStarts(ctx) {
  return readJsonLines(path.join(ctx.home, 'claude-standin.log')).filter((e) => e.event === 'start');
}

function session(tmux_name, label, label_slug, { idleMinutes = 0, keepalive = false, rc_url = null } = {}) {
  const t = new Date(Date.now() - idleMinutes * 60000).toISOString();
  return {
    tmux_name, label, label_slug, created_at: t, last_activity: t, keepalive, rc_url,
    last_pane_size: 0, mode: 'rc', transcript_uuid: null, pre_spawn_jsonls: null,
  };
}

// The interpreter's own directory: the stand-in then starts without going
// through version-manager shims, which can take seconds on a loaded machine.
const PYTHON_DIR = path.dirname(runTool('python3', ['-c', 'import sys; print(sys.executable)'],
  { encoding: 'utf8' }).stdout.trim());

// An environment whose `claude` lives in a directory with a space in its name.
function envWithSpacedClaude(extraEnv = {}) {
  const ctx = makeEnv({ standins: [], extraEnv: { VSCODE_PROXY_URI: PROXY_URI, ...extraEnv } });
  const dir = path.join(ctx.root, 'claude bin');
  fs.mkdirSync(dir);
  fs.symlinkSync(path.join(STANDINS, 'claude'), path.join(dir, 'claude'));
  ctx.env.PATH = `${dir}:${PYTHON_DIR}:${ctx.env.PATH}`;
  ctx.claudePath = path.join(dir, 'claude');
  ctx.workDir = path.join(ctx.root, 'work dir');
  fs.mkdirSync(ctx.workDir);
  return ctx;
}

describe('a machine with no tmux server and no state yet', () => {
  let ctx;
  before(() => { ctx = envWithSpacedClaude(); });
  after(() => ctx.cleanup());
  const tmuxChatter = /no server running|error connecting|can't find session|no current/;
  const stateDir = () => path.join(ctx.home, '.vorda-rc');

  it('kill and attach of an unknown name print only their own lines and leave no files', () => {
    for (const args of [['kill', 'nothing-here'], ['attach', 'nothing-here'], ['label', 'nothing-here', 'x']]) {
      const r = runCli(ctx, args);
      assert.equal(r.status, 1, args.join(' '));
      assert.doesNotMatch(r.stderr + r.stdout, tmuxChatter, args.join(' '));
      assert.match(r.stdout + r.stderr, /ERROR: /, args.join(' '));
      assert.equal(fs.existsSync(stateDir()), false, `${args.join(' ')} created ${stateDir()}`);
    }
  });

  it('new starts the first tmux server without any tmux line', () => {
    const r = runCli(ctx, ['new', '--label', 'first one', '--cwd', ctx.workDir, '--wait-secs', '1']);
    assert.equal(r.status, 0, r.stderr);
    assert.doesNotMatch(r.stderr + r.stdout, tmuxChatter);
    assert.equal(ctx.readState().sessions.length, 1);
  });
});

describe('new, status, attach, label, kill: one session end to end', () => {
  let ctx;
  before(() => { ctx = envWithSpacedClaude(); });
  after(() => ctx.cleanup());

  let tmuxName;
  let url;

  it('new spawns a named session, records it and prints the captured URL', () => {
    const r = runCli(ctx, ['new', '--label', 'PCB silkscreen fix', '--cwd', ctx.workDir, '--wait-secs', '3']);
    assert.equal(r.status, 0, r.stderr);
    const m = r.stdout.match(/^OK: spawned (\S+) \(label: "PCB silkscreen fix"\) — RC URL: (https:\/\/claude\.ai\/code\/session_[0-9a-f]+)\n$/);
    assert.ok(m, r.stdout);
    [, tmuxName, url] = m;
    assert.match(tmuxName, new RegExp(`^${REPO}-pcb-silkscreen-fix-${utcMMDD()}-[0-9a-f]{4}$`));
    // stderr is not a terminal: no countdown, and the duplicate check's
    // tmux probe says nothing.
    assert.equal(r.stderr, '');
    assert.deepEqual(ctx.tmuxSessions(), [tmuxName]);

    const state = ctx.readState();
    assert.equal(state.sessions.length, 1);
    const s = state.sessions[0];
    assert.deepEqual(Object.keys(s), ['tmux_name', 'label', 'label_slug', 'created_at', 'last_activity',
      'keepalive', 'rc_url', 'last_pane_size', 'mode', 'transcript_uuid', 'pre_spawn_jsonls', 'cwd']);
    assert.equal(s.tmux_name, tmuxName);
    assert.equal(s.label, 'PCB silkscreen fix');
    assert.equal(s.label_slug, 'pcb-silkscreen-fix');
    assert.equal(s.created_at, s.last_activity);
    assert.equal(s.keepalive, false);
    assert.equal(s.rc_url, url);
    assert.ok(s.last_pane_size > url.length);
    assert.equal(s.mode, 'rc');
    assert.equal(s.transcript_uuid, null);
    assert.equal(s.pre_spawn_jsonls, null);
    assert.equal(s.cwd, ctx.workDir);

    // The assistant got the tmux name, the label, the cwd and a scrubbed env.
    const [start] = standinStarts(ctx);
    assert.equal(start.label, 'PCB silkscreen fix');
    assert.equal(start.cwd, ctx.workDir);
    assert.deepEqual(start.argv.slice(0, 5),
      ['remote-control', '--permission-mode', 'bypassPermissions', '--name', tmuxName]);
  });

  it('status shows it alive', () => {
    const r = runCli(ctx, ['status', '--json']);
    assert.equal(r.status, 0, r.stderr);
    const j = JSON.parse(r.stdout);
    assert.equal(j.repo, REPO);
    assert.equal(j.sessions.length, 1);
    assert.equal(j.sessions[0].tmux_name, tmuxName);
    assert.equal(j.sessions[0].alive, true);
  });

  it('attach by slug prints the URL and names the target as typed', () => {
    const r = runCli(ctx, ['attach', 'pcb-silkscreen-fix']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, `OK: RC URL for pcb-silkscreen-fix:\n  ${url}\n`);
  });

  it('attach --qr adds a half-block QR code after the same lines', () => {
    const r = runCli(ctx, ['attach', tmuxName, '--qr']);
    assert.equal(r.status, 0, r.stderr);
    const head = `OK: RC URL for ${tmuxName}:\n  ${url}\n`;
    assert.ok(r.stdout.startsWith(head), r.stdout);
    const qr = r.stdout.slice(head.length).split('\n').filter(Boolean);
    assert.ok(qr.length >= 15, r.stdout);
    for (const line of qr) assert.match(line, /^[ █▀▄]+$/u);
    // Quiet zone: the first line is all light.
    assert.match(qr[0], /^█+$/u);
    assert.equal(new Set(qr.map((l) => [...l].length)).size, 1);
  });

  it('attach re-reads the pane only with --refresh or without a stored URL', async () => {
    const newer = 'https://claude.ai/code/session_ffff0000';
    // The stand-in prints what follows "print "; the ")" must end the URL.
    ctx.tmux('send-keys', '-t', tmuxName, '-l', `print see ${newer})`);
    ctx.tmux('send-keys', '-t', tmuxName, 'Enter');
    await waitFor(() => ctx.tmux('capture-pane', '-t', tmuxName, '-p').stdout.includes(`see ${newer})`),
      { what: 'printed URL' });
    let r = runCli(ctx, ['attach', tmuxName]);
    assert.equal(r.stdout, `OK: RC URL for ${tmuxName}:\n  ${url}\n`);
    assert.equal(ctx.readState().sessions[0].rc_url, url);
    r = runCli(ctx, ['attach', tmuxName, '--refresh']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, `OK: RC URL for ${tmuxName}:\n  ${newer}\n`);
    assert.equal(ctx.readState().sessions[0].rc_url, newer);
  });

  it('label renames without touching the tmux name', () => {
    const r = runCli(ctx, ['label', 'pcb-silkscreen-fix', 'Silkscreen readability!']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout,
      'OK: renamed label of \'pcb-silkscreen-fix\' → "Silkscreen readability!" (slug: silkscreen-readability)\n');
    const [s] = ctx.readState().sessions;
    assert.equal(s.tmux_name, tmuxName);
    assert.equal(s.label, 'Silkscreen readability!');
    assert.equal(s.label_slug, 'silkscreen-readability');
    assert.deepEqual(ctx.tmuxSessions(), [tmuxName]);
  });

  it('kill by slug ends the tmux session and removes the record', () => {
    const r = runCli(ctx, ['kill', 'silkscreen-readability']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, `OK: killed 1 session(s): ${tmuxName}\n`);
    assert.deepEqual(ctx.tmuxSessions(), []);
    assert.deepEqual(ctx.readState().sessions, []);
  });
});

describe('new: labels and paths reach the assistant intact', () => {
  let ctx;
  before(() => { ctx = envWithSpacedClaude(); });
  after(() => ctx.cleanup());

  const labels = [
    "it's done",
    'costs $HOME and ${PATH}',
    'run `id` now',
    'two\nlines',
    'mixed \'"$`\\ åäö ✓',
  ];
  for (const label of labels) {
    it(`label ${JSON.stringify(label)} reaches VORDA_RC_LABEL byte for byte`, async () => {
      const before = standinStarts(ctx).length;
      const r = runCli(ctx, ['new', '--label', label, '--cwd', ctx.workDir, '--wait-secs', '0', '--json']);
      assert.equal(r.status, 0, r.stderr);
      const s = JSON.parse(r.stdout);
      assert.equal(s.label, label);
      const starts = await waitFor(() => {
        const all = standinStarts(ctx);
        return all.length > before ? all : null;
      }, { what: 'stand-in start' });
      const start = starts[starts.length - 1];
      assert.equal(start.label, label);
      assert.equal(start.cwd, ctx.workDir);
      assert.equal(start.argv[4], s.tmux_name);
    });
  }

  it('new --json prints the record in declaration order on one line', () => {
    const r = runCli(ctx, ['new', '--label', 'json shape', '--cwd', ctx.workDir, '--wait-secs', '0', '--json', '--keepalive']);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /^\{"tmux_name":"[^"]+","label":"json shape","label_slug":"json-shape","created_at":"[^"]+","last_activity":"[^"]+","keepalive":true,"rc_url":(null|"[^"]+"),"last_pane_size":\d+,"mode":"rc","transcript_uuid":null,"pre_spawn_jsonls":null,"cwd":"[^"]+"\}\n$/);
    const s = JSON.parse(r.stdout);
    const stored = ctx.readState().sessions.find((x) => x.tmux_name === s.tmux_name);
    assert.deepEqual(stored, s);
  });
});

describe('new: before the URL appears', () => {
  let ctx;
  before(() => { ctx = envWithSpacedClaude({ CLAUDE_STANDIN_URL_DELAY: '30' }); });
  after(() => ctx.cleanup());

  it('--wait-secs 0 records no URL and prints the capture hint', () => {
    const r = runCli(ctx, ['new', '--label', 'slow', '--cwd', ctx.workDir, '--wait-secs', '0']);
    assert.equal(r.status, 0, r.stderr);
    const m = r.stdout.match(/^OK: spawned (\S+) \(label: "slow"\)\n$/);
    assert.ok(m, r.stdout);
    assert.ok(r.stderr.endsWith(
      `Hint: RC URL not yet visible. Capture again with: tmux capture-pane -t ${m[1]} -p -S -200\n`), r.stderr);
    assert.equal(ctx.readState().sessions[0].rc_url, null);
  });

  it('attach without a URL fails with the capture hint naming the target as typed', () => {
    const r = runCli(ctx, ['attach', 'slow']);
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr,
      "ERROR: no RC URL captured yet for this session\n" +
      "Hint: Try: tmux capture-pane -t slow -p -S -400 | grep -E 'https?://'\n" +
      'Error: no rc url\n');
  });
});

describe('new: countdown on a terminal', () => {
  let ctx;
  before(() => { ctx = envWithSpacedClaude(); });
  after(() => ctx.cleanup());

  it('shows a countdown on stderr and erases it before the OK line', () => {
    // `script` gives the command a terminal on all three streams.
    const cmd = `'${BIN}' new --label tty --cwd '${ctx.workDir}' --wait-secs 1`;
    const r = runTool('script', ['-qec', cmd, '/dev/null'], { env: ctx.env, timeout: 30000 });
    assert.equal(r.status, 0, `${cmd}\n${r.stdout}${r.stderr}`);
    const out = r.stdout;
    const countdown = out.indexOf('waiting for the RC URL');
    const erase = out.lastIndexOf('\r\x1b[2K');
    const ok = out.indexOf('OK:');
    assert.ok(countdown >= 0, JSON.stringify(out));
    assert.ok(countdown < erase && erase < ok, JSON.stringify(out));
  });
});

describe('new without any claude', () => {
  let ctx;
  before(() => {
    ctx = makeEnv({ standins: [] });
    ctx.env.PATH = `${ctx.binDir}:/usr/bin:/bin`;
  });
  after(() => ctx.cleanup());

  it('explains, fails with "no claude binary", and changes nothing', () => {
    const original = JSON.stringify({ sessions: [session('keep-me', 'keep', 'keep')] }, null, 2);
    ctx.writeState(original);
    const r = runCli(ctx, ['new', '--label', 'nothing', '--cwd', ctx.root]);
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr,
      'ERROR: Claude CLI not found.\n' +
      'Hint: Install with: curl -fsSL https://claude.ai/install.sh | bash\n' +
      'Error: no claude binary\n');
    assert.deepEqual(ctx.tmuxSessions(), []);
    assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), original);
  });
});

describe('kill and label edge cases', () => {
  let ctx;
  before(() => { ctx = makeEnv({ standins: [] }); });
  after(() => ctx.cleanup());

  it('kill by a slug shared by two sessions kills both', () => {
    ctx.tmux('new-session', '-d', '-s', 'a-1', 'cat');
    ctx.tmux('new-session', '-d', '-s', 'a-2', 'cat');
    ctx.tmux('new-session', '-d', '-s', 'other', 'cat');
    ctx.writeState({ sessions: [session('a-1', 'A', 'dup'), session('other', 'O', 'o'), session('a-2', 'A', 'dup')] });
    const r = runCli(ctx, ['kill', 'dup']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, 'OK: killed 2 session(s): a-1, a-2\n');
    assert.deepEqual(ctx.tmuxSessions(), ['other']);
    assert.deepEqual(ctx.readState().sessions.map((s) => s.tmux_name), ['other']);
  });

  it('kill of a tmux session missing from the state kills it and leaves the file alone', () => {
    const before = fs.readFileSync(ctx.stateFile, 'utf8');
    ctx.tmux('new-session', '-d', '-s', 'stray', 'cat');
    const r = runCli(ctx, ['kill', 'stray']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, 'OK: killed tmux session stray (was not in state)\n');
    assert.ok(!ctx.tmuxSessions().includes('stray'));
    assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), before);
  });

  // A prefix, a pattern or an empty name used to select some other session.
  it('kill reaches an unrecorded tmux session only by its exact, well-formed name', () => {
    ctx.tmux('new-session', '-d', '-s', 'stray-shell', 'cat');
    const cases = [
      ['stray', "ERROR: no session matches 'stray'"],
      ['*shell*', "ERROR: no session matches '*shell*'"],
      ['', 'ERROR: target cannot be empty'],
      ['stray-shell:', 'ERROR: tmux session name "stray-shell:" holds \':\', which tmux does not keep in a session name'],
      ['$0', 'ERROR: tmux session name "$0" starts with \'$\', which tmux reads as a session id'],
    ];
    for (const [target, line] of cases) {
      const r = runCli(ctx, ['kill', target]);
      assert.equal(r.status, 1, target);
      assert.ok(r.stderr.startsWith(`${line}\n`), r.stderr);
    }
    assert.ok(ctx.tmuxSessions().includes('stray-shell'));
    ctx.tmux('kill-session', '-t', '=stray-shell');
  });

  it('new and handoff refuse a --cwd that is not an existing absolute directory', () => {
    const before = ctx.tmuxSessions();
    const proof = path.join(ctx.home, 'cwd-proof');
    const cases = [
      [`#(touch ${proof})`, `ERROR: cwd must be an absolute path: "#(touch ${proof})"`],
      [path.join(ctx.home, 'nope'), `ERROR: cwd is not an existing directory: "${path.join(ctx.home, 'nope')}"`],
    ];
    for (const [cwd, line] of cases) {
      for (const args of [['new', '--label', 'x', '--cwd', cwd], ['handoff', 'x', '--cwd', cwd]]) {
        const r = runCli(ctx, args);
        assert.equal(r.status, 1, args.join(' '));
        assert.ok(r.stderr.startsWith(`${line}\nError: bad cwd\n`), r.stderr);
      }
    }
    assert.deepEqual(ctx.tmuxSessions(), before);
    assert.ok(!fs.existsSync(proof));
  });

  it('kill, label and attach of an unknown target fail with "not found"', () => {
    for (const args of [['kill', 'ghost'], ['label', 'ghost', 'x'], ['attach', 'ghost']]) {
      const r = runCli(ctx, args);
      assert.equal(r.status, 1, args.join(' '));
      assert.ok(r.stderr.includes("ERROR: no session matches 'ghost'\n"), r.stderr);
      assert.ok(r.stderr.endsWith('Error: not found\n'), r.stderr);
    }
  });

  it('label prefers a tmux-name match over an earlier slug match', () => {
    ctx.writeState({ sessions: [session('first', 'F', 'target'), session('target', 'T', 't')] });
    const r = runCli(ctx, ['label', 'target', 'New Name']);
    assert.equal(r.status, 0, r.stderr);
    const [first, second] = ctx.readState().sessions;
    assert.equal(first.label, 'F');
    assert.equal(second.label, 'New Name');
    assert.equal(second.label_slug, 'new-name');
    assert.equal(second.tmux_name, 'target');
  });

  it('an unreadable state file ends the command with the load error', () => {
    ctx.writeState('{ not json');
    for (const args of [['kill', 'x'], ['label', 'x', 'y'], ['attach', 'x'], ['kill-stale', '--yes']]) {
      const r = runCli(ctx, args);
      assert.equal(r.status, 1, args.join(' '));
      assert.match(r.stderr, /^Error: parse state file/m, r.stderr);
    }
    assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), '{ not json');
  });
});

describe('kill-stale', () => {
  let ctx;
  before(() => { ctx = makeEnv({ standins: [] }); });
  after(() => ctx.cleanup());

  // Two stale sessions (one keepalive), one fresh one, each with a live tmux
  // session. A sentinel session keeps the server up between tests, so a new
  // session never races a server that is shutting down.
  function setup() {
    if (!ctx.tmuxSessions().includes('sentinel')) ctx.tmux('new-session', '-d', '-s', 'sentinel', 'cat');
    for (const n of ['old-1', 'old-keep', 'fresh']) {
      ctx.tmux('kill-session', '-t', n);
      ctx.tmux('new-session', '-d', '-s', n, 'cat');
    }
    ctx.writeState({
      sessions: [
        session('old-1', 'Old one', 'old-one', { idleMinutes: 3 * 60 + 5 }),
        session('old-keep', 'Keeper', 'keeper', { idleMinutes: 5 * 60, keepalive: true }),
        session('fresh', 'Fresh', 'fresh', { idleMinutes: 10 }),
      ],
    });
  }

  const listing = 'Sessions to kill (1 total):\n  old-1  (185m idle, label: "Old one")\n\nProceed? [y/N] ';

  for (const [name, input] of [['"yes"', 'yes\n'], ['an empty line', '\n'], ['end of input', ''], ['"n"', 'n\n']]) {
    it(`answer ${name} aborts and changes nothing`, () => {
      setup();
      const before = fs.readFileSync(ctx.stateFile, 'utf8');
      const r = runCli(ctx, ['kill-stale', '--idle-hours', '3'], { input });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, listing);
      assert.equal(r.stderr, 'Hint: aborted\n');
      assert.deepEqual(ctx.tmuxSessions().sort(), ['fresh', 'old-1', 'old-keep', 'sentinel']);
      assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), before);
    });
  }

  for (const input of ['y\n', '  Y  \n']) {
    it(`answer ${JSON.stringify(input)} kills the stale sessions`, () => {
      setup();
      const r = runCli(ctx, ['kill-stale', '--idle-hours', '3'], { input });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, `${listing}OK: killed 1 stale session(s)\n`);
      assert.equal(r.stderr,
        'Hint: Phone-side: dead RC URLs in the Claude app will fail to attach. Swipe-delete them manually if they clutter your list.\n');
      assert.deepEqual(ctx.tmuxSessions().sort(), ['fresh', 'old-keep', 'sentinel']);
      assert.deepEqual(ctx.readState().sessions.map((s) => s.tmux_name), ['old-keep', 'fresh']);
    });
  }

  it('--idle-hours 0 --yes kills all but keepalive sessions, --include-keepalive those too', () => {
    setup();
    let r = runCli(ctx, ['kill-stale', '--idle-hours', '0', '--yes']);
    assert.equal(r.status, 0, r.stderr);
    assert.ok(r.stdout.startsWith('Sessions to kill (2 total):\n  old-1  (185m idle, label: "Old one")\n  fresh  (10m idle, label: "Fresh")\nOK: killed 2 stale session(s)\n'), r.stdout);
    assert.deepEqual(ctx.tmuxSessions().sort(), ['old-keep', 'sentinel']);
    assert.deepEqual(ctx.readState().sessions.map((s) => s.tmux_name), ['old-keep']);

    r = runCli(ctx, ['kill-stale', '--idle-hours', '0', '--yes', '--include-keepalive']);
    assert.equal(r.status, 0, r.stderr);
    assert.ok(r.stdout.includes('OK: killed 1 stale session(s)\n'), r.stdout);
    assert.deepEqual(ctx.tmuxSessions(), ['sentinel']);
    assert.deepEqual(ctx.readState().sessions, []);
  });

  it('nothing stale prints the OK line and asks nothing', () => {
    setup();
    const r = runCli(ctx, ['kill-stale', '--idle-hours', '24']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, 'OK: no sessions older than 24h\n');
  });
});
