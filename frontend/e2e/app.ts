// Drives the real UI of the real executable: start it, pass the start-up gate, open
// terminals from the tab list's "+ Connect", type into them and watch their output.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { binary, openBrowser, startServer } from './harness';
import type { Browser, Server, ServerOptions } from './harness';

declare global {
  interface Window {
    // Output of each tab as the backend sent it, gathered by watchOutput.
    e2eOutput?: Record<string, string>;
  }
}

// Steps that undo what a test set up, last first; a step that returns a promise is awaited.
export const cleanups: (() => unknown)[] = [];

export async function runCleanups(): Promise<void> {
  const failures: unknown[] = [];
  while (cleanups.length) {
    try {
      await cleanups.pop()!();
    } catch (error) {
      failures.push(error);
    }
  }
  if (failures.length) throw failures[0];
}

let bindings: Set<string> | null = null;

// Whether the executable binds an operation (some services land later than the UI).
export function hasBinding(name: string): boolean {
  bindings ??= new Set(
    execFileSync(binary('VELMARINE_PROBE_BIN'), ['--list-bindings'], { encoding: 'utf8' }).trim().split('\n'),
  );
  return bindings.has(name);
}

export function tempDir(prefix: string): string {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The environment every UI test gives the executable: a plain shell, a tmux socket
// directory of the test's own, and no session bus, so no Secret Service is reachable.
export function quietEnv(extra: Record<string, string> = {}): Record<string, string> {
  return {
    SHELL: '/bin/sh',
    TMUX_TMPDIR: tempDir('velmarine-e2e-tmux-'),
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velmarine-e2e-bus',
    ...extra,
  };
}

const owned = new Map<Server, (() => Promise<unknown>)[]>();

// Closes the browser and stops the executable of one app (a restart keeps its HOME).
export async function closeApp(app: App): Promise<void> {
  const steps = owned.get(app.server) ?? [];
  owned.delete(app.server);
  for (const step of steps) {
    cleanups.splice(cleanups.indexOf(step), 1);
    await step();
  }
}

export interface App {
  server: Server;
  browser: Browser;
  page: Page;
}

export interface AppOptions extends ServerOptions {
  viewport?: { width: number; height: number };
  // The executable with testing.Probe bound, for tests that make the backend emit events.
  probe?: boolean;
}

export async function startApp(options: AppOptions = {}) {
  const bin = binary(options.probe ? 'VELMARINE_PROBE_BIN' : 'VELMARINE_BIN');
  const server = await startServer(bin, { ...options, env: options.env ?? quietEnv() });
  const stopServer = () => server.stop();
  cleanups.push(stopServer);
  const browser = await openBrowser();
  const closeBrowser = () => browser.close();
  cleanups.push(closeBrowser);
  owned.set(server, [closeBrowser, stopServer]);
  const page = await browser.context.newPage();
  if (options.viewport) await page.setViewportSize(options.viewport);
  await page.goto(server.url);
  await expect
    .poll(() => page.getByTestId('bridge-state').getAttribute('data-state'), { timeout: 30_000 })
    .toBe('connected');
  await watchOutput(page);
  return { server, browser, page } satisfies App;
}

// The start-up gate has settled: ready, or showing the master password dialog.
export async function gateState(page: Page): Promise<string> {
  await expect
    .poll(async () => ((await page.getByTestId('master-password-dialog').count()) ? 'password' : gateAttr(page)), {
      timeout: 20_000,
    })
    .not.toBe('checking');
  return (await page.getByTestId('master-password-dialog').count()) ? 'password' : 'ready';
}

async function gateAttr(page: Page): Promise<string> {
  return (await page.getByTestId('startup-gate').getAttribute('data-state')) ?? 'checking';
}

export const e2ePassword = 'correct horse battery staple';

// Without a Secret Service the credential store wants a master password: give it one.
export async function passGate(page: Page): Promise<void> {
  if ((await gateState(page)) === 'ready') return;
  const dialog = page.getByTestId('master-password-dialog');
  await dialog.getByLabel('Master password', { exact: true }).fill(e2ePassword);
  const confirm = dialog.getByLabel('Confirm master password');
  if (await confirm.count()) await confirm.fill(e2ePassword);
  await dialog.getByRole('button', { name: /^(Create Master Password|Unlock)$/ }).click();
  await expect.poll(() => dialog.count()).toBe(0);
}

export async function watchOutput(page: Page): Promise<void> {
  await page.evaluate(() => {
    window.e2eOutput = {};
    window.velmarineBridge!.on('pty:output', (event) => {
      const out = window.e2eOutput!;
      out[event.tabId] = (out[event.tabId] ?? '') + event.data;
    });
  });
}

export function output(page: Page, tabId: string): Promise<string> {
  return page.evaluate((id) => window.e2eOutput?.[id] ?? '', tabId);
}

export async function waitForOutput(page: Page, tabId: string, pattern: RegExp, timeout = 20_000): Promise<string> {
  let match: RegExpExecArray | null = null;
  await expect
    .poll(
      async () => {
        match = pattern.exec(await output(page, tabId));
        return match !== null;
      },
      { timeout },
    )
    .toBe(true);
  return match![0];
}

export function tabRows(page: Page) {
  return page.getByTestId('tab-row');
}

export async function activeTabId(page: Page): Promise<string> {
  const id = await page.locator('[data-testid="tab-row"][data-active="true"]').getAttribute('data-tab-id');
  expect(id).toBeTruthy();
  return id!;
}

// "+ Connect", then "Local": a new local shell becomes the active tab.
export async function openLocalTerminal(page: Page): Promise<string> {
  const before = await tabRows(page).count();
  await page.getByRole('button', { name: '+ Connect' }).click();
  await page
    .getByRole('dialog')
    .getByRole('button', { name: /^Local/ })
    .click();
  await expect.poll(() => tabRows(page).count()).toBe(before + 1);
  await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
  const id = await activeTabId(page);
  await waitForOutput(page, id, /[$#] $/).catch(async (error: unknown) => {
    throw new Error(`no prompt in ${JSON.stringify(await output(page, id))}`, { cause: error });
  });
  // Its widget comes a moment after the tab; a user types once the cursor shows there.
  await expect.poll(() => terminalFocused(page, id)).toBe(true);
  return id;
}

// Whether the keyboard is in the tab's terminal.
export function terminalFocused(page: Page, tabId: string): Promise<boolean> {
  return page.evaluate(
    (id) => !!document.activeElement?.closest(`[data-testid="terminal"][data-tab-id="${id}"]`),
    tabId,
  );
}

// Types a line into the focused terminal as key presses, then Enter.
export async function typeLine(page: Page, text: string): Promise<void> {
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

// Switches the page's theme class the way the theme setting does; terminals follow it.
export async function showTheme(page: Page, theme: 'dark' | 'light'): Promise<void> {
  await page.evaluate((t) => {
    document.documentElement.classList.remove(t === 'dark' ? 'light' : 'dark');
    document.documentElement.classList.add(t);
  }, theme);
}

export async function screenshot(page: Page, name: string): Promise<void> {
  const dir = process.env.VELMARINE_SCREENSHOT_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

// "Add Command", the text and an optional name, then "Save".
export async function addCommand(page: Page, command: string, name = ''): Promise<void> {
  await page.getByRole('button', { name: 'Add Command' }).click();
  const dialog = page.getByRole('dialog');
  if (name) await dialog.getByLabel('Name (optional)').fill(name);
  await dialog.getByLabel('Command').fill(command);
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
}
