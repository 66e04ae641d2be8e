// axe-core in the page under test: the WCAG 2.2 A/AA rules and axe's best
// practices, answered as a short list a failing assertion can print.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];

// Every violation as {id, impact, nodes: [target selectors], summary}.
export async function axeViolations(page, { exclude = [] } = {}) {
  // Through the debugging protocol, so the page's own script policy does not
  // stand in the way of the checker.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async ([tags, skip]) => {
    const context = skip.length ? { exclude: skip.map((s) => [s]) } : document;
    const result = await window.axe.run(context, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 8),
      summary: v.nodes[0] ? v.nodes[0].failureSummary : '',
    }));
  }, [TAGS, exclude]);
}

// Only what blocks users: serious and critical violations.
export async function seriousViolations(page, opts) {
  return (await axeViolations(page, opts)).filter((v) => v.impact === 'serious' || v.impact === 'critical');
}
