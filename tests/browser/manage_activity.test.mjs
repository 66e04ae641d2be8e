// Session activity on the management page: a badge per card, the sessions
// that need the user first, a count in the title, and a notification while
// the page is hidden.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { runCli } from '../integration/harness.mjs';
import { startWorld, screenshot, sessionRecord, writeSessions, startIdleTmux, MINUTE } from './support.mjs';
import { waitText, card } from './page_helpers.mjs';
import { seriousViolations } from './axe.mjs';

const XSS = '<img src=x onerror=alert(1)>';
const ago = (ms) => new Date(Date.now() - ms).toISOString();

// The daemon's real answer with each session's activity replaced by
// `activity[tmux_name]` (read on every poll, so a test can move it).
async function routeActivity(page, activity) {
  await page.route('**/api/sessions', async (route) => {
    const resp = await route.fetch();
    const body = await resp.json();
    for (const s of body.sessions) if (activity[s.tmux_name]) s.activity = activity[s.tmux_name];
    await route.fulfill({ response: resp, json: body, headers: { 'cache-control': 'no-store' } });
  });
}

const act = (state, { since = ago(0), detail = null } = {}) => ({ state, since, detail, source: 'hooks' });

describe('management page: session activity', () => {
  let world;
  before(async () => { world = await startWorld(); });
  after(async () => { if (world) await world.close(); });

  const NAMES = ['ac-work', 'ac-wait', 'ac-ask', 'ac-end', 'ac-unk', 'ac-ask2'];
  function fixture() {
    const { ctx } = world;
    for (const name of ctx.tmuxSessions()) ctx.tmux('kill-session', '-t', name);
    for (const name of NAMES) startIdleTmux(ctx, name);
    writeSessions(ctx, NAMES.map((n, i) => sessionRecord({ tmux_name: n, label: ['Working', 'Waiting', 'Asks', 'Ended', 'Unknown', 'Asks too'][i] })));
    return {
      'ac-work': act('working', { detail: 'Bash' }),
      'ac-wait': act('waiting', { since: ago(12 * MINUTE + 5000) }),
      'ac-ask': act('needs_you', { detail: `Claude needs your permission to use ${XSS}` }),
      'ac-end': act('ended'),
      'ac-unk': act('unknown', { since: null }),
      'ac-ask2': act('needs_you', { detail: 'Claude needs your permission to use Edit' }),
    };
  }

  it('badges every card, puts the sessions that need you first and counts them in the title', async () => {
    const activity = fixture();
    for (const [size, viewport] of [['desktop', { width: 1280, height: 900 }], ['phone', { width: 390, height: 844 }]]) {
      const page = await world.page();
      await page.setViewportSize(viewport);
      await routeActivity(page, activity);
      await page.goto(world.base + '/');
      await waitText(page, '#count', '6 sessions');
      await page.waitForFunction(() => document.title === '(2) Vorda RC');

      assert.deepEqual(await page.$$eval('article.card', (els) => els.map((e) => e.dataset.tmux)),
        ['ac-ask', 'ac-ask2', 'ac-work', 'ac-wait', 'ac-end', 'ac-unk'], 'needs you first, the rest as listed');
      // The state with how long it has lasted; the reason on the card as text.
      const cases = [
        ['ac-work', /^working · \d+s$/, 'Bash'],
        ['ac-wait', /^waiting · 12m$/, null],
        ['ac-ask', /^needs you · \d+s$/, `Claude needs your permission to use ${XSS}`],
        ['ac-end', /^ended$/, null],
        ['ac-unk', /^unknown$/, null],
      ];
      for (const [name, shown, detail] of cases) {
        assert.match(await card(page, name).locator('.activity').textContent(), shown, name);
        const line = card(page, name).locator('.activity-detail');
        if (detail) assert.equal(await line.textContent(), detail, `${name}: the reason is on the card`);
        else assert.equal(await line.count(), 0, name);
      }
      // The payload is text, never markup.
      assert.equal(await page.locator('#sessions img:not(.qr)').count(), 0);
      const found = await seriousViolations(page);
      assert.deepEqual(found.map((v) => `${v.id}: ${v.nodes.join(', ')}`), [], size);
      await page.mouse.move(0, 0);
      await screenshot(page, `activity-${size}`);
      assert.deepEqual(page.alerts, []);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it('notifies while the page is hidden when a session comes to need you or finishes, and only then', async () => {
    const activity = fixture();
    const page = await world.page();
    // The browser's Notification and page visibility, observable and settable.
    await page.addInitScript(() => {
      window.__notes = [];
      window.__hidden = false;
      Object.defineProperty(document, 'hidden', { get: () => window.__hidden });
      window.Notification = class {
        constructor(title, options) { window.__notes.push({ title, body: options && options.body }); }
        static get permission() { return 'granted'; }
        static requestPermission() { return Promise.resolve('granted'); }
      };
    });
    await routeActivity(page, activity);
    await page.goto(world.base + '/');
    await waitText(page, '#count', '6 sessions');
    assert.equal(await page.isVisible('#btn-notify'), false, 'no "Notify me" once allowed');
    const notes = () => page.evaluate(() => window.__notes);

    // Visible: the change shows on the card, no notification.
    activity['ac-work'] = act('needs_you', { detail: 'first ask' });
    await waitText(page, 'article.card[data-tmux="ac-work"] .activity', 'needs you', { timeout: 8000 });
    await page.waitForFunction(() => document.title === '(3) Vorda RC');
    assert.deepEqual(await notes(), []);
    assert.equal(await page.textContent('#sessions-news'), 'Working needs you: first ask');

    // Hidden: needs you and waiting notify, with the payload as plain text;
    // working does not.
    await page.evaluate(() => { window.__hidden = true; });
    activity['ac-wait'] = act('needs_you', { detail: XSS });
    activity['ac-ask2'] = act('waiting');
    activity['ac-end'] = act('working', { detail: 'Read' });
    await page.waitForFunction(() => window.__notes.length >= 2, null, { timeout: 8000 });
    await waitText(page, 'article.card[data-tmux="ac-end"] .activity', 'working');
    assert.deepEqual(await notes(), [
      { title: 'Waiting needs you', body: XSS },
      { title: 'Asks too finished its answer', body: 'It is your turn.' },
    ]);
    assert.deepEqual(page.alerts, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('follows the assistant\'s hook events within one poll', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'ac-hooked');
    writeSessions(ctx, [sessionRecord({ tmux_name: 'ac-hooked', label: 'Hooked' })]);
    const hook = (event) => {
      const r = runCli(ctx, ['hook'], { input: JSON.stringify({ session_id: 'x', cwd: '/tmp', ...event }), env: { VORDA_RC_TMUX_NAME: 'ac-hooked' } });
      assert.equal(r.status, 0, r.stderr);
    };
    const page = await world.page();
    await page.goto(world.base + '/');
    await waitText(page, '#count', '1 session');
    const steps = [
      [{ hook_event_name: 'UserPromptSubmit', prompt: 'go' }, 'working', 'Vorda RC'],
      [{ hook_event_name: 'Notification', notification_type: 'permission_prompt', message: 'Claude needs your permission to use Bash' }, 'needs you', '(1) Vorda RC'],
      [{ hook_event_name: 'PostToolUse', tool_name: 'Bash', tool_input: {}, tool_use_id: 't1' }, 'working', 'Vorda RC'],
      [{ hook_event_name: 'Stop', stop_hook_active: false }, 'waiting', 'Vorda RC'],
    ];
    for (const [event, badge, title] of steps) {
      hook(event);
      // One 3 s poll, with a little slack for the request itself.
      await page.waitForFunction(([b]) => {
        const el = document.querySelector('article.card .activity');
        return el && el.textContent.split(' · ')[0] === b;
      }, [badge], { timeout: 4500 });
      assert.equal(await page.title(), title, event.hook_event_name);
    }
    assert.match(await page.textContent('article.card .activity'), /^waiting( · \d+s)?$/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
