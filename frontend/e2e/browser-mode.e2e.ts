import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { boundObjects } from '../src/core/bridge/bindings';
import { binary, openBrowser, startServer } from './harness';
import type { Server } from './harness';

const cleanups: (() => unknown)[] = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

async function setUp(bin: string) {
  const server: Server = await startServer(bin);
  cleanups.push(() => server.stop());
  const browser = await openBrowser();
  cleanups.push(() => browser.close());
  const page = await browser.context.newPage();
  return { server, browser, page };
}

describe('browser mode', () => {
  it('loads the page, which calls GetVersion over the bridge and listens for events', async () => {
    const { server, page } = await setUp(binary('VELMARINE_BIN'));
    await page.goto(server.url);
    await expect.poll(() => page.getByTestId('version').textContent()).toBe('version dev');
    await expect.poll(() => page.getByTestId('bridge-state').getAttribute('data-state')).toBe('connected');
    expect(await page.title()).toBe('velmarine');
    // The token has set the cookie and left the address bar.
    expect(page.url()).toBe(`${server.origin}/`);
    const screenshots = process.env.VELMARINE_SCREENSHOT_DIR;
    if (screenshots) {
      mkdirSync(screenshots, { recursive: true });
      await page.screenshot({ path: `${screenshots}/browser-mode.png` });
    }
  });

  it('delivers an emitted event to the page', async () => {
    const { server, page } = await setUp(binary('VELMARINE_PROBE_BIN'));
    await page.goto(server.url);
    await expect.poll(() => page.getByTestId('bridge-state').getAttribute('data-state')).toBe('connected');
    const payload = await page.evaluate(async () => {
      const bridge = window.velmarineBridge!;
      const received = new Promise((resolve) => {
        const off = bridge.on('pty:output', (p) => {
          off();
          resolve(p);
        });
      });
      await bridge.call('testing.Probe.Emit', 'pty:output', { tabId: 'tab-1', data: 'héllo\r\n' });
      return received;
    });
    expect(payload).toEqual({ tabId: 'tab-1', data: 'héllo\r\n' });
  });

  it('applies many input calls for one tab made without waiting in order', async () => {
    const { server, page } = await setUp(binary('VELMARINE_PROBE_BIN'));
    await page.goto(server.url);
    const written = await page.evaluate(async () => {
      const bridge = window.velmarineBridge!;
      const calls = [];
      for (let i = 0; i < 300; i++) calls.push(bridge.callInOrder('tab', 'testing.Probe.Write', 'tab', `${i},`));
      await Promise.all(calls);
      return bridge.call<string>('testing.Probe.Written', 'tab');
    });
    expect(written).toBe(Array.from({ length: 300 }, (_, i) => `${i},`).join(''));
  });

  it('refuses a second page while the first is connected, and a reload replaces the page', async () => {
    const { server, browser, page } = await setUp(binary('VELMARINE_BIN'));
    await page.goto(server.url);
    await expect.poll(() => page.getByTestId('bridge-state').getAttribute('data-state')).toBe('connected');
    // The refused page's event request is answered with 409, which Chromium logs.
    browser.allowErrors(/status of 409 \(Conflict\).*\/bridge\/events/);
    const second = await browser.context.newPage();
    await second.goto(`${server.origin}/`);
    await expect.poll(() => second.getByTestId('bridge-state').getAttribute('data-state')).toBe('refused');
    await second.close();
    await page.reload();
    await expect.poll(() => page.getByTestId('bridge-state').getAttribute('data-state')).toBe('connected');
  });

  it('knows every operation the backend binds under the objects the page uses', () => {
    const backend = new Set(
      execFileSync(binary('VELMARINE_PROBE_BIN'), ['--list-bindings'], { encoding: 'utf8' }).trim().split('\n'),
    );
    const backendObjects = new Set([...backend].map((name) => name.slice(0, name.lastIndexOf('.'))));
    let checked = 0;
    for (const object of Object.values(boundObjects)) {
      if (!backendObjects.has(object.name)) continue; // its service is not built yet
      for (const method of object.methods) {
        expect(backend, `${object.name}.${method}`).toContain(`${object.name}.${method}`);
        checked++;
      }
    }
    expect(checked).toBeGreaterThan(0);
  });
});
