// A session as the assistant CLI 2.1.x keeps it (tests/fixtures/transcripts/
// records_21, written by gen_records_21.py) on the chat page: each record
// where it belongs, sub-agents from the session's subagents/ directory, and
// tool inputs whole on demand.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { SOURCE_DIR } from '../integration/harness.mjs';
import { startWorld, screenshot, sessionRecord, writeSessions, projectsDir, waitFor } from './support.mjs';

const FIXTURE = path.join(SOURCE_DIR, 'tests/fixtures/transcripts/records_21');
const UUID = '9b2f6c1a-4d3e-4f5a-8b7c-1e2d3f4a5b6c';
const BG_AGENT = 'a5e1c0d2';
const WF_AGENT = 'w3b4c5d6';
const NAME = 'proj-records21';

describe('records of CLI 2.1.x on the chat page', () => {
  let world;
  let page;
  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  const count = (sel) => page.$$eval(sel, (els) => els.length);

  before(async () => {
    world = await startWorld({ viewport: { width: 1100, height: 900 } });
    fs.cpSync(FIXTURE, projectsDir(world.ctx), { recursive: true });
    writeSessions(world.ctx, [sessionRecord({ tmux_name: NAME, label: NAME, mode: 'interactive', transcript_uuid: UUID })]);
    page = await world.page();
    await page.goto(`${world.base}/chat?session=${NAME}`);
    await page.waitForSelector('#feed .turn');
  });
  after(async () => { if (world) await world.close(); });

  it('the thread answer has the newest title and lists the sub-agents with type, status and turns', async () => {
    const answer = await (await fetch(`${world.base}/api/conversation/threads?tmux_name=${NAME}`)).json();
    const [thread] = answer.threads;
    assert.equal(thread.title, 'Upload flow and linters');
    assert.deepEqual(thread.subagents, [
      { agent_id: BG_AGENT, agent_type: 'general-purpose', status: 'done', turn_count: 4 },
      { agent_id: WF_AGENT, agent_type: 'workflow-step', status: 'running', turn_count: 2, workflow_id: 'wf-1a2b' },
    ]);
  });

  it('sub-agents in subagents/ and subagents/workflows/ answer ?agent=<id>', async () => {
    for (const [agent, first] of [[BG_AGENT, 'Run eslint and stylelint'], [WF_AGENT, 'Check the release notes']]) {
      const r = await (await fetch(`${world.base}/api/conversation/${UUID}?sidechains=1&agent=${agent}`)).json();
      assert.ok(r.turns.length > 0, agent);
      assert.ok(r.turns.every((t) => t.sidechain === true && t.agent_id === agent), agent);
      assert.match(r.turns[0].blocks[0].text, new RegExp(first), agent);
    }
    // A result in the agent's own file is found through the session.
    const out = await (await fetch(`${world.base}/api/conversation/${UUID}/tool_result/toolu_01Lint00000000000000001?agent=${BG_AGENT}`)).json();
    assert.match(out.text, /Unexpected empty block/);
  });

  it('a task notification is a compact system note with its output on demand, never a prompt', async () => {
    const notes = '#feed .turn-note[data-kind="notification"]';
    assert.equal(await count(notes), 1, 'queued and delivered: shown once');
    assert.equal(await page.textContent(`${notes} summary`), `Task ${BG_AGENT} · completed · Agent "Run the linters" completed`);
    assert.equal(await page.isVisible(`${notes} pre`), false, 'output closed at first');
    await page.click(`${notes} summary`);
    assert.match(await page.textContent(`${notes} pre`), /Stylelint: 2 warnings/);
    for (const t of await texts('#feed .turn')) assert.doesNotMatch(t, /<task-(notification|id)>|<status>/);
  });

  it('a delivered queued prompt shows once, where it arrived; a withdrawn one not at all', async () => {
    const prompts = await texts('#feed .turn.role-user .blk-text');
    assert.deepEqual(prompts.filter((t) => t.includes('also check the PDF path')), ['also check the PDF path']);
    assert.equal(await count('#feed .turn.queued'), 0);
    assert.ok(!(await page.textContent('#feed')).includes('never mind the images'));
    // Delivered after the reply it was typed during.
    const order = await texts('#feed .turn .blk-text');
    const at = (s) => order.findIndex((t) => t.includes(s));
    assert.ok(at('Working through the form handlers') < at('also check the PDF path'));
  });

  it('/model run as a local command shows as a command, its output without colours', async () => {
    assert.ok((await texts('#feed .turn-command .cmd-line')).includes('/model'));
    assert.ok((await texts('#feed .turn-command .cmd-out')).includes('Set model to opus (claude-opus-4-5)'));
  });

  it('runs of API errors are one notice each', async () => {
    assert.deepEqual(await texts('#feed .turn-note[data-kind="api_error"] span'), [
      'API error ×9: FailedToOpenSocket',
      'API error ×2: 429 Concurrency limit exceeded',
    ]);
  });

  it('tool calls lead with their file, command or items; the whole input opens on demand', async () => {
    const tool = (name) => page.locator('#feed .blk-tool', { has: page.locator(`.tool-name:text-is("${name}")`) }).first();
    assert.match(await tool('Bash').locator('.tool-summary').textContent(), /^cd \/home\/vorda\/project\/web && npx eslint/);
    assert.equal(await tool('TodoWrite').locator('.tool-summary').textContent(),
      '✓ Read the upload form · → Check the PDF path · ○ Write the summary');
    // A Write is its whole input, drawn as a new file.
    const write = tool('Write');
    await write.locator('.diff').waitFor();
    assert.equal(await write.locator('.diff-path').textContent(), '/home/vorda/project/web/src/upload/check.js');
    assert.equal(await write.locator('.diff-note').textContent(), 'new file · 33 lines');
    await write.getByRole('button', { name: 'Show all 33 lines' }).click();
    const lines = await write.locator('.dl.add .dt').allTextContents();
    assert.match(lines[0], /^\/\/ check 1:/);
    assert.equal(lines[lines.length - 2], "  return form.method === 'post';");
    const bash = tool('Bash');
    await bash.locator('.input-slot button').click();
    await bash.locator('pre.tool-input').waitFor();
    assert.match(await bash.locator('pre.tool-input').textContent(), /check-bundle-size\.mjs --budget 180kb dist\/upload\.js\ndescription: Lint/);
  });

  it('background and Workflow calls link to their agents; the sub-agent list opens each', async () => {
    assert.equal(await count(`#feed .blk-tool .agent-slot[data-agent="${BG_AGENT}"]`), 1);
    assert.equal(await count(`#feed .blk-tool .agent-slot[data-agent="${WF_AGENT}"]`), 1);
    assert.equal(await page.isVisible('#feed .subagents'), true);
    await page.click('#feed .subagents summary');
    assert.deepEqual(await texts('#feed .subagents .subagent-type'), ['general-purpose', 'workflow-step']);
    assert.deepEqual(await texts('#feed .subagents .subagent-status'), ['done', 'running']);
    assert.deepEqual(await texts('#feed .subagents .subagent-turns'), ['4 turns', '2 turns']);
    const slot = `#feed .subagents .subagent[data-agent-id="${WF_AGENT}"] .agent-slot`;
    await page.click(`${slot} .agent-btn`);
    await page.waitForSelector(`${slot} .agent-turns .turn`);
    assert.match(await page.textContent(`${slot} .agent-turns`), /Check the release notes/);
    await screenshot(page, 'records-21-chat');
    assert.deepEqual(page.errors, []);
  });

  it('a sub-agent that finishes later shows as done on the next poll', async () => {
    const file = path.join(projectsDir(world.ctx), UUID, 'subagents/workflows/wf-1a2b', `agent-${WF_AGENT}.jsonl`);
    fs.appendFileSync(file, JSON.stringify({
      isSidechain: true, agentId: WF_AGENT, type: 'assistant', timestamp: '2026-05-11T14:09:00.000Z',
      message: { id: 'msg_wf_end', role: 'assistant', content: [{ type: 'text', text: 'Release notes are complete.' }] },
    }) + '\n');
    await waitFor(async () => (await texts('#feed .subagents .subagent-status'))[1] === 'done', { timeout: 15000 });
    assert.deepEqual(await texts('#feed .subagents .subagent-turns'), ['4 turns', '3 turns']);
  });
});
