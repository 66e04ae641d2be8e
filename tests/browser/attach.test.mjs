// Attach mode: the management page as served at /attach, on a phone screen.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWorld, screenshot, sessionRecord, writeSessions, startIdleTmux, sleep } from './support.mjs';
import { waitText, card } from './page_helpers.mjs';

describe('attach mode', () => {
  let world;
  before(async () => { world = await startWorld({ viewport: { width: 390, height: 844 } }); });
  after(async () => { if (world) await world.close(); });

  // The daemon serves /attach only with --lan, which listens on every
  // interface; tests stay on loopback, so the browser is handed the bytes
  // the daemon serves at "/" under the /attach address (they are the same
  // document by definition).
  async function openAttach() {
    const page = await world.page();
    await page.route('**/attach', async (route) => {
      const resp = await route.fetch({ url: world.base + '/' });
      await route.fulfill({ response: resp });
    });
    await page.goto(world.base + '/attach');
    return page;
  }

  it('shows the attach hint when there are no sessions', async () => {
    writeSessions(world.ctx, []);
    const page = await openAttach();
    await waitText(page, '#sessions', 'No active sessions');
    assert.equal(await page.textContent('#sessions .empty p'),
      'Open Vorda Workspace and run the same command in a Claude Code chat to spawn one.');
    assert.equal(await page.$eval('body', (b) => b.classList.contains('attach')), true);
    await page.close();
  });

  it('is one column of read-only cards with 280 px QR codes that fit a 390 px screen', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'proj-a1');
    startIdleTmux(ctx, 'proj-a2');
    writeSessions(ctx, [
      sessionRecord({ tmux_name: 'proj-a1', label: 'Phone one', rc_url: 'https://claude.ai/code/session_one' }),
      sessionRecord({ tmux_name: 'proj-a2', label: 'Phone two', rc_url: 'https://claude.ai/code/session_two' }),
    ]);
    const page = await openAttach();
    await waitText(page, '#count', '2 sessions');
    await page.waitForFunction(() => Array.from(document.querySelectorAll('img.qr')).every((i) => i.complete && i.naturalWidth > 0));
    const boxes = await page.$$eval('article.card', (els) => els.map((e) => e.getBoundingClientRect().toJSON()));
    assert.equal(boxes.length, 2);
    assert.equal(Math.round(boxes[0].x), Math.round(boxes[1].x), 'stacked in one column');
    assert.ok(boxes[1].y > boxes[0].y + boxes[0].height - 1);
    for (const b of boxes) assert.ok(b.x >= 0 && b.x + b.width <= 390, 'card fits the screen');
    const qr = await card(page, 'proj-a1').locator('img.qr').boundingBox();
    assert.equal(Math.round(qr.width), 280);
    assert.equal(Math.round(qr.height), 280);
    assert.equal(await page.locator('.actions, [data-action]').count(), 0, 'no action rows');
    // What another machine is not sent is not drawn as if it were missing.
    assert.equal(await page.locator('article.card .activity, article.card .latest, article.card .dead-note').count(), 0);
    assert.doesNotMatch(await page.textContent('#sessions'), /No turns yet|idle/i);
    const scrollWidth = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(scrollWidth <= 390, `no sideways scrolling (${scrollWidth})`);
    await sleep(200);
    await screenshot(page, 'attach-390x844');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
