// Fixtures shared by the workspace, popout and command tests: session
// records, transcripts, and the vorda-cli / vorda-desktop stand-ins' files.
import fs from 'node:fs';
import path from 'node:path';
import { SOURCE_DIR, projectsDir, readJsonLines } from './harness.mjs';

export const VSCODE_PANEL = 'vorda/a1b2c3d4-eeee-4000-a000-00000000000e';
export const NO_PANE = 'no non-VSCode pane available — open a webview pane in Halvane first';

// The icon data URL computed independently of the program.
export function iconDataUrl() {
  const svg = fs.readFileSync(path.join(SOURCE_DIR, 'assets', 'icon.svg'));
  return `data:image/svg+xml;base64,${svg.toString('base64')}`;
}

export function session(overrides = {}) {
  const now = new Date();
  const hourAgo = new Date(now.getTime() - 3600 * 1000).toISOString();
  return {
    tmux_name: 'proj-demo-0427-ab12',
    label: 'Demo',
    label_slug: 'demo',
    created_at: hourAgo,
    last_activity: hourAgo,
    keepalive: false,
    rc_url: null,
    last_pane_size: 0,
    mode: 'rc',
    transcript_uuid: null,
    pre_spawn_jsonls: null,
    ...overrides,
  };
}

export function writeSessions(ctx, sessions, threadsCse = {}) {
  ctx.writeState({ sessions, qx_squad_disabled_at: null, threads_cse: threadsCse });
}

// A remote-control transcript, as the assistant writes for a phone thread.
export function writeRcTranscript(ctx, uuid) {
  const dir = projectsDir(ctx);
  fs.mkdirSync(dir, { recursive: true });
  const record = {
    type: 'user', entrypoint: 'sdk-cli', sessionId: uuid,
    message: { role: 'user', content: 'hello from the phone' },
  };
  fs.writeFileSync(path.join(dir, `${uuid}.jsonl`), `${JSON.stringify(record)}\n`);
}

export const pane = (id, tabs) => ({ type: 'leaf', id, tabs });
export const split = (first, second) => ({ type: 'split', first, second });

export function setLayout(ctx, root) {
  fs.writeFileSync(path.join(ctx.home, 'vorda-cli-layout.json'), JSON.stringify({ root }));
}

export function clearLayout(ctx) {
  fs.rmSync(path.join(ctx.home, 'vorda-cli-layout.json'), { force: true });
}

export function setBehaviour(ctx, tool, behaviour) {
  const file = path.join(ctx.home, `${tool}-behaviour.json`);
  if (behaviour === undefined) fs.rmSync(file, { force: true });
  else fs.writeFileSync(file, JSON.stringify(behaviour));
}

// Argument vectors recorded by a stand-in since the last clearCalls.
export function calls(ctx, tool) {
  return readJsonLines(path.join(ctx.home, `${tool}-standin.log`));
}

export function clearCalls(ctx, tool) {
  fs.rmSync(path.join(ctx.home, `${tool}-standin.log`), { force: true });
}
