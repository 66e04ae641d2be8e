// Slow routes run on a pool of their own: with eight slow operations in
// flight, the session list, a page and a quick API call still answer at once.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, waitFor } from './harness.mjs';

let ctx;
let d;
before(async () => {
  // The stand-in assistant never prints its URL, so each /api/new spends its
  // whole 5 s wait, as with a slow real start.
  ctx = makeEnv({ extraEnv: { CLAUDE_STANDIN_URL_DELAY: '600' } });
  d = await startDaemon(ctx);
});
after(async () => {
  await d?.stop();
  ctx?.cleanup();
});

const starts = () => {
  try {
    return fs.readFileSync(path.join(ctx.home, 'claude-standin.log'), 'utf8')
      .split('\n').filter((l) => l.includes('"start"')).length;
  } catch { return 0; }
};

async function timed(fn) {
  const t0 = Date.now();
  const r = await fn();
  return { ...r, ms: Date.now() - t0 };
}

test('eight slow operations in flight never hold up the session list or a page', async () => {
  const slow = Array.from({ length: 8 }, (_, i) =>
    api(d.base, '/api/new', { body: { label: `slow ${i}` } }));
  // The slow pool is busy: its workers are inside their 5 s waits.
  await waitFor(() => starts() >= 4, { what: 'four assistants started', timeout: 8000 });

  for (let round = 0; round < 3; round += 1) {
    const sessions = await timed(() => api(d.base, '/api/sessions'));
    assert.equal(sessions.status, 200);
    assert.ok(sessions.ms < 1000, `/api/sessions took ${sessions.ms} ms`);
    const page = await timed(async () => {
      const r = await fetch(`${d.base}/`);
      return { status: r.status, text: await r.text() };
    });
    assert.equal(page.status, 200);
    assert.match(page.text, /<html/i);
    assert.ok(page.ms < 1000, `GET / took ${page.ms} ms`);
    const quick = await timed(() => api(d.base, '/api/kill', { body: { target: 'nobody' } }));
    assert.equal(quick.status, 200);
    assert.ok(quick.ms < 1000, `/api/kill took ${quick.ms} ms`);
  }

  const done = await Promise.all(slow);
  for (const r of done) {
    assert.equal(r.status, 200, r.text);
    assert.equal(r.json.rc_url, null);
  }
  assert.equal(ctx.readState().sessions.length, 8);
});
