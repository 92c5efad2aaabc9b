// Starts the real executable in browser mode with a private HOME and opens its page in
// Debian's Chromium, headless, with a fresh profile.
import { spawn } from 'node:child_process';
import type { ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import type { BrowserContext, Page } from 'playwright-core';
import type { Bridge } from '../src/core/bridge/bridge';

declare global {
  interface Window {
    // Set by the page's bridge module; the tests drive the page through it.
    velmarineBridge?: Bridge;
  }
}

export interface Server {
  url: string;
  origin: string;
  token: string;
  home: string;
  process: ChildProcess;
  stop(): Promise<number | null>;
}

export function binary(name: 'VELMARINE_BIN' | 'VELMARINE_PROBE_BIN'): string {
  const path = process.env[name];
  if (!path) throw new Error(`${name} must name the executable (ctest sets it)`);
  return path;
}

export interface ServerOptions {
  // An existing HOME to reuse (a restart); the caller removes it.
  home?: string;
  env?: Record<string, string>;
}

export async function startServer(bin: string, options: ServerOptions = {}): Promise<Server> {
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'velmarine-e2e-'));
  const ownHome = options.home === undefined;
  // The server starts in its HOME, so what it writes to its working directory (the keychain's
  // debug log) stays out of the source tree.
  const child = spawn(bin, ['--serve'], {
    cwd: home,
    env: { ...process.env, HOME: home, ...options.env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout });
  const line = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no address printed')), 30_000);
    lines.once('line', (text) => {
      clearTimeout(timer);
      resolve(text);
    });
    child.once('exit', (code) => reject(new Error(`exited with ${code}`)));
  });
  const match = /^Velmarine is serving on (http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]{64})$/.exec(line);
  if (!match) throw new Error(`unexpected first line: ${line}`);
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
  return {
    url: `${match[1]}/?token=${match[2]}`,
    origin: match[1]!,
    token: match[2]!,
    home,
    process: child,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      const code = await exited;
      if (ownHome) rmSync(home, { recursive: true, force: true });
      return code;
    },
  };
}

export interface Browser {
  context: BrowserContext;
  // Console errors matching one of these are expected by the test and not counted.
  allowErrors(pattern: RegExp): void;
  // Closes the browser; fails when any page logged a console error or threw.
  close(): Promise<void>;
}

// Every page of the browser is watched: a console error, an uncaught exception or a
// Content-Security-Policy violation in the page fails the test when the browser is closed.
export async function openBrowser(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'velmarine-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1400, height: 900 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  // A script, style or request the page's Content-Security-Policy refuses is an error
  // of the page, whatever the browser itself logs about it.
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`Content-Security-Policy refused ${event.blockedURI || 'inline'} (${event.effectiveDirective})`);
    });
  });
  const errors: string[] = [];
  const allowed: RegExp[] = [];
  const watch = (page: Page): void => {
    page.on('console', (message) => {
      if (message.type() !== 'error') return;
      const text = `console error: ${message.text()} (${message.location().url})`;
      if (!allowed.some((pattern) => pattern.test(text))) errors.push(text);
    });
    page.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
  };
  context.pages().forEach(watch);
  context.on('page', watch);
  return {
    context,
    allowErrors(pattern) {
      allowed.push(pattern);
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
      if (errors.length) throw new Error(`the page reported errors:\n${errors.join('\n')}`);
    },
  };
}
