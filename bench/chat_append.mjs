// A chat page holding 2,000 turns receives one new turn: the main-thread
// time to show it, against a full re-render of the same feed in the same
// page. Main-thread time is Chromium's own TaskDuration (script, style,
// layout, paint) between two points, read through the DevTools protocol.
//   node bench/chat_append.mjs   (VORDA_RC_BIN names the daemon binary)
import fs from 'node:fs';
import path from 'node:path';
import { startWorld, sessionRecord, writeSessions, startIdleTmux, projectsDir } from '../tests/browser/support.mjs';
import { waitText } from '../tests/browser/page_helpers.mjs';
import { buildManyTurns } from '../tests/browser/many_turns.mjs';

const TURNS = Number(process.env.BENCH_TURNS || 2000);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 7);
const UUID = '0b5e7a1c-2d3f-4e5a-8b6c-7d8e9f0a1b2c';

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const world = await startWorld({ viewport: { width: 1100, height: 800 } });
try {
  const t = buildManyTurns(UUID, TURNS);
  t.write(world.ctx);
  let written = t.records.length;
  const file = path.join(projectsDir(world.ctx), `${UUID}.jsonl`);
  startIdleTmux(world.ctx, 'bench-chat');
  writeSessions(world.ctx, [sessionRecord({ tmux_name: 'bench-chat', label: 'Bench', mode: 'interactive', transcript_uuid: UUID })]);

  const page = await world.page();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const busyMs = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
  };
  // Two frames: whatever the change set off (style, layout, paint) is done.
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  await page.goto(`${world.base}/chat?session=bench-chat`);
  await waitText(page, '#turn-list', `Done with step`, { timeout: 60000 }).catch(async () => {
    await waitText(page, '#turn-list', 'nothing else.', { timeout: 60000 });
  });
  await settle();
  const shown = await page.$$eval('#turn-list .turn-slot', (els) => els.length);

  // An idle stretch of the same length as a round: the polls alone.
  const idle = [];
  const appended = [];
  const waits = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    let before = await busyMs();
    const start = Date.now();
    await new Promise((r) => setTimeout(r, 3200));
    await settle();
    idle.push(((await busyMs()) - before) * 3200 / Math.max(3200, Date.now() - start));

    const marker = `New turn ${round} arrives`;
    t.prompt(marker);
    // Armed before the append: resolves on the mutation that shows it.
    const seen = page.evaluate((m) => new Promise((resolve, reject) => {
      const list = document.getElementById('turn-list');
      const watch = new MutationObserver(() => {
        if (list.lastElementChild && list.lastElementChild.textContent.includes(m)) { watch.disconnect(); resolve(); }
      });
      watch.observe(list, { childList: true, subtree: true });
      setTimeout(() => { watch.disconnect(); reject(new Error('turn not shown')); }, 10000);
    }), marker);
    before = await busyMs();
    const waitFrom = Date.now();
    fs.appendFileSync(file, t.records.slice(written).map((r) => JSON.stringify(r)).join('\n') + '\n');
    written = t.records.length;
    await seen;
    await settle();
    appended.push((await busyMs()) - before);
    waits.push(Date.now() - waitFrom);
  }

  // The same feed drawn whole, as a page without per-turn slots does on
  // every change: the markup of every turn, then the browser's work.
  const full = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const before = await busyMs();
    await page.evaluate(async (uuid) => {
      const answer = await (await fetch(`api/conversation/${uuid}`)).json();
      const view = window.VordaTurns.createView({ request: async () => ({}), uuid: () => uuid });
      const list = document.getElementById('turn-list');
      list.innerHTML = view.html(answer.turns);
      void list.getBoundingClientRect().height;
    }, UUID);
    await settle();
    full.push((await busyMs()) - before);
  }

  // The polls while waiting for the turn count against it; the net figure
  // takes the idle polling rate off for the time spent waiting.
  const a = median(appended);
  const idleRate = median(idle) / 3200;
  const net = median(appended.map((ms, i) => ms - idleRate * waits[i]));
  const f = median(full);
  console.log(`chat page with ${shown} turns, ${ROUNDS} rounds, medians of main-thread time (TaskDuration):`);
  console.log(`  idle 3.2 s of polling            ${median(idle).toFixed(1)} ms`);
  console.log(`  one new turn shown               ${a.toFixed(1)} ms   (goal: at most 50 ms)`);
  console.log(`    of which not polling (net)     ${net.toFixed(1)} ms   (waited ${median(waits)} ms for the poll)`);
  console.log(`  full re-render of the same feed  ${f.toFixed(1)} ms`);
  console.log(`  ratio new turn / full re-render  ${(a / f).toFixed(3)}   (goal: at most 0.100)`);
  await page.close();
} finally {
  await world.close();
}
