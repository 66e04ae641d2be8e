// The HTTP component: bounded queue and pool under load, idle and slow
// connections that never hold a worker, and the parser's limits.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, sleep, waitFor } from './harness.mjs';
import { request, rawRequest, openIdle, openKeptAlive } from './daemon_http_client.mjs';

let ctx;
let d;
before(async () => {
  // A `claude` that only sleeps keeps /api/new's 5 s wait cheap to run 45 times.
  ctx = makeEnv({ standins: [] });
  const fake = path.join(ctx.root, 'claude-sleeper');
  fs.writeFileSync(fake, '#!/bin/sh\nexec sleep 120\n', { mode: 0o755 });
  ctx.addBin('claude', fake);
  d = await startDaemon(ctx);
});
after(async () => {
  await d?.stop();
  ctx?.cleanup();
});

const host = () => ['Host', `127.0.0.1:${d.port}`];

test('idle keep-alive and slow connections never stop another request', async () => {
  const held = [];
  try {
    for (let i = 0; i < 30; i++) held.push(await openKeptAlive(d.port));
    for (let i = 0; i < 30; i++) held.push(await openIdle(d.port));
    // Slow clients part-way through their headers or their body.
    for (let i = 0; i < 10; i++) held.push(await openIdle(d.port, `GET /api/sessions HTTP/1.1\r\nHost: 127`));
    for (let i = 0; i < 10; i++) {
      held.push(await openIdle(d.port, `POST /api/kill HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"tar`));
    }
    const t0 = Date.now();
    for (let i = 0; i < 10; i++) {
      const r = await request(d.port, { target: '/api/sessions', headers: [host()], timeout: 5000 });
      assert.equal(r.status, 200);
    }
    assert.ok(Date.now() - t0 < 5000);
  } finally {
    for (const s of held) s.destroy();
  }
});

test('a flood of idle connections cannot lock the local user out', async () => {
  // More kept-alive connections than the server holds, each answered once:
  // the longest idle ones are closed to make room.
  const held = [];
  try {
    for (let i = 0; i < 515; i++) held.push(await openKeptAlive(d.port));
    const t0 = Date.now();
    const r = await request(d.port, { target: '/api/sessions', headers: [host()], timeout: 5000 });
    assert.equal(r.status, 200);
    assert.ok(Date.now() - t0 < 3000, `answered after ${Date.now() - t0} ms`);
    // The ones opened first were the ones closed.
    await waitFor(() => held[0].readyState === 'closed', { timeout: 3000, interval: 10, what: 'the oldest connection closed' })
      .catch(() => {});
    assert.equal(held[0].readyState, 'closed');
    assert.notEqual(held[514].readyState, 'closed');
  } finally {
    for (const s of held) s.destroy();
  }
});

test('HEAD answers with headers only; a kept-alive connection serves in order', async () => {
  const r = await request(d.port, { method: 'HEAD', target: '/', headers: [host()] });
  assert.equal(r.status, 200);
  assert.equal(r.body, '');
  assert.equal(r.headers['content-type'], 'text/html; charset=utf-8');
  assert.ok(Number(r.headers['content-length']) > 1000);
  const none = await request(d.port, { method: 'HEAD', target: '/api/sessions', headers: [host()] });
  assert.equal(none.status, 404);
  assert.equal(none.body, '');
  // Two pipelined requests on one connection come back in order.
  const raw = await rawRequest(d.port,
    `GET /icon.svg HTTP/1.1\r\nHost: localhost\r\n\r\nGET /nope HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n`);
  assert.equal(raw.status, 200);
  assert.match(raw.raw, /HTTP\/1\.1 404[^]*"path":"\/nope"/);
});

test('parser limits: header size, body size, framing, nesting', async () => {
  const big = await request(d.port, { target: '/api/sessions', headers: [host(), ['X-Pad', 'a'.repeat(9000)]] });
  assert.equal(big.status, 431);
  assert.equal(big.json.error, 'request headers too large');
  // The limit is on all header bytes together, however they are split.
  const many = Array.from({ length: 150 }, (_, i) => [`X-Pad-${i}`, 'a'.repeat(50)]);
  const split = await request(d.port, { target: '/api/sessions', headers: [host(), ...many] });
  assert.equal(split.status, 431);
  const fits = await request(d.port, { target: '/api/sessions', headers: [host(), ...many.slice(0, 100)] });
  assert.equal(fits.status, 200);

  // Refused from Content-Length alone: the 13 MiB body is never sent.
  const tooLarge = await rawRequest(d.port,
    `POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${13 * 1024 * 1024}\r\n\r\n{"data":"`);
  assert.equal(tooLarge.status, 413);
  assert.equal(tooLarge.headers['content-type'], 'application/json; charset=utf-8');
  assert.equal(tooLarge.json.error, 'request body too large');

  const chunkedTooLarge = await new Promise((resolve, reject) => {
    // A chunked body has no length up front; it is cut off at the limit.
    const chunk = 'x'.repeat(1024 * 1024);
    let text = `POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n`;
    for (let i = 0; i < 13; i++) text += `${(chunk.length).toString(16)}\r\n${chunk}\r\n`;
    text += '0\r\n\r\n';
    rawRequest(d.port, text).then(resolve, reject);
  });
  assert.equal(chunkedTooLarge.status, 413);

  const both = await rawRequest(d.port,
    `POST /api/kill HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n`);
  assert.equal(both.status, 400);

  const nested = await request(d.port, {
    method: 'POST', target: '/api/kill', body: '['.repeat(100000),
    headers: [host(), ['Content-Type', 'application/json']],
  });
  assert.equal(nested.status, 400);
  assert.equal(nested.json.error, 'missing field `target`');

  // An 8 MiB image in base64 inside JSON fits.
  const upload = JSON.stringify({ target: 'x'.repeat(Math.ceil(8 * 1024 * 1024 * 4 / 3)) });
  const ok = await api(d.base, '/api/kill', { body: upload });
  assert.equal(ok.status, 200);
  assert.deepEqual(ok.json, { killed: [] });

  // The daemon is still well after all that.
  const after = await api(d.base, '/api/sessions');
  assert.equal(after.status, 200);
});

test('slow requests: 4 in progress and 16 queued, the rest refused at once with 503', async () => {
  const n = 24;
  const t0 = Date.now();
  const done = await Promise.all(Array.from({ length: n }, (_, i) =>
    api(d.base, '/api/new', { body: { label: `load ${i}` } })
      .then((r) => ({ status: r.status, json: r.json, ms: Date.now() - t0 }))));
  const refused = done.filter((r) => r.status === 503);
  const made = done.filter((r) => r.status === 200);
  assert.equal(refused.length, n - 20, JSON.stringify(done.map((r) => r.status)));
  assert.equal(made.length, 20);
  for (const r of refused) {
    assert.match(r.json.error, /too many slow operations/);
    assert.ok(r.ms < 4000, `refused after ${r.ms} ms`);
  }
  assert.equal(new Set(made.map((r) => r.json.tmux_name)).size, made.length);
  // Each takes 5 s and at most 4 run at once: the k-th answer cannot come
  // before round floor(k/4)+1 has finished.
  const times = made.map((r) => r.ms).sort((a, b) => a - b);
  times.forEach((ms, k) => {
    assert.ok(ms >= (Math.floor(k / 4) + 1) * 5000 - 300, `answer ${k} after ${ms} ms`);
  });
  assert.equal(ctx.readState().sessions.length, made.length);
});
