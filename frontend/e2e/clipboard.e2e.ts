// Browser mode's clipboard is the browser's: copies made in the page are cleared by the
// page after the configured delay, unless the user has copied something else since.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openLocalTerminal, passGate, runCleanups, startApp, tempDir, typeLine, waitForOutput } from './app';

afterEach(runCleanups);

const clearSecs = 2;

function clipboard(page: Page): Promise<string> {
  return page.evaluate(() => navigator.clipboard.readText());
}

// A terminal showing a word of its own; double-clicking the word selects it.
async function terminalWithWord(page: Page, word: string): Promise<() => Promise<void>> {
  const tab = await openLocalTerminal(page);
  await typeLine(page, `clear; echo ${word.slice(0, 3)}''${word.slice(3)}`);
  await waitForOutput(page, tab, new RegExp(`${word}\\r\\n`));
  const screen = page.locator('[data-testid="terminal"][data-active="true"] .xterm-screen');
  const box = (await screen.boundingBox())!;
  // The cleared screen shows the word alone on its first line.
  return async () => {
    await page.mouse.dblclick(box.x + 12, box.y + 8);
    await page.keyboard.press('Control+c');
  };
}

describe('browser mode clipboard', () => {
  it('clears what the terminal copied after the delay, and leaves what the user copied since', async () => {
    const home = tempDir('velmarine-e2e-home-');
    mkdirSync(join(home, '.velmarine'), { recursive: true });
    writeFileSync(join(home, '.velmarine', 'config.yaml'), `clipboard_clear_secs: ${clearSecs}\n`);
    const { browser, page } = await startApp({ home });
    await passGate(page);
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const copyWord = await terminalWithWord(page, 'lingerword');

    await copyWord();
    const copiedAt = Date.now();
    await expect.poll(() => clipboard(page)).toBe('lingerword');
    await expect.poll(() => clipboard(page), { timeout: 10_000, interval: 100 }).toBe('');
    expect(Date.now() - copiedAt).toBeGreaterThanOrEqual(clearSecs * 1000 - 100);

    // Copied again, then something else copied over it: the clear leaves that alone.
    await copyWord();
    await expect.poll(() => clipboard(page)).toBe('lingerword');
    await page.evaluate(() => navigator.clipboard.writeText('the user copied this'));
    await new Promise((resolve) => setTimeout(resolve, clearSecs * 1000 + 1500));
    expect(await clipboard(page)).toBe('the user copied this');
  });
});
