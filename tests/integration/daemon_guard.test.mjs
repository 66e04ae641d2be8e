// The safe form of the unauthenticated API, over real HTTP: foreign pages,
// rebinding hosts and (with --lan) other machines are refused, while the
// program's own pages, its CLI and plain JSON scripts keep working.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { makeEnv, startDaemon, freePort, waitFor, sleep } from './harness.mjs';
import { request } from './daemon_http_client.mjs';
import { makeNetns, startDaemonInNetns } from './netns.mjs';

let ctx;
let d;
const proxyHost = (port) => `${port}-ws.example.dev`;
before(async () => {
  const port = await freePort();
  ctx = makeEnv({ extraEnv: { VSCODE_PROXY_URI: 'https://{{port}}-ws.example.dev/' } });
  // One known session for the attempts to aim at.
  ctx.writeState({
    sessions: [{
      tmux_name: 'vorda-target-0101-abcd', label: 'target', label_slug: 'target',
      created_at: '2026-01-01T00:00:00Z', last_activity: '2026-01-01T00:00:00Z',
      keepalive: false, rc_url: null, last_pane_size: 0, mode: 'rc',
      transcript_uuid: null, pre_spawn_jsonls: null,
    }],
    qx_squad_disabled_at: null, threads_cse: {},
  });
  d = await startDaemon(ctx, { port });
});
after(async () => {
  await d?.stop();
  ctx?.cleanup();
});

const json = ['Content-Type', 'application/json'];
const local = () => ['Host', `127.0.0.1:${d.port}`];

test('attack table: refused before anything happens', async () => {
  const stateBefore = fs.readFileSync(ctx.stateFile, 'utf8');
  const cases = [
    ['cross-origin text/plain inject', 'POST', '/api/inject',
      [local(), ['Origin', 'https://evil.example'], ['Content-Type', 'text/plain']],
      '{"target":"target","text":"echo pwned"}', [403, 415]],
    ['same-looking text/plain new', 'POST', '/api/new',
      [local(), ['Content-Type', 'text/plain;charset=UTF-8']], '{"label":"pwned"}', [415]],
    ['cross-origin form new', 'POST', '/api/new',
      [local(), ['Origin', 'http://evil.example'], ['Content-Type', 'application/x-www-form-urlencoded']],
      'label=pwned', [403, 415]],
    ['Sec-Fetch-Site cross-site', 'POST', '/api/kill',
      [local(), ['Sec-Fetch-Site', 'cross-site'], json], '{"target":"target"}', [403]],
    ['Sec-Fetch-Site cross-site GET', 'GET', '/api/sessions',
      [local(), ['Sec-Fetch-Site', 'cross-site']], undefined, [403]],
    ['foreign Origin with JSON', 'POST', '/api/label',
      [local(), ['Origin', 'https://evil.example'], json], '{"target":"target","label":"pwned"}', [403]],
    ['rebinding host', 'POST', '/api/kill',
      [['Host', `evil.example:${0}`], json], '{"target":"target"}', [403]],
    ['evil.example', 'GET', '/api/sessions', [['Host', 'evil.example']], undefined, [403]],
    ['localhost.evil.example', 'GET', '/', [['Host', 'localhost.evil.example']], undefined, [403]],
    ['empty Host', 'GET', '/api/sessions', [['Host', '']], undefined, [403]],
    ['no Host', 'GET', '/vorda.css', [], undefined, [403]],
  ];
  for (const [what, method, target, headers, body, statuses] of cases) {
    const r = await request(d.port, { method, target, headers, body });
    assert.ok(statuses.includes(r.status), `${what}: got ${r.status} ${r.body}`);
    assert.equal(typeof r.json?.error, 'string', what);
    assert.equal(r.headers['access-control-allow-origin'], undefined, what);
  }
  // Nothing happened: no assistant started, no tmux session, state intact.
  await sleep(300);
  assert.equal(fs.existsSync(path.join(ctx.home, 'claude-standin.log')), false);
  assert.deepEqual(ctx.tmuxSessions(), []);
  assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), stateBefore);
  // Each refusal is logged with its request line.
  assert.match(d.out.stderr, /POST \/api\/inject refused \((403|415)\)/);
  assert.match(d.out.stderr, /GET \/api\/sessions refused \(403\): host not allowed/);
});

test('own pages, the proxy host and plain JSON clients pass', async () => {
  const cases = [
    ['loopback with port', [local()], '/api/sessions'],
    ['localhost without port', [['Host', 'localhost']], '/api/sessions'],
    ['proxy host', [['Host', proxyHost(d.port)]], '/api/sessions'],
    ['proxy origin', [['Host', proxyHost(d.port)], ['Origin', `https://${proxyHost(d.port)}`]], '/api/sessions'],
    ['same-origin page fetch', [local(), ['Sec-Fetch-Site', 'same-origin']], '/api/sessions'],
    ['page opened from elsewhere', [local(), ['Sec-Fetch-Site', 'cross-site']], '/'],
  ];
  for (const [what, headers, target] of cases) {
    const r = await request(d.port, { target, headers });
    assert.equal(r.status, 200, `${what}: ${r.body}`);
  }
  // curl with JSON renames the session.
  const curl = spawnSync('curl', ['-sS', '-X', 'POST', '-H', 'Content-Type: application/json',
    '-d', '{"target":"target","label":"renamed"}', `${d.base}/api/label`], { encoding: 'utf8' });
  assert.equal(curl.status, 0, curl.stderr);
  assert.deepEqual(JSON.parse(curl.stdout), { ok: true, slug: 'renamed' });
});

// A real non-loopback client: the daemon runs in its own network namespace
// (so --lan exposes it there only) and this namespace reaches it through a
// veth pair. Needs root and permission to create namespaces.
test('--lan: another machine gets the attach view and nothing else', async (t) => {
  const net = makeNetns();
  if (!net.ns) {
    t.skip(`network namespaces are not permitted here: ${net.why}`);
    return;
  }
  t.after(() => net.cleanup());
  const lanCtx = makeEnv();
  t.after(() => lanCtx.cleanup());
  const port = await freePort();
  const lan = await startDaemonInNetns(lanCtx, net, port, ['--lan']);
  t.after(() => lan.stop());
  const remote = (method, target, extra = []) => {
    const args = ['-sS', '-o', '/dev/null', '-w', '%{http_code}', '-X', method,
      ...extra, `http://${net.nsIp}:${port}${target}`];
    return spawnSync('curl', args, { encoding: 'utf8', timeout: 10000 }).stdout;
  };
  await waitFor(() => remote('GET', '/vorda.css') === '200', { what: 'route through the veth pair', timeout: 5000 });
  for (const target of ['/attach', '/icon.svg', '/api/sessions', '/api/qr?url=x']) {
    assert.notEqual(remote('GET', target), '403', target);
  }
  assert.equal(remote('GET', '/'), '403');
  assert.equal(remote('GET', '/chat'), '403');
  assert.equal(remote('POST', '/api/new', ['-H', 'Content-Type: application/json', '-d', '{"label":"x"}']), '403');
  assert.equal(remote('POST', '/api/kill', ['-H', 'Content-Type: application/json', '-d', '{"target":"x"}']), '403');
  // The same daemon serves loopback clients in full.
  assert.equal(net.curlInside('POST', `http://127.0.0.1:${port}/api/kill`,
    ['-H', 'Content-Type: application/json', '-d', '{"target":"nothing"}']), '200');
  assert.equal(fs.existsSync(path.join(lanCtx.home, 'claude-standin.log')), false);
});
