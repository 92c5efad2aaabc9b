// API keys longer than a terminal row, end to end: the real executable in browser mode, a
// real shell on a real pseudo-terminal and a real tmux pane, both narrower than the keys,
// and a model server on loopback that records every request. The terminal wraps each key
// over several rows; the texts built from the terminal hold whole lines, so the redaction
// sees each key in one piece and the model server receives no piece of any.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { activeTabId, cleanups, openLocalTerminal, runCleanups, startApp, waitForOutput } from './assistantApp';
import { fakeModel, startFakeModelServer } from './fakeModelServer';

vi.setConfig({ testTimeout: 240_000 });

afterEach(runCleanups);

declare global {
  interface Window {
    // The latest screen the capture manager sent for each pane, gathered by watchScreens.
    e2eScreens?: Record<string, string>;
  }
}

interface LongKey {
  kind: string; // the credential filter's pattern name
  variable: string; // the environment variable the shell prints it from
  secret: string;
}

// Fake keys of today's shapes, from a fixed seed so that a failure can be reproduced: an
// OpenAI project key (164 characters), an Anthropic key (108) and a GitHub fine-grained
// token (93), each recognised by the credential filter when it is on one line.
function longKeys(): LongKey[] {
  let state = 0x2545f491;
  const chars = (alphabet: string, count: number): string => {
    let out = '';
    for (let i = 0; i < count; i++) {
      // xorshift32
      state ^= state << 13;
      state ^= state >>> 17;
      state ^= state << 5;
      out += alphabet[(state >>> 0) % alphabet.length];
    }
    return out;
  };
  const token = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_';
  const key = `${token}-`;
  return [
    { kind: 'openai-api-key', variable: 'E2E_OPENAI_KEY', secret: `sk-proj-${chars(key, 156)}` },
    { kind: 'anthropic-api-key', variable: 'E2E_ANTHROPIC_KEY', secret: `sk-ant-api03-${chars(key, 95)}` },
    { kind: 'github-token', variable: 'E2E_GITHUB_TOKEN', secret: `github_pat_${chars(token, 82)}` },
  ];
}

// The shell line that prints every key on a line of its own, then a marker.
function printKeys(keys: LongKey[]): string {
  return `${keys.map((k) => `echo "$${k.variable}"; `).join('')}echo keys-$((1+2))-done`;
}

// The first 20-character piece of secret that text holds, or ''.
function leakedPiece(text: string, secret: string, piece = 20): string {
  for (let at = 0; at + piece <= secret.length; at++) {
    const part = secret.slice(at, at + piece);
    if (text.includes(part)) return part;
  }
  return '';
}

// text holds each key's redaction marker and no piece of any key.
function expectRedactedWhole(text: string, keys: LongKey[], where: string): void {
  for (const key of keys) {
    expect(leakedPiece(text, key.secret), `a piece of the ${key.kind} in ${where}`).toBe('');
    expect(text, `the ${key.kind} marker in ${where}`).toContain(`[REDACTED:${key.kind}]`);
  }
}

async function modelServer() {
  const fake = await startFakeModelServer(['Those are API keys; keep them out of the terminal.']);
  cleanups.push(() => fake.close());
  return fake;
}

function llmEnv(baseUrl: string): Record<string, string> {
  return { VELMARINE_PROVIDER: 'lmstudio', VELMARINE_MODEL: fakeModel, LMSTUDIO_HOST: baseUrl };
}

async function ask(page: Page, text: string): Promise<void> {
  const input = page.getByTestId('chat-input');
  await input.fill(text);
  await input.press('Enter');
}

let asked = 0;

// The columns of the tab's terminal, as its shell sees them now.
async function columns(page: Page, tab: string): Promise<number> {
  const mark = `cols${++asked}`;
  await page.keyboard.type(`echo ${mark}-$(stty size | cut -d' ' -f2)-end\n`);
  const found = await waitForOutput(page, tab, new RegExp(`${mark}-(\\d+)-end`));
  return Number(/-(\d+)-end/.exec(found)![1]);
}

// Opens copy mode on the active terminal and returns its complete text once it holds
// `marker`: the copy is a snapshot taken when the dialog opens, so it is taken again
// (Refresh) until the widget has drawn what the test waits for.
async function copyModeText(page: Page, marker: string): Promise<string> {
  await page.keyboard.press('Control+Shift+C');
  const dialog = page.getByRole('dialog');
  const complete = dialog.getByLabel('Complete terminal text');
  await expect
    .poll(async () => {
      const text = await complete.inputValue();
      if (!text.includes(marker)) await dialog.getByRole('button', { name: 'Refresh' }).click();
      return text;
    })
    .toContain(marker);
  return complete.inputValue();
}

async function watchScreens(page: Page): Promise<void> {
  await page.evaluate(() => {
    window.e2eScreens = {};
    window.velmarineBridge!.on('terminal:update', (event) => {
      window.e2eScreens![event.paneId] = event.content;
    });
  });
}

function screen(page: Page, paneId: string): Promise<string> {
  return page.evaluate((id) => window.e2eScreens?.[id] ?? '', paneId);
}

// A layout whose terminal is 80 columns wide (the test takes at most 80, whatever the
// fonts), narrower than every key.
const narrowViewport = { width: 978, height: 760 };

describe('keys wider than the terminal', () => {
  it('in a local shell: copy mode shows each on one line; the preview and the chat redact each whole', async () => {
    const keys = longKeys();
    const fake = await modelServer();
    const env = { ...llmEnv(fake.baseUrl), ...Object.fromEntries(keys.map((k) => [k.variable, k.secret])) };
    const { page, consoleErrors } = await startApp({ env });
    await page.setViewportSize(narrowViewport);
    const tab = await openLocalTerminal(page);
    await expect.poll(() => columns(page, tab)).toBeLessThanOrEqual(80);
    expect(await columns(page, tab)).toBeGreaterThanOrEqual(40);

    await page.keyboard.type(`${printKeys(keys)}\n`);
    await waitForOutput(page, tab, /\r\nkeys-3-done\r\n/);

    // The complete copy is the terminal's own text: every key whole, on a line of its own.
    const lines = (await copyModeText(page, 'keys-3-done')).split('\n');
    const dialog = page.getByRole('dialog');
    for (const key of keys) expect(lines, `the ${key.kind} on one line`).toContain(key.secret);
    await dialog.getByRole('tab', { name: 'filtered' }).click();
    const filtered = dialog.getByLabel('Filtered terminal text');
    await expect.poll(() => filtered.inputValue(), { timeout: 30_000 }).toContain('keys-3-done');
    expectRedactedWhole(await filtered.inputValue(), keys, 'the filter preview');
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);

    await ask(page, 'What are these long lines?');
    await expect.poll(() => fake.requests.length, { timeout: 30_000 }).toBe(1);
    const body = JSON.stringify(fake.requests[0]);
    expect(body).toContain('keys-3-done');
    expect(body).toContain('What are these long lines?');
    expectRedactedWhole(body, keys, 'the request to the model');
    expect(consoleErrors).toEqual([]);
  });

  it('in a 40-column tmux pane: the captured screen and the chat redact each whole', async () => {
    const keys = longKeys();
    const fake = await modelServer();
    const tmuxDir = mkdtempSync(join(tmpdir(), 'velmarine-e2e-tmux-'));
    const tmux = (...args: string[]) =>
      execFileSync('tmux', args, { env: { ...process.env, TMUX_TMPDIR: tmuxDir, TMUX: '' } });
    cleanups.push(() => rmSync(tmuxDir, { recursive: true, force: true }));
    // The keys are in the pane shell's environment; the server runs before Velmarine starts,
    // as capture looks for tmux once, at start.
    const keyVars = keys.flatMap((k) => ['-e', `${k.variable}=${k.secret}`]);
    tmux('new-session', '-d', '-s', 'keys', '-x', '40', '-y', '30', ...keyVars, 'sh');
    cleanups.push(() => {
      try {
        tmux('kill-server');
      } catch {
        // already gone
      }
    });
    const { page, consoleErrors } = await startApp({ env: { ...llmEnv(fake.baseUrl), TMUX_TMPDIR: tmuxDir } });
    // The pane's lines come whole; the widget is narrower than the longest of them.
    await page.setViewportSize(narrowViewport);
    await watchScreens(page);
    const row = page.locator('[data-testid="tab-row"][data-tab-id^="tmux:"]');
    await expect.poll(() => row.count(), { timeout: 30_000 }).toBe(1);
    await row.click();
    const pane = await activeTabId(page);
    expect(pane.startsWith('tmux:')).toBe(true);
    // The user works in the pane from a tmux client of their own.
    tmux('send-keys', '-t', 'keys', printKeys(keys), 'Enter');
    await expect.poll(async () => (await screen(page, pane)).split('\n'), { timeout: 30_000 }).toContain('keys-3-done');

    // What capture sent the page: each key's line is its marker alone.
    const captured = await screen(page, pane);
    expectRedactedWhole(captured, keys, 'the captured screen');
    for (const key of keys) expect(captured.split('\n')).toContain(`[REDACTED:${key.kind}]`);

    // The user reads the pane in the widget (through copy mode here) before asking about it.
    // The typed line is wider than the widget: it wrapped there and reads back whole.
    expect(printKeys(keys).length).toBeGreaterThan(80);
    // Its widget comes a moment after the tab, and draws the pane's screen once it is there.
    const widget = page.locator(`[data-testid="terminal"][data-tab-id="${pane}"]`);
    await expect.poll(() => widget.locator('.xterm').count()).toBe(1);
    await widget.click();
    const shown = (await copyModeText(page, 'keys-3-done')).split('\n');
    const dialog = page.getByRole('dialog');
    expect(
      shown.some((line) => line.endsWith(printKeys(keys))),
      shown.join('\n'),
    ).toBe(true);
    expectRedactedWhole(shown.join('\n'), keys, 'the widget');
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);

    await ask(page, 'What did the pane print?');
    await expect.poll(() => fake.requests.length, { timeout: 30_000 }).toBe(1);
    const body = JSON.stringify(fake.requests[0]);
    const context = fake.requests[0]!.messages.at(-1)!.content.split('\n');
    expect(
      context.some((line) => line.endsWith(printKeys(keys))),
      context.join('\n'),
    ).toBe(true);
    expect(body).toContain('keys-3-done');
    expectRedactedWhole(body, keys, 'the request to the model');
    expect(consoleErrors).toEqual([]);
  });
});
