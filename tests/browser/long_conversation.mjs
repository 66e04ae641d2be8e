// A long conversation with every real-world trait, as a user meets it:
// a debugging session on a C++ daemon with split replies, tools and their
// results (one failing), thinking, a slash command, an interruption, a
// compaction, a queued prompt, a pasted screenshot, sub-agent work, code in
// several languages, and one long tool output.
import { Transcript } from './transcripts.mjs';

const TEST_LOG = Array.from({ length: 320 }, (_, i) => {
  const n = i + 1;
  if (n === 211) return `[  FAILED  ] TurnCache.CoalescesConcurrentReads (1203 ms)`;
  return `[       OK ] Suite${Math.floor(n / 20)}.Case${n} (${(n * 7) % 40} ms)`;
}).join('\n') + '\n[==========] 320 tests ran. 1 FAILED TEST';

const CACHE_CPP = `#include "transcripts/turn_cache.h"

#include <mutex>

namespace vorda {

Result<TurnList> TurnCache::load(const std::string& uuid) {
  std::unique_lock lock(mutex_);
  auto& slot = slots_[uuid];
  if (slot.in_flight) {
    // Another reader is parsing this file: wait for its answer.
    slot.ready.wait(lock, [&] { return !slot.in_flight; });
    return slot.turns;
  }
  slot.in_flight = true;
  lock.unlock();
  auto parsed = parse_transcript(path_of(uuid));
  lock.lock();
  slot.in_flight = false;
  slot.ready.notify_all();
  return parsed;
}

}  // namespace vorda`;

export function buildLongConversation(uuid, { cli = '2.1.7' } = {}) {
  const t = new Transcript({ uuid, cli });
  t.noise();
  t.prompt('The turn cache test `CoalescesConcurrentReads` fails about one run in five. Can you find out why?');
  let [read] = t.reply([
    { thinking: 'The user reports a flaky test in the turn cache.\nI should read the test and the cache implementation before guessing.\nLikely a missed wake-up or a race on the slot.' },
    { text: "I'll look at the cache and its test first." },
    { tool: { name: 'Read', input: { file_path: '/home/vorda/project/src/transcripts/turn_cache.cpp' } } },
  ]);
  t.result(read, CACHE_CPP.split('\n').map((l, i) => `${String(i + 1).padStart(6)}→${l}`).join('\n'));
  let [grep] = t.reply([{ tool: { name: 'Grep', input: { pattern: 'CoalescesConcurrentReads', path: 'src', output_mode: 'content' } } }]);
  t.result(grep, 'src/transcripts/turn_cache_test.cpp:88:TEST(TurnCache, CoalescesConcurrentReads) {');
  let [run] = t.reply([
    { text: 'Let me run the test a few times to see the failure.' },
    { tool: { name: 'Bash', input: { command: 'for i in $(seq 5); do build/vorda_unit_tests --gtest_filter=TurnCache.* || break; done', description: 'Run the cache tests five times' } } },
  ]);
  t.result(run, TEST_LOG);
  t.reply([
    { thinking: 'The waiting readers return slot.turns, but nobody ever stores the parsed result into the slot.\nSo a waiter sees an empty or stale list.' },
    { text: `Found it. A reader that waits for another reader's parse returns \`slot.turns\`, but the reader that parses never stores its result there:

\`\`\`cpp
  auto parsed = parse_transcript(path_of(uuid));
  lock.lock();
  slot.in_flight = false;      // the waiters wake up…
  slot.ready.notify_all();     // …and read slot.turns, still empty
  return parsed;
\`\`\`

The fix is to store \`parsed\` in the slot before waking the waiters:

\`\`\`diff
   lock.lock();
+  slot.turns = parsed;
   slot.in_flight = false;
   slot.ready.notify_all();
\`\`\`

| Reader | Before | After |
|---|---|---|
| first | its own parse | its own parse |
| waiting | empty list | the same parse |` },
  ]);
  t.prompt('Good catch. Before you change it, what does the file look like on disk for a split reply?');
  t.reply([{ text: `A split reply is several \`assistant\` records sharing one \`message.id\`, one content block each:

\`\`\`json
{"type":"assistant","message":{"id":"msg_01","content":[{"type":"thinking","thinking":"…"}]}}
{"type":"assistant","message":{"id":"msg_01","content":[{"type":"text","text":"Found it."}]}}
\`\`\`

The reader merges them into one turn.` }]);
  t.command('model', 'opus', 'Set model to opus (claude-opus-4-1-20250805)');
  t.prompt('Apply the fix and also add a regression test.');
  let [edit] = t.reply([{ tool: { name: 'Edit', input: { file_path: '/home/vorda/project/src/transcripts/turn_cache.cpp', old_string: '  lock.lock();\n  slot.in_flight = false;', new_string: '  lock.lock();\n  slot.turns = parsed;\n  slot.in_flight = false;' } } }]);
  t.result(edit, '<tool_use_error>File has not been read yet. Read it first before writing to it.</tool_use_error>', { isError: true });
  [read] = t.reply([{ text: 'The edit tool wants a fresh read first.' }, { tool: { name: 'Read', input: { file_path: '/home/vorda/project/src/transcripts/turn_cache.cpp', limit: 30 } } }]);
  t.result(read, CACHE_CPP);
  [edit] = t.reply([{ tool: { name: 'Edit', input: { file_path: '/home/vorda/project/src/transcripts/turn_cache.cpp', old_string: '  lock.lock();\n  slot.in_flight = false;', new_string: '  lock.lock();\n  slot.turns = parsed;\n  slot.in_flight = false;' } } }]);
  t.result(edit, "The file /home/vorda/project/src/transcripts/turn_cache.cpp has been updated. Here's the result of running `cat -n` on a snippet of the edited file:\n    17→  lock.lock();\n    18→  slot.turns = parsed;\n    19→  slot.in_flight = false;");
  t.interrupted(true);
  t.prompt('Wait — use a scoped lock there, not unlock/lock by hand.');
  t.reply([{ text: "Understood. I'll keep the manual unlock around the parse (the parse must not hold the lock) but make the hand-over explicit with a small helper." }]);
  t.queued('also check that the bench still builds');
  t.task('Find every caller of TurnCache::load', 'Find every caller of TurnCache::load in src/ and say whether any of them holds a lock while calling it.', (a) => {
    const [g] = a.reply([{ tool: { name: 'Grep', input: { pattern: 'TurnCache::load|cache\\.load\\(', path: 'src', output_mode: 'content', '-n': true } } }]);
    a.result(g, 'src/server/routes/conversation_api.cpp:41:  auto turns = cache().load(uuid);\nsrc/transcripts/thread_list.cpp:77:    auto turns = cache.load(info.uuid);\nsrc/handoff/primer.cpp:23:  auto turns = cache.load(uuid);');
    const [r] = a.reply([{ text: 'Three callers. Checking the thread list, which loops.' }, { tool: { name: 'Read', input: { file_path: '/home/vorda/project/src/transcripts/thread_list.cpp', offset: 60, limit: 30 } } }]);
    a.result(r, '    60→for (const auto& info : infos) {\n    61→  std::lock_guard guard(list_mutex_);\n    77→    auto turns = cache.load(info.uuid);');
    a.reply([{ text: 'thread_list.cpp holds `list_mutex_` while calling `load`. The other two hold nothing.' }]);
  }, 'Three callers: conversation_api.cpp:41 and primer.cpp:23 hold no lock; thread_list.cpp:77 calls load() while holding list_mutex_, which serialises all thread listings behind one parse.');
  let [bench] = t.reply([{ text: 'The sub-agent found one caller holding a lock while loading. Now the bench:' }, { tool: { name: 'Bash', input: { command: 'ninja -C build bench_parse 2>&1 | tail -3', description: 'Build the parse benchmark' } } }]);
  t.result(bench, '[2/3] Building CXX object bench/CMakeFiles/bench_parse.dir/parse_bench.cpp.o\n[3/3] Linking CXX executable bench/bench_parse');
  t.prompt('What does this warning in my editor mean?', { attachments: [{ media: 'image', media_type: 'image/png' }] });
  t.reply([{ thinking: 'The screenshot shows a clang-tidy warning about a lambda capturing a structured binding.' }, { text: "It's clang-tidy's `bugprone-lambda-capture-binding`: before C++20 a lambda cannot capture a structured binding. We build as C++20, so it is a false alarm; silence it with:\n\n```python\n# .clang-tidy\nChecks: '-bugprone-lambda-capture-binding'\n```" }]);
  t.compact('This session is being continued from a previous conversation that ran out of context. The conversation is summarized below:\n\n1. **Flaky test**: `TurnCache.CoalescesConcurrentReads` failed because waiting readers returned `slot.turns`, which was never filled.\n2. **Fix**: store `parsed` in the slot before `notify_all()`.\n3. **Open**: thread_list.cpp holds `list_mutex_` while loading.');
  t.prompt('Now fix thread_list.cpp so it does not hold the lock while loading.');
  [read] = t.reply([{ tool: { name: 'Read', input: { file_path: '/home/vorda/project/src/transcripts/thread_list.cpp' } } }]);
  t.result(read, '     1→#include "transcripts/thread_list.h"\n     2→\n     3→#include <mutex>\n' + Array.from({ length: 90 }, (_, i) => `${String(i + 4).padStart(6)}→  // line ${i + 4}`).join('\n'));
  [run] = t.reply([
    { text: 'I copy the list under the lock and load outside it:' },
    { text: "```cpp\nstd::vector<ThreadInfo> infos;\n{\n  std::lock_guard guard(list_mutex_);\n  infos = infos_;\n}\nfor (const auto& info : infos) {\n    auto turns = cache.load(info.uuid);  // no lock held\n    if (!turns) continue;\n    fill_preview(info, *turns);\n}\n```" },
    { tool: { name: 'Bash', input: { command: 'ninja -C build vorda_unit_tests && build/vorda_unit_tests --gtest_filter=ThreadList.*:TurnCache.* --gtest_repeat=20', description: 'Build and repeat the tests' } } },
  ]);
  t.result(run, '[==========] 14 tests from 2 test suites ran. (912 ms total)\n[  PASSED  ] 14 tests.');
  t.reply([{ text: 'All 14 tests pass 20 times in a row. Summary of the changes:\n\n1. `turn_cache.cpp`: waiting readers now get the parse of the reader they waited for.\n2. `thread_list.cpp`: the list is copied under the lock; transcripts are loaded outside it.\n\n```bash\ngit add src/transcripts/turn_cache.cpp src/transcripts/thread_list.cpp\ngit commit -m "Waiting readers share the parse; thread listing loads without its lock"\n```' }]);
  t.noise();
  t.summary('Fix flaky turn cache test');
  return t;
}
