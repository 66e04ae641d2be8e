// A conversation of `count` turns with what a long working session holds:
// prompts, Markdown replies with code, tool calls and their results.
import { Transcript } from './transcripts.mjs';

export function buildManyTurns(uuid, count = 2000) {
  const t = new Transcript({ uuid, stepSeconds: 3 });
  let n = 0;
  while (t.turns.length < count) {
    n += 1;
    const left = count - t.turns.length;
    t.prompt(`Step ${n}: check \`module_${n}.cpp\` and tell me what it does.`);
    if (left < 4) { if (left > 1) t.reply([{ text: `Done with step ${n}.` }]); continue; }
    const [id] = t.reply([
      { text: `Reading **module_${n}.cpp** first.` },
      { tool: { name: 'Read', input: { file_path: `/home/vorda/project/src/module_${n}.cpp` } } },
    ]);
    t.result(id, Array.from({ length: 12 }, (_, i) => `${String(i + 1).padStart(6)}→int f${n}_${i}() { return ${i}; }`).join('\n'));
    t.reply([{ text: `It defines twelve small functions:\n\n- \`f${n}_0\` to \`f${n}_11\`, each returning its index;\n- nothing else.\n\n\`\`\`cpp\nint f${n}_0() { return 0; }\n\`\`\`` }]);
  }
  return t;
}

// Records the page's long tasks from its first script on; call before the
// page is opened.
export function watchLongTasks(page) {
  return page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: 'longtask', buffered: true });
  });
}

// The durations (ms) of the long tasks that ended after the conversation
// `uuid` arrived: the page's rendering, not its loading of scripts.
export function longTasksSinceConversation(page, uuid) {
  return page.evaluate((id) => {
    const read = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/conversation/' + id));
    return window.__longTasks.filter((t) => t.start + t.duration >= read.responseEnd).map((t) => Math.round(t.duration));
  }, uuid);
}

// The time (ms) one task takes to draw the whole conversation `uuid` into
// the chat page's list in one go, markup, style and layout: what the page
// did before it drew in steps. Measured in the same page as a baseline;
// the list holds the whole drawing afterwards.
export function wholeDrawMs(page, uuid) {
  return page.evaluate(async (id) => {
    const answer = await (await fetch(`api/conversation/${id}`)).json();
    const view = window.VordaTurns.createView({ request: async () => ({}), uuid: () => id });
    const list = document.getElementById('turn-list');
    const start = performance.now();
    list.innerHTML = view.html(answer.turns);
    void list.getBoundingClientRect().height;
    return performance.now() - start;
  }, uuid);
}
