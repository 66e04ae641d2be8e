// Clickjacking: a page of another origin that frames ours must get nothing
// (the user's clicks inside a frame would toggle keepalive, kill sessions or
// send prompts), while an origin listed as an embedder shows them working.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startWorld, waitFor } from './support.mjs';
import { waitText } from './page_helpers.mjs';

// A page on its own origin (another port of 127.0.0.1) whose only content
// is a frame of the URL given in its query.
function startFramer() {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const target = new URL(req.url, 'http://x').searchParams.get('target') ?? '';
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><title>framer</title><iframe id="f" src="${target.replace(/"/g, '&quot;')}" width="1000" height="700"></iframe>`);
    });
    server.listen(0, '127.0.0.1', () => {
      resolve({ server, origin: `http://127.0.0.1:${server.address().port}` });
    });
  });
}

describe('framing', () => {
  let world, foreign, embedder;
  before(async () => {
    foreign = await startFramer();
    embedder = await startFramer();
    world = await startWorld({ env: { VORDA_RC_FRAME_ANCESTORS: embedder.origin } });
  });
  after(async () => {
    if (world) await world.close();
    foreign?.server.close();
    embedder?.server.close();
  });

  async function frameFrom(framer, path) {
    const page = await world.page();
    const api = world.recordRequests(page);
    const refusals = [];
    page.on('console', (m) => { if (/frame-ancestors/.test(m.text())) refusals.push(m.text()); });
    await page.goto(`${framer.origin}/?target=${encodeURIComponent(world.base + path)}`);
    const frame = page.frames().find((f) => f !== page.mainFrame());
    return { page, frame, api, refusals };
  }

  it('a page of another origin cannot frame the pages', async () => {
    for (const path of ['/', '/chat?session=proj-x']) {
      const { page, frame, api, refusals } = await frameFrom(foreign, path);
      // Once the browser has named the policy it enforced, the frame is an
      // error page for good; it never ran our page: no API call, none of
      // its content.
      await waitFor(() => refusals.length > 0, { timeout: 10000, interval: 50, what: `${path}: the refusal` })
        .catch(() => {});
      assert.deepEqual(api, [], path);
      assert.equal(await frame.locator('#count, #composer, textarea').count().catch(() => 0), 0, path);
      assert.ok(refusals.length > 0, `${path}: the browser names the policy it enforced`);
      await page.close();
    }
  });

  it('a listed embedder frames the pages, and they work inside it', async () => {
    const { page, frame, api } = await frameFrom(embedder, '/');
    await waitText(frame, '#count', '0 sessions');
    assert.ok(api.includes('GET /api/sessions'));
    await page.close();
  });
});
