// First render of a 2,000-turn chat page: the longest main-thread task
// from the conversation's arrival until every turn is drawn, against
// drawing the whole conversation in one task in the same page (what the
// page did before it drew in steps). Long tasks are Chromium's own
// (PerformanceObserver "longtask", wall time of the task).
//   node bench/chat_first_render.mjs   (VORDA_RC_BIN names the daemon binary)
import { startWorld, sessionRecord, writeSessions, startIdleTmux } from '../tests/browser/support.mjs';
import { buildManyTurns, longTasksSinceConversation, watchLongTasks, wholeDrawMs } from '../tests/browser/many_turns.mjs';

const TURNS = Number(process.env.BENCH_TURNS || 2000);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 7);
const UUID = '3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f';

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const world = await startWorld({ viewport: { width: 1100, height: 800 } });
try {
  buildManyTurns(UUID, TURNS).write(world.ctx);
  startIdleTmux(world.ctx, 'bench-first');
  writeSessions(world.ctx, [sessionRecord({ tmux_name: 'bench-first', label: 'Bench', mode: 'interactive', transcript_uuid: UUID })]);

  const longest = [];
  const whole = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const page = await world.page();
    await watchLongTasks(page);
    await page.goto(`${world.base}/chat?session=bench-first`);
    // Drawn when the first turn of the conversation is in the list.
    await page.waitForFunction(() => {
      const first = document.querySelector('#turn-list .turn');
      return first && /^user.*Step 1:/.test(first.textContent);
    }, null, { timeout: 60000, polling: 50 });
    await page.waitForTimeout(500);
    longest.push(Math.max(0, ...(await longTasksSinceConversation(page, UUID))));
    whole.push(await wholeDrawMs(page, UUID));
    await page.close();
  }
  const l = median(longest);
  const w = median(whole);
  console.log(`chat page first render of ${TURNS} turns, ${ROUNDS} rounds, medians:`);
  console.log(`  longest task while drawing       ${l.toFixed(0)} ms   (goal: at most 100 ms)`);
  console.log(`  the whole list in one task       ${w.toFixed(0)} ms`);
  console.log(`  ratio longest task / whole list  ${(l / w).toFixed(3)}`);
} finally {
  await world.close();
}
