// The popout and browser endpoints against a running daemon, with the
// vorda-cli and vorda-desktop stand-ins on PATH.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { api, makeEnv, sleep, startDaemon, STANDINS } from './harness.mjs';
import {
  NO_PANE, VSCODE_PANEL, calls, clearCalls, clearLayout, iconDataUrl, pane, session,
  setBehaviour, setLayout, split, writeRcTranscript, writeSessions,
} from './workspace_fixtures.mjs';

const ctx = makeEnv();
let daemon;
before(async () => { daemon = await startDaemon(ctx); });
after(async () => { await daemon?.stop(); ctx.cleanup(); });

beforeEach(() => {
  clearLayout(ctx);
  clearCalls(ctx, 'vorda-cli');
  clearCalls(ctx, 'vorda-desktop');
  setBehaviour(ctx, 'vorda-cli', undefined);
  setBehaviour(ctx, 'vorda-desktop', undefined);
  ctx.removeBin('vorda-desktop');
  ctx.addBin('vorda-desktop', path.join(STANDINS, 'vorda-desktop'));
});

const sorted = (obj) => Object.keys(obj).every((k, i, ks) => i === 0 || ks[i - 1] < k);

describe('POST /api/popout', () => {
  test('opens the chat page in the first non-editor pane, named after the label', async () => {
    const name = 'proj-über x/1';
    writeSessions(ctx, [session({ tmux_name: name, label: 'Über · label', label_slug: 'uber-label' })]);
    setLayout(ctx, split(
      pane('editor', [{ panelType: VSCODE_PANEL }]),
      split(pane('terminal', [{ panelType: 'terminal' }]), pane('other', [])),
    ));
    const r = await api(daemon.base, '/api/popout', { body: { tmux_name: name } });
    assert.equal(r.status, 200, r.text);
    assert.ok(sorted(JSON.parse(r.text)), r.text);
    assert.equal(r.json.ok, true);
    assert.equal(r.json.panel_id, 'terminal');
    assert.equal(r.json.display_name, 'RC · Über · label');
    const m = r.json.url.match(/^http:\/\/127\.0\.0\.1:(\d+)\/chat\?session=([^&]*)&_v=(\d+)$/);
    assert.ok(m, r.json.url);
    assert.equal(Number(m[1]), daemon.port);
    assert.equal(m[2], 'proj-%C3%BCber%20x%2F1');
    assert.ok(Math.abs(Number(m[3]) - Date.now()) < 60000);
    assert.deepEqual(calls(ctx, 'vorda-cli'), [
      ['halvane', 'workspace', 'get'],
      ['halvane', 'webview', 'open-or-refresh', '--name', 'RC · Über · label', '--url', r.json.url,
        '--panel-id', 'terminal', '--display-icon', iconDataUrl()],
      ['halvane', 'webview', 'refresh', '--name', 'RC · Über · label'],
    ]);
  });

  test('a second popout names the same tab with a fresh _v', async () => {
    writeSessions(ctx, [session()]);
    const first = await api(daemon.base, '/api/popout', { body: { tmux_name: 'proj-demo-0427-ab12' } });
    await sleep(5);
    const second = await api(daemon.base, '/api/popout', { body: { tmux_name: 'proj-demo-0427-ab12' } });
    assert.equal(first.status, 200, first.text);
    assert.equal(second.status, 200, second.text);
    assert.notEqual(first.json.url, second.json.url);
    assert.equal(first.json.url.replace(/_v=\d+$/, ''), second.json.url.replace(/_v=\d+$/, ''));
    const names = calls(ctx, 'vorda-cli').filter((a) => a[2] === 'open-or-refresh').map((a) => a[4]);
    assert.deepEqual(names, ['RC · Demo', 'RC · Demo']);
  });

  test('failures: bad body, unknown session, no usable pane, broken state', async () => {
    writeSessions(ctx, [session()]);
    const cases = [
      { body: {}, status: 400, error: 'missing field `tmux_name`' },
      { body: { tmux_name: 5 }, status: 400, error: 'invalid type: integer `5`, expected a string' },
      { body: { tmux_name: 'demo' }, status: 404, error: 'session not found' },
    ];
    for (const c of cases) {
      const r = await api(daemon.base, '/api/popout', { body: c.body });
      assert.equal(r.status, c.status, JSON.stringify(c));
      assert.deepEqual(r.json, { error: c.error });
    }

    // Only the editor, plus a pane whose id is not a string: never chosen.
    setLayout(ctx, split(pane('editor', [{ panelType: VSCODE_PANEL }]), pane(7, [])));
    let r = await api(daemon.base, '/api/popout', { body: { tmux_name: 'proj-demo-0427-ab12' } });
    assert.equal(r.status, 500);
    assert.deepEqual(r.json, { error: NO_PANE });

    setLayout(ctx, pane('term', []));
    setBehaviour(ctx, 'vorda-cli', { 'open-or-refresh': { exit: 1, stderr: '  tab limit reached\n' } });
    r = await api(daemon.base, '/api/popout', { body: { tmux_name: 'proj-demo-0427-ab12' } });
    assert.equal(r.status, 500);
    assert.deepEqual(r.json, { error: 'vorda-cli halvane webview open-or-refresh failed: tab limit reached' });

    ctx.writeState('{ not json');
    clearCalls(ctx, 'vorda-cli');
    r = await api(daemon.base, '/api/popout', { body: { tmux_name: 'proj-demo-0427-ab12' } });
    assert.equal(r.status, 500);
    assert.ok(r.json.error.length > 0);
    assert.deepEqual(calls(ctx, 'vorda-cli'), []);
  });
});

describe('POST /api/chat/open', () => {
  const uuid = '11111111-2222-4333-8444-555555555555';

  test('prefers the conversation URL, falls back to rc_url, 409 with neither', async () => {
    writeRcTranscript(ctx, uuid);
    writeSessions(ctx, [
      session({ tmux_name: 'with-both', label_slug: 'both', label: 'Both', rc_url: 'https://claude.ai/code/session_rc1' }),
    ], { [uuid]: 'cse_abc' });
    const cases = [
      { mode: undefined, url: 'https://claude.ai/code/session_abc' },
      { mode: null, url: 'https://claude.ai/code/session_abc' },
      { mode: 'session', url: 'https://claude.ai/code/session_abc' },
      { mode: 'env', url: 'https://claude.ai/code/session_rc1' },
    ];
    for (const c of cases) {
      clearCalls(ctx, 'vorda-desktop');
      const body = { tmux_name: 'with-both' };
      if (c.mode !== undefined) body.mode = c.mode;
      const r = await api(daemon.base, '/api/chat/open', { body });
      assert.equal(r.status, 200, `${c.mode}: ${r.text}`);
      assert.ok(sorted(JSON.parse(r.text)));
      assert.deepEqual(r.json, { ok: true, url: c.url, skiv_session_id: 'rc-both', display_name: 'RC · Both' });
      assert.deepEqual(calls(ctx, 'vorda-desktop'), [
        ['browser_open_window', `{"profile":"vorda-rc","sessionId":"rc-both","url":"${c.url}"}`],
      ]);
    }

    // No thread known: the rc_url; nothing at all: 409, and no desktop call.
    fs.rmSync(path.join(ctx.home, '.claude', 'projects'), { recursive: true, force: true });
    writeSessions(ctx, [
      session({ tmux_name: 'rc-only', label_slug: 'rc-only', rc_url: 'https://claude.ai/code/session_x' }),
      session({ tmux_name: 'bare', label_slug: 'bare' }),
    ], { [uuid]: 'cse_abc' });
    clearCalls(ctx, 'vorda-desktop');
    let r = await api(daemon.base, '/api/chat/open', { body: { tmux_name: 'rc-only' } });
    assert.equal(r.status, 200, r.text);
    assert.equal(r.json.url, 'https://claude.ai/code/session_x');
    r = await api(daemon.base, '/api/chat/open', { body: { tmux_name: 'bare' } });
    assert.equal(r.status, 409);
    assert.deepEqual(r.json, {
      error: 'no claude.ai URL available yet — wait for the env URL to appear, or send your first prompt to capture cse_id',
    });
    r = await api(daemon.base, '/api/chat/open', { body: { tmux_name: 'nobody' } });
    assert.equal(r.status, 404);
    assert.deepEqual(r.json, { error: 'session not found' });
    assert.equal(calls(ctx, 'vorda-desktop').length, 1);
  });

  test('a thread without a known bridge id is no conversation URL', async () => {
    writeRcTranscript(ctx, uuid);
    writeSessions(ctx, [session({ tmux_name: 'bare', label_slug: 'bare' })], { other: 'cse_zzz' });
    const r = await api(daemon.base, '/api/chat/open', { body: { tmux_name: 'bare' } });
    assert.equal(r.status, 409);
  });

  test('vorda-desktop failing or missing answers 500 with the matching hint', async () => {
    writeSessions(ctx, [session({ tmux_name: 's', label_slug: 's', rc_url: 'https://claude.ai/code/session_s' })]);
    setBehaviour(ctx, 'vorda-desktop', { exit: 4, stderr: '\n desktop client not connected  \n' });
    let r = await api(daemon.base, '/api/chat/open', { body: { tmux_name: 's' } });
    assert.equal(r.status, 500);
    assert.deepEqual(r.json, {
      error: 'vorda-desktop failed: desktop client not connected',
      hint: 'Make sure vorda-desktop is installed on your laptop and connected to this container.',
    });
    ctx.removeBin('vorda-desktop');
    r = await api(daemon.base, '/api/chat/open', { body: { tmux_name: 's' } });
    assert.equal(r.status, 500);
    assert.deepEqual(r.json, {
      error: 'could not run vorda-desktop: No such file or directory (os error 2)',
      hint: 'Install vorda-desktop on the container or ensure it is on PATH.',
    });
    r = await api(daemon.base, '/api/chat/open', { body: { mode: 'session' } });
    assert.equal(r.status, 400);
    assert.deepEqual(r.json, { error: 'missing field `tmux_name`' });
  });
});

describe('POST /api/desktop/open_url', () => {
  test('opens any non-empty URL in the default browser', async () => {
    const r = await api(daemon.base, '/api/desktop/open_url', { body: { url: ' ', session_id: 'ignored' } });
    assert.equal(r.status, 200, r.text);
    assert.equal(r.text, '{"ok":true,"url":" ","via":"native-browser"}');
    assert.deepEqual(calls(ctx, 'vorda-desktop'), [['desktop_open_url', '{"browser":"default","url":" "}']]);
  });

  test('refuses an empty or missing url and reports vorda-desktop failures', async () => {
    const cases = [
      { body: { url: '' }, status: 400, json: { error: 'url cannot be empty' } },
      { body: {}, status: 400, json: { error: 'missing field `url`' } },
    ];
    for (const c of cases) {
      const r = await api(daemon.base, '/api/desktop/open_url', { body: c.body });
      assert.equal(r.status, c.status);
      assert.deepEqual(r.json, c.json);
    }
    assert.deepEqual(calls(ctx, 'vorda-desktop'), []);

    setBehaviour(ctx, 'vorda-desktop', { exit: 1, stderr: 'too old\n' });
    let r = await api(daemon.base, '/api/desktop/open_url', { body: { url: 'https://claude.ai/' } });
    assert.equal(r.status, 500);
    assert.deepEqual(r.json, {
      error: 'vorda-desktop failed: too old',
      hint: 'Need vorda-desktop 1.3.35+ on your laptop with the desktop client connected.',
    });
    ctx.removeBin('vorda-desktop');
    r = await api(daemon.base, '/api/desktop/open_url', { body: { url: 'https://claude.ai/' } });
    assert.equal(r.status, 500);
    assert.deepEqual(r.json, { error: 'could not run vorda-desktop: No such file or directory (os error 2)' });
  });
});
