// The safe form of the unauthenticated API, over real HTTP: foreign pages,
// rebinding hosts and (with --lan) other machines are refused, while the
// program's own pages, its CLI and plain JSON scripts keep working.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { connect as netConnect } from 'node:net';
import { makeEnv, startDaemon, waitFor, sleep, BIN } from './harness.mjs';
import { request, rawRequest, parseResponse } from './daemon_http_client.mjs';
import { makeNetns, startDaemonInNetns } from './netns.mjs';

let ctx;
let d;
const proxyHost = (port) => `${port}-ws.example.dev`;
before(async () => {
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
  d = await startDaemon(ctx);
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
  const lan = await startDaemonInNetns(lanCtx, net, ['--lan']);
  const { port } = lan;
  t.after(() => lan.stop());
  const remote = (method, target, extra = []) => {
    const args = ['-sS', '-o', '/dev/null', '-w', '%{http_code}', '-X', method,
      ...extra, `http://${net.nsIp}:${port}${target}`];
    return spawnSync('curl', args, { encoding: 'utf8', timeout: 10000 }).stdout;
  };
  await waitFor(() => remote('GET', '/vorda.css') === '200', { what: 'route through the veth pair', timeout: 5000 });
  for (const target of ['/attach', '/icon.svg', '/turns.css', '/turns.js', '/kit.js', '/manage.js', '/marked.min.js', '/purify.min.js', '/api/sessions', '/api/qr?url=x']) {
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

  // One machine opening connections by the hundred keeps at most its own
  // share open; the local user and that machine's next request still get in.
  const sockets = await Promise.all(Array.from({ length: 100 }, () => new Promise((resolve) => {
    const s = netConnect({ port, host: net.nsIp }, () => resolve(s));
    s.gone = false;
    s.on('close', () => { s.gone = true; });
    s.on('error', () => {});
  })));
  t.after(() => { for (const s of sockets) s.destroy(); });
  const open = () => sockets.filter((s) => !s.gone).length;
  await waitFor(() => open() <= 16, { timeout: 5000, interval: 20, what: `at most 16 connections from one peer (${open()} open)` })
    .catch(() => {});
  assert.ok(open() <= 16, `${open()} connections from one peer stayed open`);
  const t0 = Date.now();
  assert.equal(net.curlInside('GET', `http://127.0.0.1:${port}/api/sessions`), '200');
  assert.equal(remote('GET', '/attach'), '200');
  assert.ok(Date.now() - t0 < 3000);
});

// Another machine with --lan: a GET with a body is refused from its head,
// and the session list it reads carries what the attach layout draws and
// no conversation.
test('--lan: a body is refused unread, and the session list shows no conversation', async (t) => {
  const net = makeNetns();
  if (!net.ns) {
    t.skip(`network namespaces are not permitted here: ${net.why}`);
    return;
  }
  t.after(() => net.cleanup());
  const lanCtx = makeEnv();
  t.after(() => lanCtx.cleanup());
  const uuid = '0b6f3c1e-5d1a-4c59-9a57-1f2e3d4c5b6a';
  const projects = path.join(lanCtx.home, '.claude', 'projects', '-home-vorda-project');
  fs.mkdirSync(projects, { recursive: true });
  const rec = (type, content) => JSON.stringify({ type, message: { role: type, content } }) + '\n';
  fs.writeFileSync(path.join(projects, `${uuid}.jsonl`),
    rec('user', 'my AWS key is AKIA-EXAMPLE, password=hunter2') +
    rec('assistant', [{ type: 'text', text: 'Ran Bash(cat ~/.ssh/id_rsa)' }]));
  const t0 = new Date(Date.now() - 60000).toISOString();
  lanCtx.writeState({
    sessions: [{
      tmux_name: 'vorda-secret-0101-abcd', label: 'secret work', label_slug: 'secret-work',
      created_at: t0, last_activity: t0, keepalive: false,
      rc_url: 'https://claude.ai/code/session_abc', last_pane_size: 7, mode: 'interactive',
      transcript_uuid: uuid, pre_spawn_jsonls: null,
    }],
    qx_squad_disabled_at: null, threads_cse: { [uuid]: 'cse_secret' },
  });
  const lan = await startDaemonInNetns(lanCtx, net, ['--lan']);
  const { port } = lan;
  t.after(() => lan.stop());
  const remoteBase = `http://${net.nsIp}:${port}`;
  await waitFor(async () => {
    try { return (await fetch(`${remoteBase}/vorda.css`)).ok; } catch { return false; }
  }, { what: 'route through the veth pair', timeout: 5000 });

  // The local user reads the conversation, so it is in the turn cache and
  // in the local session list: the fixture holds what must not leak.
  const inside = (target) => spawnSync('ip', ['netns', 'exec', net.ns, 'curl', '-sS', `http://127.0.0.1:${port}${target}`],
    { encoding: 'utf8', timeout: 10000 }).stdout;
  assert.match(inside(`/api/conversation/${uuid}`), /hunter2/);
  const local = JSON.parse(inside('/api/sessions'));
  assert.match(local.sessions[0].latest_user, /hunter2/);
  assert.equal(local.sessions[0].transcript_uuid, uuid);

  const r = await fetch(`${remoteBase}/api/sessions`);
  assert.equal(r.status, 200);
  const text = await r.text();
  const view = JSON.parse(text);
  assert.deepEqual(Object.keys(view), ['repo', 'sessions']);
  assert.deepEqual(view.sessions, [{
    alive: false, label: 'secret work', rc_url: 'https://claude.ai/code/session_abc', tmux_name: 'vorda-secret-0101-abcd',
  }]);
  for (const secret of ['hunter2', 'AKIA', 'id_rsa', uuid, 'cse_secret', 'activity', 'latest_']) {
    assert.ok(!text.includes(secret), `the LAN view holds ${secret}`);
  }
  // Revalidation works for the LAN view too.
  const again = await fetch(`${remoteBase}/api/sessions`, { headers: { 'If-None-Match': r.headers.get('etag') } });
  assert.equal(again.status, 304);

  // A GET with a 12 MiB body: answered from the head alone, with only the
  // head sent, and the connection closed.
  const cases = [
    ['/api/sessions', 'Content-Length: 12582912'],
    ['/attach', 'Content-Length: 12582912'],
    ['/vorda.css', 'Transfer-Encoding: chunked'],
  ];
  for (const [target, framing] of cases) {
    const refused = await headFirst(port,
      `GET ${target} HTTP/1.1\r\nHost: ${net.nsIp}:${port}\r\n${framing}\r\n\r\n`, { host: net.nsIp });
    assert.equal(refused.status, 413, `${target} ${framing}: ${refused.raw.slice(0, 100)}`);
    assert.equal(refused.json.error, 'other machines may not send a request body');
    assert.equal(refused.headers.connection, 'close');
  }

  // Sent whole, by the peer's 16 connections at once: nothing of it stays.
  const pid = Number(fs.readFileSync(path.join(lanCtx.home, '.vorda-rc', 'daemon.pid'), 'utf8'));
  const rss = () => Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  const before = rss();
  const body = Buffer.alloc(12 * 1024 * 1024, 0x61);
  const answers = await Promise.all(Array.from({ length: 16 }, () => new Promise((resolve) => {
    const chunks = [];
    const s = netConnect({ port, host: net.nsIp }, () => {
      s.write(`GET /api/sessions HTTP/1.1\r\nHost: ${net.nsIp}:${port}\r\nContent-Length: ${body.length}\r\n\r\n`);
      s.write(body);
    });
    s.on('data', (c) => chunks.push(c));
    s.on('error', () => {});
    s.on('close', () => resolve(parseResponse(Buffer.concat(chunks).toString('latin1'))));
  })));
  for (const a of answers) assert.equal(a.status, 413);
  const grown = rss() - before;
  assert.ok(grown < 16 * 1024, `RSS grew by ${grown} kB`);
  assert.equal(fs.existsSync(path.join(lanCtx.home, 'claude-standin.log')), false);
});

// Sends a request head on a raw socket and never its body; resolves with
// what comes back once the server closes the connection.
function headFirst(port, head, { host = '127.0.0.1', timeout = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = netConnect({ port, host });
    const chunks = [];
    const timer = setTimeout(() => { socket.destroy(); reject(new Error('no close within the time')); }, timeout);
    socket.on('data', (c) => chunks.push(c));
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(parseResponse(Buffer.concat(chunks).toString('latin1')));
    });
    socket.write(head);
  });
}

test('refused from the head alone: answered and closed before any body byte', async () => {
  const big = 'Content-Length: 12000000\r\n';
  const cases = [
    ['foreign Host', `POST /api/inject HTTP/1.1\r\nHost: evil.example\r\nContent-Type: application/json\r\n${big}\r\n`, 403],
    ['text/plain', `POST /api/inject HTTP/1.1\r\nHost: 127.0.0.1:${d.port}\r\nContent-Type: text/plain\r\n${big}\r\n`, 415],
    ['foreign Origin', `POST /api/inject HTTP/1.1\r\nHost: 127.0.0.1:${d.port}\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n${big}\r\n`, 403],
    ['Expect: 100-continue', `POST /api/upload HTTP/1.1\r\nHost: evil.example\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n${big}\r\n`, 403],
  ];
  for (const [what, head, status] of cases) {
    // Only the head is ever sent: the answer and the close must come anyway.
    const r = await headFirst(d.port, head);
    assert.equal(r.status, status, `${what}: ${r.raw.slice(0, 80)}`);
    assert.doesNotMatch(r.raw, /100 Continue/, what);
    assert.equal(r.headers.connection, 'close', what);
  }
});

test('refused big bodies do not grow the daemon', async (t) => {
  const rssCtx = makeEnv();
  t.after(() => rssCtx.cleanup());
  const own = await startDaemon(rssCtx);
  t.after(() => own.stop());
  const peak = () => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${own.proc.pid}/status`, 'utf8'))[1]);
  const before = peak();
  // The attack as seen: 40 connections each send a refused head, 11 MiB of
  // body at once, then stall.
  const body = Buffer.alloc(11 * 1024 * 1024, 0x61);
  const sockets = await Promise.all(Array.from({ length: 40 }, () => new Promise((resolve) => {
    const s = netConnect({ port: own.port, host: '127.0.0.1' }, () => {
      s.write(`POST /api/inject HTTP/1.1\r\nHost: evil.example\r\nContent-Type: text/plain\r\nContent-Length: 12000000\r\n\r\n`);
      s.write(body);
      resolve(s);
    });
    s.on('error', () => {});
  })));
  // Every head refused and answered: all 40 were read and dealt with.
  const refusals = () => own.out.stderr.match(/POST \/api\/inject refused \(403\): host not allowed/g)?.length ?? 0;
  await waitFor(() => refusals() >= 40, { timeout: 15000, interval: 50, what: '40 refusals logged' });
  for (const s of sockets) s.destroy();
  const grown = peak() - before;
  assert.ok(grown < 32 * 1024, `peak RSS grew by ${grown} kB`);
  assert.match(own.out.stderr, /POST \/api\/inject refused \(403\): host not allowed/);
});

test('trailers and repeated guarded headers are refused; Origin keeps its scheme', async () => {
  // Aimed at the session by its tmux name, which no earlier test changes.
  const kill = '{"target":"vorda-target-0101-abcd"}';
  const chunkedWithTrailer = (headers, trailer) =>
    `POST /api/kill HTTP/1.1\r\n${headers}Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n`
    + `${kill.length.toString(16)}\r\n${kill}\r\n0\r\n${trailer}\r\n`;
  const h = `Host: 127.0.0.1:${d.port}\r\n`;
  const cases = [
    ['Host only in a trailer', chunkedWithTrailer('', 'Host: localhost\r\n'), 403],
    ['Sec-Fetch-Site only in a trailer',
      chunkedWithTrailer(`${h}Origin: http://evil.com\r\n`, 'Sec-Fetch-Site: same-origin\r\n'), 403],
    ['any trailer', chunkedWithTrailer(h, 'X-Note: 1\r\n'), 400],
    ['two Hosts', `GET /api/sessions HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\nConnection: close\r\n\r\n`, 400],
    ['two Origins', `GET /api/sessions HTTP/1.1\r\n${h}Origin: http://127.0.0.1:${d.port}\r\nOrigin: http://evil.com\r\nConnection: close\r\n\r\n`, 400],
    ['two Sec-Fetch-Sites', `GET /api/sessions HTTP/1.1\r\n${h}Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\nConnection: close\r\n\r\n`, 400],
    ['two Content-Types', `POST /api/kill HTTP/1.1\r\n${h}Content-Type: application/json\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}`, 400],
    ['Origin with user information',
      `GET /api/sessions HTTP/1.1\r\n${h}Origin: http://evil.com@127.0.0.1:${d.port}\r\nConnection: close\r\n\r\n`, 403],
    ['Origin with another scheme',
      `GET /api/sessions HTTP/1.1\r\n${h}Origin: https://127.0.0.1:${d.port}\r\nConnection: close\r\n\r\n`, 403],
    ['own Origin', `GET /api/sessions HTTP/1.1\r\n${h}Origin: http://127.0.0.1:${d.port}\r\nConnection: close\r\n\r\n`, 200],
  ];
  const stateBefore = fs.readFileSync(ctx.stateFile, 'utf8');
  for (const [what, text, status] of cases) {
    const r = await rawRequest(d.port, text);
    assert.equal(r.status, status, `${what}: ${r.body}`);
  }
  assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), stateBefore);
});

test('pages name who may frame them; every answer says nosniff', async () => {
  for (const target of ['/', '/chat', '/index.html', '/chat.html']) {
    const r = await request(d.port, { target, headers: [local()] });
    assert.equal(r.status, 200, target);
    // The proxy of this environment is in its sub-domain form.
    assert.equal(r.headers['content-security-policy'], `frame-ancestors 'self' https://${proxyHost(d.port)}`, target);
    assert.equal(r.headers['x-frame-options'], undefined, target);
  }
  const answers = [
    await request(d.port, { target: '/', headers: [local()] }),
    await request(d.port, { target: '/vorda.css', headers: [local()] }),
    await request(d.port, { target: '/api/sessions', headers: [local()] }),
    await request(d.port, { target: '/nope', headers: [local()] }),
    await request(d.port, { target: '/api/sessions', headers: [['Host', 'evil.example']] }),
    await request(d.port, { target: '/', headers: [local(), ['X-Pad', 'a'.repeat(9000)]] }),
  ];
  for (const r of answers) assert.equal(r.headers['x-content-type-options'], 'nosniff', r.raw.slice(0, 40));
  // The sub-domain form gives this port an origin of its own: no warning.
  assert.doesNotMatch(d.out.stderr, /path-based/);
});

test('a path-based proxy is named at start: its other apps share the origin', async (t) => {
  const proxied = makeEnv({ extraEnv: { VSCODE_PROXY_URI: 'http://devbox.test:18860/proxy/{{port}}/' } });
  t.after(() => proxied.cleanup());
  const daemon = await startDaemon(proxied);
  t.after(() => daemon.stop());
  await waitFor(() => /path-based/.test(daemon.out.stderr), { what: 'the warning' });
  const lines = daemon.out.stderr.split('\n').filter((l) => /path-based/.test(l));
  assert.equal(lines.length, 1);
  assert.match(lines[0], /every app proxied on devbox\.test .*can drive the API.*\{\{port\}\}\.devbox\.test/);
  // Framing follows the editor's origin, which every proxied port shares.
  const page = await request(daemon.port, { target: '/', headers: [['Host', `127.0.0.1:${daemon.port}`]] });
  assert.equal(page.headers['content-security-policy'], "frame-ancestors 'self' http://devbox.test:18860");
});

test('a frame-ancestors list that is not origins stops start', () => {
  const bad = makeEnv({ extraEnv: { VORDA_RC_FRAME_ANCESTORS: "https://ok.example 'unsafe-inline'" } });
  try {
    const r = spawnSync(BIN, ['start', '--port', '1'], { env: bad.env, encoding: 'utf8', timeout: 10000 });
    assert.equal(r.status, 1);
    assert.match(r.stderr, /VORDA_RC_FRAME_ANCESTORS: "'unsafe-inline'" is not an origin/);
    assert.equal(fs.existsSync(path.join(bad.home, '.vorda-rc', 'daemon.pid')), false);
  } finally {
    bad.cleanup();
  }
});
