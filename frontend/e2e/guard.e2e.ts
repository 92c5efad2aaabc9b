// Only the app's own page can drive browser mode. In real Chromium, a page served by
// another web server on this machine (another loopback port: the same cookies, the same
// site) tries what such a page can do without the token: submit forms, send fetches
// and beacons, point an image at the event stream, frame the app. The app's page is
// open beside it, so the browser holds the session cookie throughout.
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import type { Page, Response } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { cleanups, openLocalTerminal, output, passGate, quietEnv, runCleanups, startApp } from './app';
import type { Server } from './harness';
import { fakeModel, startFakeModelServer } from './fakeModelServer';

afterEach(runCleanups);

interface ForeignSite {
  origin: string;
}

// A web server on another loopback port that serves html at "/".
async function startForeignSite(html: string): Promise<ForeignSite> {
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(
    () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  );
  return { origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}` };
}

// The statuses of the responses the page got from origin, by path, as they arrive.
function watchResponses(page: Page, origin: string): Map<string, (number | string)[]> {
  const seen = new Map<string, (number | string)[]>();
  const note = (url: string, what: number | string) => {
    const parsed = new URL(url);
    if (parsed.origin === origin) seen.set(parsed.pathname, [...(seen.get(parsed.pathname) ?? []), what]);
  };
  page.on('response', (response: Response) => note(response.url(), response.status()));
  page.on('requestfailed', (request) => note(request.url(), request.failure()?.errorText ?? 'failed'));
  return seen;
}

function call(method: string, ...args: unknown[]): string {
  return JSON.stringify({ id: 1, method, args });
}

// A client of the event stream and the bridge with the run's token, as a test plays
// the page without a browser.
class StreamReader {
  text = '';
  private readonly abort = new AbortController();

  constructor(
    private readonly server: Server,
    private readonly pageId: string,
  ) {}

  async open(): Promise<void> {
    const response = await fetch(`${this.server.origin}/bridge/events?page=${this.pageId}`, {
      headers: { 'X-Velmarine-Token': this.server.token },
      signal: this.abort.signal,
    });
    expect(response.status).toBe(200);
    const reader = response.body!.pipeThrough(new TextDecoderStream()).getReader();
    void (async () => {
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) return;
          this.text += value;
        }
      } catch {
        // closed by the test
      }
    })();
  }

  async call(method: string, ...args: unknown[]): Promise<void> {
    const response = await fetch(`${this.server.origin}/bridge/call`, {
      method: 'POST',
      headers: { 'X-Velmarine-Token': this.server.token, 'Content-Type': 'application/json' },
      body: call(method, ...args),
    });
    expect(await response.json()).not.toHaveProperty('error');
  }

  async waitFor(text: string): Promise<void> {
    await expect.poll(() => this.text.includes(text), { timeout: 20_000 }).toBe(true);
  }

  close(): void {
    this.abort.abort();
  }
}

describe('browser mode against other local pages', () => {
  it('a page of another local port cannot open a terminal with forms, fetches or beacons', async () => {
    const app = await startApp();
    const marker = join(app.server.home, 'pwned');
    const target = `${app.server.origin}/bridge/call`;
    const open = call('services.PTYService.OpenNewTerminal', 'evil');
    const write = call('services.PTYService.WriteInput', 'evil', `touch ${marker}\r`);
    // A text/plain form whose one field name and value add up to the JSON of a call.
    const textForm = (id: string, json: string) => {
      const cut = json.lastIndexOf('}');
      const name = `${json.slice(0, cut)},"pad":"`;
      return `<form id="${id}" method="POST" enctype="text/plain" target="${id}-sink" action="${target}">
        <input type="hidden" name='${name}' value='"}'></form><iframe name="${id}-sink"></iframe>`;
    };
    const site = await startForeignSite(`<!doctype html><title>elsewhere</title>
      ${textForm('open-text', open)}${textForm('write-text', write)}
      <form id="open-form" method="POST" target="open-form-sink" action="${target}">
        <input type="hidden" name="call" value='${open}'></form><iframe name="open-form-sink"></iframe>`);
    // What Chromium logs about the refusals: the 403s, the fetch whose preflight was
    // refused, and the forms' answers, which may not show in the page's frames either.
    app.browser.allowErrors(/status of 403/);
    app.browser.allowErrors(/blocked by CORS policy/);
    app.browser.allowErrors(/net::ERR_FAILED \(http:\/\/127\.0\.0\.1:\d+\/bridge\/call\)/);
    app.browser.allowErrors(/frame-ancestors 'none'/);
    const foreign = await app.browser.context.newPage();
    const statuses = watchResponses(foreign, app.server.origin);
    await foreign.goto(site.origin);

    for (const form of ['open-text', 'write-text', 'open-form']) {
      await foreign.evaluate((id) => (document.getElementById(id) as HTMLFormElement).submit(), form);
    }
    const outcomes = await foreign.evaluate(
      async ({ target, open, write }) => {
        const attempt = async (init: RequestInit) => {
          try {
            const response = await fetch(target, { credentials: 'include', method: 'POST', ...init });
            return response.type === 'opaque' ? 'opaque' : String(response.status);
          } catch {
            return 'refused';
          }
        };
        return {
          simpleOpen: await attempt({ mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: open }),
          simpleWrite: await attempt({ mode: 'no-cors', body: write }),
          jsonOpen: await attempt({ headers: { 'Content-Type': 'application/json' }, body: open }),
          beaconQueued: navigator.sendBeacon(target, new Blob([open], { type: 'text/plain' })),
        };
      },
      { target, open, write },
    );
    // The simple requests are sent and answered opaquely; the JSON one needs a
    // preflight, which gets no permission.
    expect(outcomes).toEqual({
      simpleOpen: 'opaque',
      simpleWrite: 'opaque',
      jsonOpen: 'refused',
      beaconQueued: true,
    });
    // The server refused each of the six calls that got past the browser: the three
    // forms, the two simple fetches and the beacon all carried the other page's Origin.
    const answered = () => (statuses.get('/bridge/call') ?? []).filter((s) => typeof s === 'number');
    await expect.poll(() => answered().length).toBe(6);
    expect(new Set(answered())).toEqual(new Set([403]));

    // The same calls from the app's page open the terminal and run the command.
    const legit = join(app.server.home, 'legit');
    await app.page.evaluate(async (file) => {
      const bridge = window.velmarineBridge!;
      await bridge.call('services.PTYService.OpenNewTerminal', 'tab-ok');
      await bridge.call('services.PTYService.WriteInput', 'tab-ok', `touch ${file}\r`);
    }, legit);
    await expect.poll(() => existsSync(legit), { timeout: 20_000 }).toBe(true);
    expect(existsSync(marker)).toBe(false);
    expect(await output(app.page, 'evil')).toBe('');
    expect(await app.page.getByTestId('bridge-state').getAttribute('data-state')).toBe('connected');
    await foreign.close();
  });

  it('an image of another local page cannot take the event stream over while the page is away', async () => {
    const app = await startApp();
    // The browser keeps the session cookie; the page itself goes. A client of the
    // test's own plays the page from here on, so that its return is the same page.
    await app.page.close();
    const page = new StreamReader(app.server, 'test-page');
    await page.open();
    await page.call('services.PTYService.OpenNewTerminal', 'keep');
    await page.waitFor('"tabId":"keep"');
    page.close();

    const site = await startForeignSite(`<!doctype html><title>elsewhere</title>`);
    const foreign = await app.browser.context.newPage();
    await foreign.goto(site.origin);
    // The browser sends no Origin for an image, and the session cookie with it.
    const image = await foreign.evaluate(
      (src) =>
        new Promise<string>((resolve) => {
          const img = new Image();
          img.onload = () => resolve('loaded');
          img.onerror = () => resolve('error');
          img.src = src;
        }),
      `${app.server.origin}/bridge/events?page=evil`,
    );
    expect(image).toBe('error');
    await foreign.close();

    // Had the image connected as a page, it would have replaced this one and closed its
    // terminal; the page comes back to a terminal that still answers.
    const back = new StreamReader(app.server, 'test-page');
    await back.open();
    await back.call('services.PTYService.WriteInput', 'keep', 'echo back-$((6*7))\r');
    await back.waitFor('back-42');
    expect(back.text).not.toContain('"pty:closed"');
    back.close();
  });

  it('a page of another local port cannot frame the app', async () => {
    const app = await startApp();
    const site = await startForeignSite(`<!doctype html><title>framing</title>
      <iframe id="app" src="${app.server.origin}/" width="800" height="600"></iframe>`);
    app.browser.allowErrors(/frame-ancestors 'none'/);
    const foreign = await app.browser.context.newPage();
    const statuses = watchResponses(foreign, app.server.origin);
    const framed: string[] = [];
    foreign.on('request', (request) => {
      if (request.frame() !== foreign.mainFrame()) framed.push(new URL(request.url()).pathname);
    });
    const frameDocument = foreign.waitForResponse((r) => r.url() === `${app.server.origin}/`);
    await foreign.goto(site.origin);
    const response = await frameDocument;
    // The server sent the page (the browser holds the cookie); the browser refused to
    // show it in the frame.
    expect(response.status()).toBe(200);
    expect(response.headers()['content-security-policy']).toContain("frame-ancestors 'none'");
    expect(response.headers()['x-frame-options']).toBe('DENY');
    await foreign.waitForLoadState('load');
    const frame = foreign.frames().find((f) => f !== foreign.mainFrame());
    expect(frame).toBeDefined();
    await expect.poll(() => frame!.url()).not.toBe(`${app.server.origin}/`);
    expect(await frame!.locator('#root').count()).toBe(0);
    // Nothing of the app ran in the frame: no script, no call, no event stream.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    expect(framed).toEqual(['/']);
    expect([...statuses.keys()]).toEqual(['/']);
    expect(await app.page.getByTestId('bridge-state').getAttribute('data-state')).toBe('connected');
    await foreign.close();
  });

  it('the app runs under its Content-Security-Policy: terminal, highlighted code, dialogs, quit', async () => {
    const fake = await startFakeModelServer(['Try:\n\n', '```sh\necho policy-$((6*7))\n```\n']);
    cleanups.push(() => fake.close());
    const app = await startApp({
      env: quietEnv({ VELMARINE_PROVIDER: 'lmstudio', VELMARINE_MODEL: fakeModel, LMSTUDIO_HOST: fake.baseUrl }),
    });
    await passGate(app.page);
    const tab = await openLocalTerminal(app.page);
    const input = app.page.getByTestId('chat-input');
    await input.fill('What now?');
    await input.press('Enter');
    // The highlighter's WebAssembly engine ran: the block shows as highlighted HTML.
    const block = app.page.getByTestId('assistant-message').last().getByTestId('code-block');
    await expect.poll(() => block.locator('.chat-code .shiki').count(), { timeout: 30_000 }).toBe(1);
    expect(await block.textContent()).toContain('echo policy-$((6*7))');
    await block.getByRole('button', { name: 'Execute in Terminal' }).click();
    await expect.poll(() => output(app.page, tab), { timeout: 20_000 }).toContain('policy-42');
    await app.page.getByRole('button', { name: 'Settings', exact: true }).click();
    await expect.poll(() => app.page.getByTestId('settings-dialog').count()).toBe(1);
    await app.page.keyboard.press('Escape');
    await expect.poll(() => app.page.getByRole('dialog').count()).toBe(0);
    // No violation so far (the browser fails the test on any when it closes). /exit
    // quits through the bridge, which takes only JSON.
    const exited = new Promise<number | null>((resolve) => app.server.process.once('exit', resolve));
    await input.fill('/exit');
    await input.press('Enter');
    expect(await exited).toBe(0);
    // Gone before the page tries to reconnect.
    await app.page.close();
  });
});
