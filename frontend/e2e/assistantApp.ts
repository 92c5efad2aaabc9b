// Helpers of the assistant's end-to-end tests: the real executable in browser mode with a
// private HOME (and a config.yaml of the test's), a real sshd, the page's
// console watched for errors, and screenshots into the build tree.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import { binary, openBrowser, startServer } from './harness';
import type { Server } from './harness';
import { activeTabId, openLocalTerminal, output, passGate, terminalFocused, waitForOutput, watchOutput } from './app';

export { activeTabId, openLocalTerminal, output, passGate, terminalFocused, waitForOutput };

export const cleanups: (() => unknown)[] = [];

export async function runCleanups(): Promise<void> {
  while (cleanups.length) await cleanups.pop()!();
}

export interface App {
  server: Server;
  page: Page;
  // Errors the page logged or threw; a test ends by expecting none.
  consoleErrors: string[];
}

// Starts the executable with `env` added to this process's environment (a plain shell,
// a tmux directory of its own, no session bus unless given) and opens its page.
// `config` is written as config.yaml before the page loads (every service reads the file
// afresh; the LLM provider itself is resolved at start, from `env`).
export async function startApp(
  options: { env?: Record<string, string>; config?: string; theme?: 'dark' | 'light' } = {},
): Promise<App> {
  const tmux = mkdtempSync(join(tmpdir(), 'velmarine-e2e-tmux-'));
  cleanups.push(() => rmSync(tmux, { recursive: true, force: true }));
  const env: Record<string, string> = {
    SHELL: '/bin/sh',
    TMUX_TMPDIR: tmux,
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velmarine-e2e-bus',
    ...options.env,
  };
  const saved = Object.fromEntries(Object.keys(env).map((k) => [k, process.env[k]]));
  Object.assign(process.env, env);
  let server: Server;
  try {
    server = await startServer(binary('VELMARINE_BIN'));
  } finally {
    for (const [k, v] of Object.entries(saved)) {
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
    }
  }
  cleanups.push(() => server.stop());
  if (options.config !== undefined) writeConfig(server, options.config);
  const browser = await openBrowser();
  cleanups.push(() => browser.close());
  const page = await browser.context.newPage();
  const consoleErrors: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(`${m.text()} ${m.location().url}`.trim());
  });
  page.on('pageerror', (e) => consoleErrors.push(e.message));
  if (options.theme) await page.addInitScript((t) => localStorage.setItem('velmarine-theme', t), options.theme);
  await page.goto(server.url);
  await expect.poll(() => page.getByTestId('status-bar').count(), { timeout: 30_000 }).toBe(1);
  await passGate(page);
  await watchOutput(page);
  return { server, page, consoleErrors };
}

// config.yaml of a development build's data directory; every service reads it afresh.
export function writeConfig(server: Server, yaml: string): void {
  mkdirSync(join(server.home, '.velmarine'), { recursive: true });
  writeFileSync(join(server.home, '.velmarine', 'config.yaml'), yaml);
}

export async function screenshot(page: Page, name: string): Promise<void> {
  const dir = process.env.VELMARINE_SCREENSHOT_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

export interface Sshd {
  port: number;
  user: string;
  key: string;
  fingerprint: string;
  // Gives the server new host keys; the next connection presents a changed key.
  swapKeys(): Promise<string>;
}

// A real OpenSSH server on 127.0.0.1 with throwaway keys (the C++ test fixture, run as a
// helper process), and a client key that may log in.
export async function startSshd(): Promise<Sshd> {
  const child = spawn(process.env.VELMARINE_SSHD_BIN ?? '', [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const next = (): Promise<string> =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('sshd fixture is silent')), 30_000);
      lines.once('line', (text) => {
        clearTimeout(timer);
        resolve(text);
      });
    });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  cleanups.push(async () => {
    child.stdin.end();
    await exited;
  });
  const info = JSON.parse(await next()) as Omit<Sshd, 'swapKeys'>;
  return {
    ...info,
    async swapKeys() {
      child.stdin.write('swap\n');
      return (JSON.parse(await next()) as { fingerprint: string }).fingerprint;
    },
  };
}

// Whether the executable binds an operation (some services land after the UI).
export async function bound(page: Page, name: string): Promise<boolean> {
  return page.evaluate(async (method) => {
    try {
      await window.velmarineBridge!.call(method);
      return true;
    } catch (e) {
      return !(e as Error).message.startsWith('unknown method:');
    }
  }, name);
}
