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
