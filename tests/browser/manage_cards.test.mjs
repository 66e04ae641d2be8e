// The management page's cards, drawer, theme and search box against the
// real daemon. Fields the daemon of this branch does not send yet
// (`preview`, `changes`, `usage`, and `/api/search`) are added to its real
// answers by page.route, in the shapes the back end is building.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startWorld, screenshot, sessionRecord, paneSize, writeSessions, startIdleTmux, MINUTE, sleep, waitFor,
} from './support.mjs';
import { waitText, card } from './page_helpers.mjs';
import { axeViolations } from './axe.mjs';
import { buildManyTurns } from './many_turns.mjs';

const DESKTOP = { width: 1280, height: 900 };
const PHONE = { width: 390, height: 844 };
const XSS = '<img src=x onerror=alert(1)>';
const ago = (ms) => new Date(Date.now() - ms).toISOString();

// What each fixture session gets on top of the daemon's answer.
function extras() {
  return {
    'cd-ask': {
      activity: { state: 'needs_you', since: ago(4 * MINUTE + 20_000), detail: `Claude needs your permission to use Bash ${XSS}`, source: 'hook' },
      preview: { role: 'assistant', text: 'May I run the migration? It drops the old table.', at: ago(5 * MINUTE) },
      latest_assistant: '# Raw **markdown** that the preview replaces',
      changes: { git: true, branch: 'feature/cards', head: '1a2b3c4', upstream: 'origin/feature/cards', ahead: 2, behind: 0,
        totals: { files: 3, added: 42, removed: 7 } },
      usage: { model: 'claude-opus-4-5', context_tokens: 170_000, context_window: 200_000 },
    },
    'cd-work': {
      activity: { state: 'working', since: ago(12_000), detail: 'Running Bash', source: 'hook' },
      preview: { role: 'user', text: 'Please fix the flaky test', at: ago(MINUTE) },
      changes: { git: true, branch: null, head: '9f8e7d6', totals: { files: 1, added: 1, removed: 0 } },
      usage: { model: 'claude-sonnet-4-5[1m]', context_tokens: 980_000, context_window: 1_000_000 },
    },
    'cd-rc': {
      activity: { state: 'waiting', since: ago(3 * MINUTE), detail: '', source: 'transcript' },
      latest_user: 'only the latest prompt is known',
      changes: { git: false },
      usage: { model: 'claude-haiku-4-5', context_tokens: 20_000, context_window: 200_000 },
    },
    'cd-plain': {},
  };
}

async function routeSessions(page, fields) {
  await page.route('**/api/sessions', async (route) => {
    const resp = await route.fetch();
    const body = await resp.json();
    for (const s of body.sessions) Object.assign(s, fields[s.tmux_name] || {});
    await route.fulfill({ status: 200, json: body });
  });
}

// Violations of any impact, with where they are.
async function allViolations(page) {
  return (await axeViolations(page)).map((v) => `${v.id} (${v.impact}): ${v.nodes.join(', ')} — ${v.summary}`);
}

describe('management page: cards, drawer, theme and search', () => {
  let world;
  before(async () => {
    world = await startWorld();
    const { ctx } = world;
    for (const name of ['cd-ask', 'cd-work', 'cd-rc']) startIdleTmux(ctx, name);
    buildManyTurns('5e55a9e0-0000-4000-8000-000000000600', 600).write(ctx);
    writeSessions(ctx, [
      sessionRecord({ tmux_name: 'cd-ask', label: 'Migrate the schema', mode: 'interactive',
        transcript_uuid: '5e55a9e0-0000-4000-8000-000000000600', last_pane_size: paneSize(ctx, 'cd-ask') }),
      sessionRecord({ tmux_name: 'cd-work', label: 'Flaky test', mode: 'interactive', last_pane_size: paneSize(ctx, 'cd-work') }),
      sessionRecord({ tmux_name: 'cd-rc', label: 'Phone session', rc_url: 'https://claude.ai/code/session_cdrc',
        last_pane_size: paneSize(ctx, 'cd-rc') }),
      sessionRecord({ tmux_name: 'cd-plain', label: 'Old one', idleMs: 90 * MINUTE }),
    ]);
  });
  after(async () => { if (world) await world.close(); });

  async function open({ viewport = DESKTOP, scheme = 'dark' } = {}) {
    const page = await world.page();
    await page.setViewportSize(viewport);
    await page.emulateMedia({ colorScheme: scheme });
    await routeSessions(page, extras());
    await page.goto(world.base + '/');
    await waitText(page, '#count', '4 sessions');
    return page;
  }

  it('draws preview, reason, duration, changes and context on each card, with only the controls of its mode', async () => {
    const page = await open();
    // Needs-you first; the rest in the daemon's order.
    assert.deepEqual(await page.$$eval('article.card', (els) => els.map((e) => e.dataset.tmux)), ['cd-ask', 'cd-work', 'cd-rc', 'cd-plain']);

    // Preview from `preview` (plain text, ahead of the raw latest text), else latest_user, else none.
    const latest = async (name) => card(page, name).locator('.latest').evaluate((el) => ({
      cls: el.className, role: (el.querySelector('.latest-role') || {}).textContent || null, text: (el.querySelector('.latest-text') || el).textContent,
    }));
    assert.deepEqual(await latest('cd-ask'), { cls: 'latest assistant', role: 'Claude', text: 'May I run the migration? It drops the old table.' });
    assert.deepEqual(await latest('cd-work'), { cls: 'latest user', role: 'user', text: 'Please fix the flaky test' });
    assert.deepEqual(await latest('cd-rc'), { cls: 'latest user', role: 'user', text: 'only the latest prompt is known' });
    assert.deepEqual(await latest('cd-plain'), { cls: 'latest none', role: null, text: 'No turns yet.' });

    // States with durations; the reason on the card, as text.
    assert.equal(await card(page, 'cd-ask').locator('.activity').textContent(), 'needs you · 4m');
    assert.equal(await card(page, 'cd-rc').locator('.activity').textContent(), 'waiting · 3m');
    assert.equal(await card(page, 'cd-plain').locator('.activity').textContent(), 'ended', 'no duration for a session that ended');
    const working = card(page, 'cd-work').locator('.activity');
    const first = Number((await working.textContent()).match(/^working · (\d+)s$/)[1]);
    assert.ok(first >= 12 && first < 30, `working for ${first}s`);
    assert.equal(await card(page, 'cd-ask').locator('.activity-detail').textContent(), `Claude needs your permission to use Bash ${XSS}`);
    assert.equal(await card(page, 'cd-work').locator('.activity-detail').textContent(), 'Running Bash');
    assert.equal(await card(page, 'cd-rc').locator('.activity-detail').count(), 0, 'no empty reason line');
    assert.equal(await page.locator('#sessions img:not(.qr)').count(), 0, 'the reason is never markup');
    // The duration moves on with the polls, without redrawing the card.
    const cardEl = await card(page, 'cd-work').elementHandle();
    await waitFor(async () => Number((await working.textContent()).match(/(\d+)s$/)[1]) >= first + 3, { what: 'duration advancing', timeout: 12000 });
    assert.equal(await cardEl.evaluate((el) => el.isConnected), true, 'same card element');

    // Branch and changed files; nothing for git false or absent.
    const changes = async (name) => card(page, name).locator('.changes-line').evaluate((el) =>
      Array.from(el.querySelectorAll('span:not(span span)')).map((s) => s.textContent));
    assert.deepEqual(await changes('cd-ask'), ['feature/cards', '2 ahead', '3 files +42 \u22127']);
    assert.deepEqual(await changes('cd-work'), ['detached at 9f8e7d6', '1 file +1 \u22120']);
    assert.equal(await card(page, 'cd-rc').locator('.changes-line').count(), 0);
    assert.equal(await card(page, 'cd-plain').locator('.changes-line').count(), 0);

    // Context meter: amber over 80 %, red over 95 %; the model beside it.
    const meter = async (name) => card(page, name).locator('.usage-line').evaluate((el) => {
      const m = el.querySelector('[role="meter"]');
      return { level: m.classList[1], now: m.getAttribute('aria-valuenow'), fill: getComputedStyle(m.firstChild).backgroundColor,
        model: el.querySelector('.model').textContent };
    });
    const ask = await meter('cd-ask'), work = await meter('cd-work'), rc = await meter('cd-rc');
    assert.deepEqual([ask.level, ask.now, ask.model], ['warn', '85', 'claude-opus-4-5']);
    assert.deepEqual([work.level, work.now, work.model], ['crit', '98', 'claude-sonnet-4-5[1m]']);
    assert.deepEqual([rc.level, rc.now], ['ok', '10']);
    assert.equal(ask.fill, 'rgb(210, 153, 34)');
    assert.equal(work.fill, 'rgb(248, 81, 73)');
    assert.notEqual(rc.fill, ask.fill);
    assert.equal(await card(page, 'cd-plain').locator('.usage-line').count(), 0);

    // Mode: an interactive card has no RC URL, QR, Refresh URL or web-app placeholder.
    const controls = async (name) => card(page, name).evaluate((el) => ({
      phone: !!el.querySelector('.phone-attach, .no-url'),
      refresh: !!el.querySelector('[data-action="attach"]'),
      web: el.querySelector('.webapp-btn') ? el.querySelector('.webapp-btn').textContent : null,
    }));
    assert.deepEqual(await controls('cd-ask'), { phone: false, refresh: false, web: null });
    assert.deepEqual(await controls('cd-work'), { phone: false, refresh: false, web: null });
    assert.deepEqual(await controls('cd-rc'), { phone: true, refresh: true, web: 'Start chat' });

    // Main actions first, the rest in a menu: few Tab stops per card.
    const stops = await page.$$eval('article.card', (cards) => cards.map((c) => Array.from(
      c.querySelectorAll('a[href], button, summary, [tabindex]:not([tabindex="-1"])'))
      .filter((el) => el.getClientRects().length > 0 && !el.closest('details:not([open]) > .menu'))
      .map((el) => el.textContent.trim())));
    assert.deepEqual(stops[0], ['Open chat', 'View thread', 'More']);
    assert.deepEqual(stops[2].slice(0, 4), ['Open chat', 'View thread', 'Start chat', 'More']);
    await page.focus('#search-go');
    const path = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      path.push(await page.evaluate(() => document.activeElement.textContent.trim()));
    }
    assert.deepEqual(path, ['Open chat', 'View thread', 'More'], 'from the search box, Tab reaches the first card\'s actions');
    await page.keyboard.press('Enter');
    const menu = card(page, 'cd-ask').locator('.menu button');
    assert.deepEqual(await menu.evaluateAll((els) => els.map((e) => e.textContent.trim())),
      ['Pop out', 'Rename', 'Keep alive', 'Copy name', 'Kill']);
    await page.keyboard.press('Escape');
    assert.equal(await card(page, 'cd-ask').locator('details.more').evaluate((d) => d.open), false);

    // ⧉ is gone: the pop-out icons are inline SVG.
    assert.equal(await page.evaluate(() => document.body.textContent.includes('\u29c9')), false);
    assert.equal(await page.locator('#btn-new-chat svg').count(), 1);
    await page.mouse.move(0, 0);
    await screenshot(page, 'cards-desktop-dark');
    assert.deepEqual(page.alerts, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('has no axe violation of any impact on the list, a menu, search results and the drawer, at both sizes and in both themes', async () => {
    for (const viewport of [DESKTOP, PHONE]) {
      for (const scheme of ['dark', 'light']) {
        const where = `${viewport.width}×${viewport.height} ${scheme}`;
        const page = await open({ viewport, scheme });
        await page.route('**/api/search?*', (route) => route.fulfill({ json: { query: 'flaky', hits: [
          { uuid: 'u1', tmux_name: 'cd-work', turn: 3, role: 'user', snippet: 'fix the <mark>flaky</mark> test', at: ago(MINUTE) },
        ] } }));
        assert.deepEqual(await allViolations(page), [], `${where}: list`);
        await card(page, 'cd-rc').locator('summary').click();
        assert.deepEqual(await allViolations(page), [], `${where}: menu open`);
        await page.keyboard.press('Escape');
        await page.fill('#search-q', 'flaky');
        await page.click('#search-go');
        await waitText(page, '#search-status', '1 hit');
        assert.deepEqual(await allViolations(page), [], `${where}: search results`);
        await card(page, 'cd-ask').locator('[data-action="view"]').click();
        await page.waitForSelector('#thread-turns .turn');
        assert.deepEqual(await allViolations(page), [], `${where}: drawer`);
        await page.mouse.move(0, 0);
        await screenshot(page, `cards-${viewport.width}-${scheme}-drawer`);
        assert.deepEqual(page.errors, [], where);
        await page.close();
      }
    }
  });

  it('opens the drawer at the newest turn, titled with the label, and stays idle while nothing changes', async () => {
    const page = await open();
    const seen = [];
    page.on('request', (r) => { const u = new URL(r.url()); if (u.pathname.startsWith('/api/')) seen.push(u.pathname); });
    await card(page, 'cd-ask').locator('[data-action="view"]').click();
    assert.equal(await page.textContent('#drawer-title'), 'Migrate the schema');
    await page.waitForSelector('#thread-turns .turn');
    // The whole drawing (older turns come in later slices above) ends at the newest turn.
    const atEnd = () => page.$eval('#thread-view', (v) => v.scrollHeight - v.scrollTop - v.clientHeight);
    await waitFor(async () => (await page.$$eval('#thread-turns .turn', (els) => els.length)) > 300, { what: 'older turns drawn', timeout: 20000 });
    await sleep(1500);
    assert.ok(await atEnd() < 4, `at the end: ${await atEnd()} px left`);
    const lastVisible = await page.$eval('#thread-view', (v) => {
      const turns = v.querySelectorAll('.turn');
      const r = turns[turns.length - 1].getBoundingClientRect(), box = v.getBoundingClientRect();
      return r.bottom <= box.bottom + 1 && r.bottom > box.top;
    });
    assert.equal(lastVisible, true, 'the newest turn is in view');
    assert.ok(await page.$eval('#thread-view', (v) => v.scrollTop) > 1000, 'not left at the first turn');

    // Threads by title and age, never by uuid; a link to the Changes view.
    const row = await page.$eval('#thread-list .thread-row', (el) => el.textContent);
    assert.doesNotMatch(row, /5e55a9e0/);
    assert.match(row, /600 turns · /);
    assert.equal(await page.getAttribute('#drawer-changes', 'href'), 'chat/cd-ask#changes');
    assert.equal(await page.isVisible('#drawer-changes'), true);

    // Idle: no conversation request and no change to the drawer while the transcript stands still.
    await page.evaluate(() => {
      window.__mutations = 0;
      new MutationObserver((list) => { window.__mutations += list.length; })
        .observe(document.getElementById('drawer'), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    seen.length = 0;
    await sleep(12000);
    assert.equal(seen.filter((p) => p.startsWith('/api/conversation/') && !p.endsWith('/threads')).length, 0, seen.join(' '));
    const polls = seen.length;
    assert.ok(polls >= 2 && polls <= 5, `${polls} requests in 12 s: ${seen.join(' ')}`);
    assert.equal(await page.evaluate(() => window.__mutations), 0, 'nothing redrawn');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('keeps an idle list under 20 requests a minute', async () => {
    const page = await open();
    await sleep(2000);
    const seen = world.recordRequests(page);
    await sleep(15000);
    assert.ok(seen.length <= 5, `${seen.length} requests in 15 s`);
    assert.ok(seen.length >= 2, 'still polling');
    await page.close();
  });

  it('follows the system theme, and the switch overrides it and is kept', async () => {
    const colours = (page) => page.evaluate(() => ({
      bg: getComputedStyle(document.body).backgroundColor,
      text: getComputedStyle(document.body).color,
      card: getComputedStyle(document.querySelector('article.card')).backgroundColor,
      theme: document.documentElement.getAttribute('data-theme'),
    }));
    const page = await open({ scheme: 'dark' });
    const dark = await colours(page);
    assert.equal(dark.bg, 'rgb(13, 17, 23)');
    await page.emulateMedia({ colorScheme: 'light' });
    const light = await colours(page);
    assert.equal(light.bg, 'rgb(255, 255, 255)');
    assert.notEqual(light.text, dark.text);
    assert.notEqual(light.card, dark.card);
    assert.equal(light.theme, null, 'no choice made yet');

    // auto → light → dark, kept across a reload, whatever the system says.
    await page.click('#btn-theme');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    await page.click('#btn-theme');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.equal((await colours(page)).bg, 'rgb(13, 17, 23)', 'dark chosen under a light system');
    await page.reload();
    await waitText(page, '#count', '4 sessions');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.equal((await colours(page)).bg, 'rgb(13, 17, 23)');
    assert.equal(await page.getAttribute('#btn-theme', 'aria-label'), 'Theme: dark');
    await page.click('#btn-theme');
    assert.equal(await page.getAttribute('html', 'data-theme'), null, 'back to following the system');
    assert.equal((await colours(page)).bg, 'rgb(255, 255, 255)');
    await page.mouse.move(0, 0);
    await screenshot(page, 'cards-desktop-light');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('searches every conversation and opens the chat page at a hit; a bad query shows its reason', async () => {
    const page = await open();
    const asked = [];
    await page.route('**/api/search?*', (route) => {
      const u = new URL(route.request().url());
      asked.push([u.searchParams.get('q'), u.searchParams.get('limit')]);
      if (u.searchParams.get('q') === '"unclosed') {
        return route.fulfill({ status: 400, json: { error: 'fts5: syntax error near "unclosed"' } });
      }
      return route.fulfill({ json: { query: u.searchParams.get('q'), hits: [
        { uuid: '5e55a9e0-0000-4000-8000-000000000600', tmux_name: 'cd-ask', turn: 42, role: 'assistant',
          snippet: 'reading <mark>module_7</mark>.cpp &lt;img src=x onerror=alert(1)&gt;', at: ago(2 * MINUTE) },
        { uuid: 'ffff0000-1111-2222-3333-444455556666', turn: 0, role: 'user', snippet: 'an <mark>unbound</mark> thread', at: ago(3 * 86400_000) },
      ] } });
    });
    await page.fill('#search-q', 'module_7 unbound');
    await page.press('#search-q', 'Enter');
    await waitText(page, '#search-status', '2 hits');
    assert.deepEqual(asked, [['module_7 unbound', '30']]);
    const hits = await page.$$eval('.search-hit', (els) => els.map((a) => ({
      href: a.getAttribute('href'), head: a.querySelector('.hit-head').textContent,
      marks: Array.from(a.querySelectorAll('mark')).map((m) => m.textContent), text: a.querySelector('.hit-snippet').textContent,
    })));
    assert.equal(hits[0].href, 'chat/cd-ask?thread=5e55a9e0-0000-4000-8000-000000000600&turn=42');
    assert.match(hits[0].head, /^Migrate the schema · answer · turn 42 · 2m ago$/);
    assert.deepEqual(hits[0].marks, ['module_7']);
    assert.equal(hits[0].text, 'reading module_7.cpp <img src=x onerror=alert(1)>');
    assert.equal(hits[1].href, 'chat?thread=ffff0000-1111-2222-3333-444455556666&turn=0');
    assert.match(hits[1].head, /^unbound thread ffff0000 · prompt · turn 0 · /);
    assert.equal(await page.locator('#search-results img').count(), 0);

    // A bad query: the daemon's reason, no results.
    await page.fill('#search-q', '"unclosed');
    await page.click('#search-go');
    await waitText(page, '#search-status', 'Cannot search for that: fts5: syntax error near "unclosed"');
    assert.equal(await page.locator('.search-hit').count(), 0);

    // A hit opens the chat page at that turn.
    await page.fill('#search-q', 'module_7');
    await page.click('#search-go');
    await waitText(page, '#search-status', '2 hits');
    await Promise.all([page.waitForURL('**/chat/cd-ask?thread=*'), page.click('.search-hit >> nth=0')]);
    const url = new URL(page.url());
    assert.equal(url.pathname, '/chat/cd-ask');
    assert.equal(url.searchParams.get('thread'), '5e55a9e0-0000-4000-8000-000000000600');
    assert.equal(url.searchParams.get('turn'), '42');
    assert.deepEqual(page.alerts, []);
    await page.close();
  });
});
