import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { binary, openBrowser, startServer } from './harness';

const cleanups: (() => unknown)[] = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

describe('local terminal in browser mode', () => {
  it('a long line typed key by key as fast as the page can send reaches the shell intact', async () => {
    // A plain shell, and a tmux socket directory of the test's own, so capture never
    // sees a tmux server of the user's.
    const saved = { SHELL: process.env.SHELL, TMUX_TMPDIR: process.env.TMUX_TMPDIR };
    const tmuxDir = mkdtempSync(join(tmpdir(), 'velmarine-e2e-tmux-'));
    Object.assign(process.env, { SHELL: '/bin/sh', TMUX_TMPDIR: tmuxDir });
    const server = await startServer(binary('VELMARINE_BIN'));
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
    cleanups.push(() => rmSync(tmuxDir, { recursive: true, force: true }));
    cleanups.push(() => server.stop());
    const browser = await openBrowser();
    cleanups.push(() => browser.close());
    const page = await browser.context.newPage();
    await page.goto(server.url);
    await expect
      .poll(() => page.getByTestId('bridge-state').getAttribute('data-state'), { timeout: 30_000 })
      .toBe('connected');

    const line = Array.from({ length: 1500 }, (_, i) => 'abcdefghijklmnopqrstuvwxyz0123456789'[(i * 7) % 36]).join('');
    const want = execFileSync('cksum', { input: line, encoding: 'utf8' }).trim();
    const command = `s=${line}; echo "len=\${#s} sum=$(printf %s "$s" | cksum) end"\r`;
    const result = await page.evaluate(async (keys: string) => {
      const bridge = window.velmarineBridge!;
      let output = '';
      let closed = 0;
      const offOutput = bridge.on('pty:output', (p) => {
        output += p.data;
      });
      const offClosed = bridge.on('pty:closed', () => {
        closed++;
      });
      const tab = await bridge.call<string>('services.PTYService.OpenNewTerminal', 'e2e-tab');
      // One call per key, none waiting for the one before, as key presses arrive.
      const sent = [...keys].map((key) => bridge.callInOrder(tab, 'services.PTYService.WriteInput', tab, key));
      await Promise.all(sent);
      const deadline = Date.now() + 20_000;
      while (!/len=\d+ sum=[^\r\n]* end/.test(output) && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      await bridge.call('services.PTYService.CloseTerminal', tab);
      const closeDeadline = Date.now() + 5_000;
      while (closed === 0 && Date.now() < closeDeadline) await new Promise((resolve) => setTimeout(resolve, 20));
      await new Promise((resolve) => setTimeout(resolve, 200));
      offOutput();
      offClosed();
      return { summary: /len=(\d+) sum=([^\r\n]*) end/.exec(output)?.slice(1) ?? null, closed };
    }, command);
    expect(result.summary).toEqual(['1500', want]);
    expect(result.closed).toBe(1);
  });
});
