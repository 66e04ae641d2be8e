// Pages and assets answered on the I/O thread: entity tags and 304s, gzip
// only for clients that take it, HEAD, HTTP/1.0; and the protocol rules the
// server applies to every request's head (transfer codings, JSON-only POSTs,
// no body on a GET).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { makeEnv, startDaemon, api, SOURCE_DIR } from './harness.mjs';
import { request, rawRequest } from './daemon_http_client.mjs';

let ctx;
let d;
before(async () => {
  ctx = makeEnv();
  d = await startDaemon(ctx);
});
after(async () => {
  await d?.stop();
  ctx?.cleanup();
});

const host = () => ['Host', `127.0.0.1:${d.port}`];
const bytes = (r) => Buffer.from(r.body, 'latin1');
const asset = (name) => fs.readFileSync(path.join(SOURCE_DIR, 'assets', name));

const ASSETS = [
  ['/', 'index.html', 'text/html; charset=utf-8'],
  ['/chat?session=x', 'chat.html', 'text/html; charset=utf-8'],
  ['/vorda.css', 'vorda.css', 'text/css; charset=utf-8'],
  ['/icon.svg', 'icon.svg', 'image/svg+xml'],
  ['/turns.js', 'turns.js', 'text/javascript; charset=utf-8'],
];

test('assets: the embedded bytes, a strong tag, no-cache, and a 304 for the tag', async () => {
  for (const [target, file, type] of ASSETS) {
    const r = await request(d.port, { target, headers: [host()] });
    assert.equal(r.status, 200, target);
    assert.equal(r.headers['content-type'], type, target);
    assert.equal(r.headers['cache-control'], 'no-cache', target);
    assert.equal(r.headers['x-content-type-options'], 'nosniff', target);
    assert.equal(r.headers['content-encoding'], undefined, target);
    assert.ok(bytes(r).equals(asset(file)), `${target}: the embedded bytes`);
    assert.match(r.headers.etag, /^"[^"]+"$/, `${target}: a strong tag`);
    if (type.startsWith('text/html')) {
      assert.match(r.headers['content-security-policy'], /^frame-ancestors 'self'/, target);
    }

    const again = await request(d.port, { target, headers: [host(), ['If-None-Match', r.headers.etag]] });
    assert.equal(again.status, 304, target);
    assert.equal(again.body, '', target);
    assert.equal(again.headers.etag, r.headers.etag, target);
    assert.equal(again.headers['content-length'], undefined, target);

    const stale = await request(d.port, { target, headers: [host(), ['If-None-Match', '"not-this-build"']] });
    assert.equal(stale.status, 200, target);
  }
});

test('gzip only when Accept-Encoding allows it, decoding to the same bytes', async () => {
  for (const [target, file] of ASSETS.filter(([, f]) => f !== 'icon.svg')) {
    const packed = await request(d.port, { target, headers: [host(), ['Accept-Encoding', 'gzip, deflate, br']] });
    assert.equal(packed.status, 200, target);
    assert.equal(packed.headers['content-encoding'], 'gzip', target);
    assert.equal(packed.headers.vary, 'Accept-Encoding', target);
    assert.equal(Number(packed.headers['content-length']), bytes(packed).length, target);
    assert.ok(bytes(packed).length < asset(file).length, `${target}: smaller`);
    assert.ok(zlib.gunzipSync(bytes(packed)).equals(asset(file)), `${target}: same bytes`);

    const plain = await request(d.port, { target, headers: [host()] });
    assert.notEqual(packed.headers.etag, plain.headers.etag, `${target}: a tag per representation`);
    const revalidated = await request(d.port, {
      target, headers: [host(), ['Accept-Encoding', 'gzip'], ['If-None-Match', packed.headers.etag]],
    });
    assert.equal(revalidated.status, 304, target);
  }
  for (const refused of ['gzip;q=0', 'identity', 'br', '*;q=0']) {
    const r = await request(d.port, { target: '/vorda.css', headers: [host(), ['Accept-Encoding', refused]] });
    assert.equal(r.headers['content-encoding'], undefined, refused);
    assert.ok(bytes(r).equals(asset('vorda.css')), refused);
  }
  // What browsers send.
  const browser = await fetch(`${d.base}/vorda.css`);
  assert.equal(browser.headers.get('content-encoding'), 'gzip');
  assert.equal(await browser.text(), asset('vorda.css').toString('utf8'));
});

test('HEAD of a page or asset: the GET headers without the body', async () => {
  for (const [target] of ASSETS) {
    for (const encoding of [[], [['Accept-Encoding', 'gzip']]]) {
      const get = await request(d.port, { target, headers: [host(), ...encoding] });
      const head = await request(d.port, { method: 'HEAD', target, headers: [host(), ...encoding] });
      assert.equal(head.status, 200, target);
      assert.equal(head.body, '', target);
      for (const name of ['content-type', 'content-length', 'etag', 'cache-control', 'content-encoding']) {
        assert.equal(head.headers[name], get.headers[name], `${target} ${name}`);
      }
    }
  }
  assert.match(d.out.stderr, /\[req\] HEAD \/vorda\.css/);
});

test('one kept-alive connection serves assets in order; HTTP/1.0 is answered and closed', async () => {
  const css = asset('vorda.css');
  const raw = await rawRequest(d.port,
    `GET /vorda.css HTTP/1.1\r\nHost: localhost\r\n\r\n` +
    `HEAD /icon.svg HTTP/1.1\r\nHost: localhost\r\n\r\n` +
    `GET /vorda.css HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n`);
  const answers = raw.raw.split(/(?=HTTP\/1\.1 )/);
  assert.equal(answers.length, 3, raw.raw.slice(0, 300));
  assert.match(answers[0], /^HTTP\/1\.1 200 OK\r\n/);
  assert.ok(answers[0].endsWith(css.toString('latin1')));
  assert.doesNotMatch(answers[0], /\r\nConnection:/i);
  assert.match(answers[1], /\r\n\r\n$/);
  assert.match(answers[2], /\r\nConnection: close\r\n/);
  assert.ok(answers[2].endsWith(css.toString('latin1')));

  const old = await rawRequest(d.port, 'GET /vorda.css HTTP/1.0\r\nHost: localhost\r\n\r\n');
  assert.equal(old.status, 200);
  assert.ok(bytes(old).equals(css));
  const kept = await rawRequest(d.port,
    'GET /icon.svg HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n' +
    'GET /icon.svg HTTP/1.0\r\nHost: localhost\r\n\r\n');
  assert.equal(kept.raw.split(/(?=HTTP\/1\.1 )/).length, 2);
  assert.match(kept.raw, /\r\nConnection: keep-alive\r\n/);
});

test('the guard applies before an inline answer', async () => {
  const foreign = await request(d.port, { target: '/vorda.css', headers: [['Host', 'evil.example']] });
  assert.equal(foreign.status, 403);
  assert.equal(foreign.json.error, 'host not allowed');
  const twice = await request(d.port, { target: '/', headers: [host(), ['Host', 'localhost']] });
  assert.equal(twice.status, 400);
});

test('transfer codings: plain chunked only, anything else 501', async () => {
  const chunkedKill = (coding) => rawRequest(d.port,
    `POST /api/kill HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
    `Transfer-Encoding: ${coding}\r\nConnection: close\r\n\r\n` +
    `13\r\n{"target":"nobody"}\r\n0\r\n\r\n`);
  for (const coding of ['chunked', 'Chunked']) {
    const r = await chunkedKill(coding);
    assert.equal(r.status, 200, `${coding}: ${r.body}`);
    assert.deepEqual(r.json, { killed: [] });
  }
  for (const coding of ['gzip, chunked', 'chunked, chunked', 'deflate,chunked', 'gzip', 'chunked, gzip', 'x-custom, chunked']) {
    const r = await chunkedKill(coding);
    assert.equal(r.status, 501, `${coding}: ${r.raw.slice(0, 120)}`);
    assert.equal(r.json.error, 'only the chunked transfer coding is supported', coding);
    assert.equal(r.headers.connection, 'close', coding);
  }
  // Two Transfer-Encoding lines read as one list: refused as well.
  const split = await rawRequest(d.port,
    'POST /api/kill HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n' +
    'Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n');
  assert.equal(split.status, 501);
});

test('POSTs to /api/ need the JSON type even without a body', async () => {
  const cases = [
    ['no type, no body', [], 415],
    ['no type, empty body', [['Content-Length', '0']], 415],
    ['form type, no body', [['Content-Type', 'application/x-www-form-urlencoded']], 415],
    ['JSON type, no body', [['Content-Type', 'application/json']], 200],
  ];
  for (const [what, headers, status] of cases) {
    const r = await request(d.port, { method: 'POST', target: '/api/kill_stale', headers: [host(), ...headers] });
    assert.equal(r.status, status, `${what}: ${r.body}`);
    if (status === 415) assert.equal(r.json.error, 'Content-Type must be application/json', what);
  }
  // A JSON client (the pages, the CLI's input command) gets past the rule.
  const typed = await api(d.base, '/api/kill', { body: { target: 'nobody' } });
  assert.equal(typed.status, 200);
});

test('a GET with a body is refused at the head, before the body is read', async () => {
  // Only the head is sent: the answer must come without the 12 MiB.
  for (const target of ['/api/sessions', '/vorda.css']) {
    for (const framing of ['Content-Length: 12582912', 'Transfer-Encoding: chunked']) {
      const r = await rawRequest(d.port, `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n${framing}\r\n\r\n`, { timeout: 5000 });
      assert.equal(r.status, 400, `${target} ${framing}`);
      assert.equal(r.json.error, 'a GET request carries no body');
      assert.equal(r.headers.connection, 'close');
    }
  }
  const empty = await request(d.port, { target: '/api/sessions', headers: [host(), ['Content-Length', '0']] });
  assert.equal(empty.status, 200);
});
