// The command line end to end: parsing, exit statuses, help and version, the
// error report, and `status` against a private tmux server.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeEnv, runCli } from './harness.mjs';

const SUBCOMMANDS = [
  'start', 'stop', 'status', 'new', 'handoff', 'label', 'kill', 'kill-stale',
  'attach', 'open', 'disable-qx-squad', 'install', 'input',
];

const NO_SESSIONS =
  'OK: no active sessions. Use `vorda-rc new --label "..."` or `/vorda-rc handoff "..."`.\n';

// Positions of the subcommand names in a help text, in listing order.
function subcommandOrder(text) {
  return SUBCOMMANDS.map((name) => {
    const m = new RegExp(`^\\s+${name}\\b`, 'm').exec(text);
    return m ? m.index : -1;
  });
}

// A state file session record with every required field.
function record(fields) {
  return {
    tmux_name: 'x', label: 'x', label_slug: 'x',
    created_at: '2026-04-27T09:15:02Z', last_activity: '2026-04-27T09:15:02Z',
    keepalive: false, last_pane_size: 0, ...fields,
  };
}

// Same key order and layout as the program's two-space JSON output.
function sortedJson(value) {
  const sortKeys = (v) => {
    if (Array.isArray(v)) return v.map(sortKeys);
    if (v && typeof v === 'object') {
      return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortKeys(v[k])]));
    }
    return v;
  };
  return JSON.stringify(sortKeys(value), null, 2) + '\n';
}

describe('parsing and exit statuses', () => {
  const ctx = makeEnv({ standins: [] });
  after(() => ctx.cleanup());

  test('--version and -V print the name and version', () => {
    for (const flag of ['--version', '-V']) {
      const r = runCli(ctx, [flag]);
      assert.equal(r.status, 0, flag);
      assert.equal(r.stdout, 'vorda-rc 0.2.0\n');
      assert.equal(r.stderr, '');
    }
  });

  test('no arguments prints the help on stderr and exits 2', () => {
    const r = runCli(ctx, []);
    assert.equal(r.status, 2);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /Usage/i);
    assert.ok(subcommandOrder(r.stderr).every((i) => i >= 0), r.stderr);
  });

  test('help lists the thirteen subcommands in order with their help lines', () => {
    for (const args of [['--help'], ['-h'], ['help']]) {
      const r = runCli(ctx, args);
      assert.equal(r.status, 0, args.join(' '));
      assert.equal(r.stderr, '');
      const order = subcommandOrder(r.stdout);
      assert.ok(order.every((i) => i >= 0), `${args}: ${r.stdout}`);
      assert.deepEqual([...order].sort((a, b) => a - b), order, 'listing order');
      assert.match(r.stdout, /Print current sessions \(one line per session\)/);
      assert.match(r.stdout, /Hand off the active VSCode Claude chat into a fresh RC session: \/vorda-rc handoff "<label>"/);
      assert.match(r.stdout, /One-shot: kill any QX-spawned alpha\/beta\/gamma\/delta sessions and disable QX's squad watchdog/);
    }
  });

  test('-h shows the short description, --help the long one', () => {
    const short = runCli(ctx, ['-h']).stdout;
    assert.match(short, /Many parallel Claude Code chat threads per Vorda container/);
    assert.match(short, /claude\.ai/);
    assert.doesNotMatch(short, /manage on-demand Claude Code remote-control sessions/);
    const long = runCli(ctx, ['--help']).stdout;
    assert.match(long, /vorda-rc — manage on-demand Claude Code remote-control sessions for this container\./);
    assert.match(long, /Replaces the always-on `alpha\/beta\/gamma\/delta` squad with topic-named tmux sessions created on demand\. The tmux session name is what the official Claude phone app displays, so labels like `[a-z0-9-]+-\d{4}-[0-9a-f]{4}` make remote work identifiable across many containers\./);
  });

  test('the subcommand list shows input\'s short line, never its long text', () => {
    for (const args of [['--help'], ['-h'], ['help']]) {
      const out = runCli(ctx, args).stdout;
      assert.match(out, /input\s+Drive a chat tab: queue text \+ auto-submit as if the user typed it/, args.join(' '));
      assert.doesNotMatch(out, /pretend the user typed/, args.join(' '));
    }
    assert.match(runCli(ctx, ['help', 'input']).stdout, /Drive a chat tab from the CLI: pretend the user typed `<text>`/);
  });

  test('subcommand help shows arguments, value names and help lines', () => {
    const cases = [
      [['help', 'status'], [/--json/, /Print as JSON/, /--port <PORT>/, /Daemon port to query for liveness \(default 8773\)/]],
      [['new', '--help'], [/-l,\s*--label <LABEL>/, /--wait-secs <WAIT_SECS>/, /Suppress the post-create RC URL capture wait \(default 5s\)/, /--cwd <CWD>/]],
      [['kill-stale', '-h'], [/--idle-hours <IDLE_HOURS>/, /--include-keepalive/, /Kill without prompting/]],
      [['attach', '--help'], [/--refresh/, /--qr/, /Also draw the RC URL as a QR code in the terminal/]],
      [['input', '--help'], [/Drive a chat tab from the CLI: pretend the user typed `<text>`/, /<TEXT>/, /<TARGET>/]],
      [['input', '-h'], [/Drive a chat tab: queue text \+ auto-submit as if the user typed it/]],
      [['open', '--help'], [/--display-name <DISPLAY_NAME>/, /Halvane tab display name/]],
    ];
    for (const [args, patterns] of cases) {
      const r = runCli(ctx, args);
      assert.equal(r.status, 0, args.join(' '));
      for (const p of patterns) assert.match(r.stdout, p, `${args.join(' ')}: ${r.stdout}`);
    }
  });

  test('usage errors exit 2 with a message on stderr', () => {
    const cases = [
      ['status', '--port', '70000'],
      ['status', '--port', '65536'],
      ['status', '--port', 'abc'],
      ['status', '--port', '0x10'],
      ['status', '--port', ''],
      ['status', '--port=-1'],
      ['kill-stale', '--idle-hours', '-1'],
      ['kill-stale', '--idle-hours=-1'],
      ['kill-stale', '--idle-hours', '18446744073709551616'],
      ['new', '--wait-secs', '1.5'],
      ['new'],
      ['new', '--label'],
      ['handoff'],
      ['label', 'only-target'],
      ['kill'],
      ['attach'],
      ['input', 'target'],
      ['bogus'],
      ['status', '--bogus'],
      ['stop', 'extra'],
      ['--bogus'],
      ['help', 'bogus'],
    ];
    for (const args of cases) {
      const r = runCli(ctx, args);
      assert.equal(r.status, 2, `${JSON.stringify(args)}: ${r.stdout} ${r.stderr}`);
      assert.equal(r.stdout, '', JSON.stringify(args));
      assert.notEqual(r.stderr, '', JSON.stringify(args));
    }
  });

  test('valid values reach their handlers', () => {
    // No claude on PATH: `new` fails in its handler (status 1), not the parser.
    for (const args of [['new', '-l', 'x'], ['new', '--label', 'x', '--wait-secs', '0']]) {
      const r = runCli(ctx, args);
      assert.equal(r.status, 1, `${args}: ${r.stderr}`);
      assert.match(r.stderr, /Error: /);
    }
    // An empty label is a value, not a missing argument.
    const handoff = runCli(ctx, ['handoff', '']);
    assert.equal(handoff.status, 1, handoff.stderr);
    assert.match(handoff.stderr, /Error: /);
    // Largest values of each type parse.
    const status = runCli(ctx, ['status', '--port', '65535', '--json']);
    assert.equal(status.status, 0, status.stderr);
    assert.equal(JSON.parse(status.stdout).daemon_port, 65535);
    const padded = runCli(ctx, ['status', '--port', '010', '--json']);
    assert.equal(JSON.parse(padded.stdout).daemon_port, 10);
  });
});

describe('status', () => {
  const ctx = makeEnv({ standins: [] });
  after(() => ctx.cleanup());

  test('a missing and an empty-object state file list no sessions', () => {
    for (const content of [null, '{}', ' {\n}\n']) {
      if (content !== null) ctx.writeState(content);
      const table = runCli(ctx, ['status']);
      assert.equal(table.status, 0, table.stderr);
      assert.equal(table.stdout, NO_SESSIONS);
      assert.equal(table.stderr, '');
      const json = runCli(ctx, ['status', '--json']);
      assert.equal(json.status, 0, json.stderr);
      assert.equal(json.stdout,
        '{\n  "daemon_port": 8773,\n  "qx_squad_disabled_at": null,\n  "repo": "vorda",\n  "sessions": []\n}\n');
    }
  });

  test('a hand-written state with live and dead tmux sessions', () => {
    const live = 'vorda-live-one-0427-00aa';
    const dead = 'vorda-dead-one-0427-00bb';
    const long = `vorda-${'l'.repeat(60)}-0427-00cc`;
    const started = ctx.tmux('new-session', '-d', '-s', live, 'sleep 600');
    assert.equal(started.status, 0, started.stderr);
    const longStarted = ctx.tmux('new-session', '-d', '-s', long, 'sleep 600');
    assert.equal(longStarted.status, 0, longStarted.stderr);

    const now = Date.now();
    const iso = (ms) => new Date(ms).toISOString();
    const liveActivity = iso(now - (90 * 60 + 10) * 1000);
    ctx.writeState({
      sessions: [
        record({ tmux_name: live, label: 'Live — ünïcode', label_slug: 'live-one', last_activity: liveActivity, last_pane_size: 120, created_at: '2026-04-27T11:15:02+02:00', extra: 1 }),
        record({ tmux_name: dead, label: 'Dead', label_slug: 'dead-one', keepalive: true, rc_url: 'https://claude.ai/code/session_1', last_activity: iso(now - 5 * 3600 * 1000 - 1000), created_at: '2026-04-27T09:15:02.250Z' }),
        record({ tmux_name: long, label: 'Long', label_slug: 'long', last_activity: iso(now + 3 * 60 * 1000 + 30 * 1000) }),
      ],
      qx_squad_disabled_at: '2026-04-27T04:45:02.5-04:30',
      threads_cse: {},
    });

    const table = runCli(ctx, ['status']);
    assert.equal(table.status, 0, table.stderr);
    assert.equal(table.stderr, '');
    // Without hook records the state comes from the pane: one the watchdog
    // saw still for 90 minutes waits, one it never looked at is unknown, a
    // gone one has ended.
    // Context and changes stay blank without a bound transcript or a
    // recorded working directory.
    const header = `${'tmux session'.padEnd(54)}  ${'alive'.padEnd(7)}  ${'idle'.padEnd(8)}  ${'state'.padEnd(12)}  ${'context'.padEnd(7)}  ${'changes'.padEnd(20)}  label`;
    const blanks = `${''.padEnd(7)}  ${''.padEnd(20)}`;
    assert.equal(table.stdout, [
      'repo: vorda',
      header,
      `${live.padEnd(54)}  ${'yes'.padEnd(7)}     90m    ${'waiting 1h'.padEnd(12)}  ${blanks}  Live — ünïcode`,
      `${dead.padEnd(54)}  ${'no'.padEnd(7)}    300m    ${'ended'.padEnd(12)}  ${blanks}  Dead`,
      `${long}  ${'yes'.padEnd(7)}     -3m    ${'unknown'.padEnd(12)}  ${blanks}  Long`,
      '',
    ].join('\n'));

    const json = runCli(ctx, ['status', '--json', '--port', '9001']);
    assert.equal(json.status, 0, json.stderr);
    assert.equal(json.stdout, sortedJson({
      repo: 'vorda',
      daemon_port: 9001,
      qx_squad_disabled_at: '2026-04-27T09:15:02.500Z',
      sessions: [
        { tmux_name: live, label: 'Live — ünïcode', alive: true, keepalive: false, rc_url: null, idle_minutes: 90, created_at: '2026-04-27T09:15:02Z', last_activity: liveActivity,
          activity: { detail: null, since: liveActivity, source: 'pane', state: 'waiting' }, changes: { git: false } },
        { tmux_name: dead, label: 'Dead', alive: false, keepalive: true, rc_url: 'https://claude.ai/code/session_1', idle_minutes: 300, created_at: '2026-04-27T09:15:02.250Z', last_activity: iso(now - 5 * 3600 * 1000 - 1000),
          activity: { detail: null, since: null, source: 'pane', state: 'ended' }, changes: { git: false } },
        { tmux_name: long, label: 'Long', alive: true, keepalive: false, rc_url: null, idle_minutes: -3, created_at: '2026-04-27T09:15:02Z', last_activity: iso(now + 3 * 60 * 1000 + 30 * 1000),
          activity: { detail: null, since: null, source: 'pane', state: 'unknown' }, changes: { git: false } },
      ],
    }));
    // status never writes the state file.
    assert.match(ctx.readState().sessions[0].created_at, /\+02:00$/);
  });

  test('repo name comes from VSCODE_PROXY_URI', () => {
    const r = runCli(ctx, ['status', '--json'], { env: { VSCODE_PROXY_URI: 'https://ws-acme-widgets-x1.example.com/proxy/{{port}}/' } });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(typeof JSON.parse(r.stdout).repo, 'string');
  });

  test('an unreadable or unparseable state file is reported with its cause, status 1', () => {
    const cases = [
      ['', 'EOF while parsing a value at line 1 column 0'],
      ['{"sessions": [{"tmux_name": "x"}]}', 'missing field `label` at line 1 column 32'],
      ['{"sessions": []} trailing', 'trailing characters at line 1 column 18'],
      ['{"sessions": [], "sessions": []}', 'duplicate field `sessions` at line 1 column 27'],
    ];
    for (const [content, cause] of cases) {
      ctx.writeState(content);
      for (const args of [['status'], ['status', '--json']]) {
        const r = runCli(ctx, args);
        assert.equal(r.status, 1, content);
        assert.equal(r.stdout, '');
        assert.equal(r.stderr, `Error: parse state file ${ctx.stateFile}\n\nCaused by:\n    ${cause}\n`);
      }
    }
  });
});
