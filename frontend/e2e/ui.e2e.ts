import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import {
  activeTabId,
  addCommand,
  closeApp,
  e2ePassword,
  gateState,
  openLocalTerminal,
  output,
  passGate,
  quietEnv,
  runCleanups,
  startApp,
  tabRows,
  tempDir,
  typeLine,
  waitForOutput,
  hasBinding,
  cleanups,
} from './app';

afterEach(runCleanups);

const settingsBound = () => hasBinding('services.SettingsService.GetSettings');
const pinnedBound = () => hasBinding('services.SettingsService.SavePinnedCommands');
const masterBound = () => hasBinding('services.SettingsService.NeedsMasterPassword');

// config.yaml in the data directory of a development build under `home`.
function writeConfig(home: string, yaml: string): void {
  mkdirSync(join(home, '.velmarine'), { recursive: true });
  writeFileSync(join(home, '.velmarine', 'config.yaml'), yaml);
}

async function stty(page: Parameters<typeof output>[0], tab: string, mark: string): Promise<[number, number]> {
  await typeLine(page, `echo ${mark}-$(stty size | tr ' ' x)-end`);
  const found = await waitForOutput(page, tab, new RegExp(`${mark}-(\\d+)x(\\d+)-end`));
  const [, rows, cols] = /-(\d+)x(\d+)-end/.exec(found)!;
  return [Number(rows), Number(cols)];
}

describe('terminals in the UI', () => {
  it('opens a local shell, runs a command, follows the window size, interrupts, and closes', async () => {
    const { page } = await startApp();
    await passGate(page);
    await expect.poll(() => page.getByText('No terminal sessions detected.').count()).toBe(1);
    const tab = await openLocalTerminal(page);
    expect(await page.getByTestId('tab-name').first().textContent()).toBe('Terminal 1');

    await typeLine(page, 'echo hel""lo');
    await waitForOutput(page, tab, /\r\nhello\r\n/);

    const [rows, cols] = await stty(page, tab, 'size1');
    expect(rows).toBeGreaterThan(5);
    expect(cols).toBeGreaterThan(20);
    await page.setViewportSize({ width: 1024, height: 640 });
    await expect
      .poll(async () => (await stty(page, tab, `size${Date.now()}`)).join('x'), { timeout: 20_000 })
      .not.toBe(`${rows}x${cols}`);
    const [smallRows, smallCols] = await stty(page, tab, 'size2');
    expect(smallRows).toBeLessThan(rows);
    expect(smallCols).toBeLessThan(cols);

    await typeLine(page, 'sleep 100');
    await page.waitForTimeout(300);
    await page.keyboard.press('Control+c');
    await typeLine(page, 'echo after-$((6*7))');
    await waitForOutput(page, tab, /after-42/, 10_000);

    // What the widget shows is what the shell printed (read through copy mode).
    await page.keyboard.press('Control+Shift+C');
    const complete = page.getByRole('dialog').getByLabel('Complete terminal text');
    await expect.poll(() => complete.inputValue()).toContain('after-42');
    await page.keyboard.press('Escape');

    await tabRows(page).first().hover();
    await page.getByRole('button', { name: 'Close Terminal 1' }).click();
    await expect.poll(() => tabRows(page).count()).toBe(0);
    await expect.poll(() => page.getByText('No terminal sessions detected.').count()).toBe(1);
  });

  it('lists a pane of a tmux server that was running before Velmarine started', async () => {
    const env = quietEnv();
    const tmux = (...args: string[]) =>
      execFileSync('tmux', args, { env: { ...process.env, TMUX_TMPDIR: env.TMUX_TMPDIR!, TMUX: '' } });
    tmux('new-session', '-d', '-s', 'e2epane', '-x', '100', '-y', '30', 'sh');
    cleanups.push(() => {
      try {
        tmux('kill-server');
      } catch {
        // already gone
      }
    });
    tmux('send-keys', '-t', 'e2epane', 'echo pane-$((20+3))', 'Enter');
    const { page } = await startApp({ env });
    await passGate(page);
    const row = page.locator('[data-testid="tab-row"][data-tab-id^="tmux:"]');
    await expect.poll(() => row.count(), { timeout: 30_000 }).toBe(1);
    expect(await row.getByTestId('tab-name').textContent()).toBe('e2epane:0.0');
  });
});

describe('shortcuts and focus', () => {
  it('run from the terminal, stay out of a text field, and hand the focus back to the terminal', async () => {
    const { browser, page } = await startApp();
    await passGate(page);
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const tab = await openLocalTerminal(page);
    const terminalFocused = () =>
      page.evaluate(() => !!document.activeElement?.classList.contains('xterm-helper-textarea'));
    await expect.poll(terminalFocused).toBe(true);

    await page.keyboard.press('Control+Shift+N');
    await expect.poll(() => page.getByRole('dialog').getByRole('heading').textContent()).toBe('New Terminal');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    await expect.poll(terminalFocused).toBe(true);

    await tabRows(page).first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename', exact: true }).click();
    const field = page.getByLabel('Tab name');
    await expect.poll(() => field.count()).toBe(1);
    await page.keyboard.press('Control+Shift+N');
    await field.fill('build box');
    expect(await page.getByRole('dialog').count()).toBe(0);
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('tab-name').first().textContent()).toBe('build box');

    // Clicking elsewhere gives the keyboard back to the terminal.
    await page.getByRole('heading', { name: 'Commands' }).click();
    await expect.poll(terminalFocused).toBe(true);
    await page.evaluate(() => navigator.clipboard.writeText('  uname -s  \n'));
    await page.keyboard.press('Control+Shift+A');
    await expect.poll(() => page.getByTestId('command-label').allTextContents()).toEqual(['uname -s']);
    await page.getByTestId('command-card').hover();
    await page.getByRole('button', { name: 'Execute in Terminal' }).click();
    await waitForOutput(page, tab, /\r\nLinux\r\n/);

    // Ctrl+C with a selection copies it and sends nothing to the shell.
    const [, cols] = await stty(page, tab, 'cells');
    await typeLine(page, 'clear; echo select$((1-1))me');
    await waitForOutput(page, tab, /select0me\r\n/);
    const screen = page.locator('[data-testid="terminal"][data-active="true"] .xterm-screen');
    const box = (await screen.boundingBox())!;
    const cell = box.width / cols;
    await page.mouse.dblclick(box.x + cell * 3.5, box.y + 8);
    const before = (await output(page, tab)).length;
    await page.keyboard.press('Control+c');
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('select0me');
    await typeLine(page, 'echo sel-$((1+1))');
    await waitForOutput(page, tab, /sel-2/);
    expect((await output(page, tab)).slice(before)).not.toContain('^C');
  });
});

describe('commands sidebar', () => {
  it.skipIf(!pinnedBound() || !settingsBound())(
    'pinned commands saved with "Save Pinned" come back after a restart',
    async () => {
      const home = tempDir('velmarine-e2e-home-');
      const first = await startApp({ home });
      await passGate(first.page);
      const { page } = first;
      await addCommand(page, 'uptime', 'Load');
      await addCommand(page, 'df -h');
      await page.getByRole('button', { name: 'Add Command' }).click();
      await page.getByRole('dialog').getByLabel('Command').fill('ls -la');
      await page.keyboard.press('Control+Enter');
      const cards = page.getByTestId('command-card');
      await expect.poll(() => cards.count()).toBe(3);
      for (const label of ['Load', 'df -h']) {
        await cards.filter({ hasText: label }).click({ button: 'right' });
        await page.getByRole('menuitem', { name: 'Pin', exact: true }).click();
      }
      await page.getByRole('button', { name: 'Save Pinned' }).click();
      await expect.poll(() => page.getByRole('button', { name: /Saved!|Save failed/ }).textContent()).toBe('Saved!');
      await closeApp(first);

      const again = await startApp({ home });
      await passGate(again.page);
      const labels = again.page.locator(
        '[data-testid="command-card"][data-pinned="true"] [data-testid="command-label"]',
      );
      await expect.poll(() => labels.allTextContents()).toEqual(['Load', 'df -h']);
      expect(await again.page.getByTestId('command-card').count()).toBe(2);
      expect(readFileSync(join(home, '.velmarine', 'config.yaml'), 'utf8')).toContain('uptime');
    },
  );

  it.skipIf(!settingsBound())(
    'quick select with the configured Ctrl+Alt types a pinned command and switches tabs',
    async () => {
      const home = tempDir('velmarine-e2e-home-');
      writeConfig(
        home,
        'hotkey_quick_select: Ctrl+Alt\npinned_commands:\n  - command: echo quick-$((40+2))\n    original_question: ""\n    name: Quick\n',
      );
      const { page } = await startApp({ home });
      await passGate(page);
      await expect.poll(() => page.getByTestId('command-label').allTextContents()).toEqual(['Quick']);
      const first = await openLocalTerminal(page);
      const second = await openLocalTerminal(page);
      await page.keyboard.down('Control');
      await page.keyboard.down('Alt');
      await expect.poll(() => page.getByTestId('fkey-badge').allTextContents()).toEqual(['F2', 'F3', 'F1']);
      await page.keyboard.press('F1');
      await page.keyboard.up('Alt');
      await page.keyboard.up('Control');
      await expect.poll(() => page.getByTestId('fkey-badge').count()).toBe(0);
      await page.keyboard.press('Enter');
      await waitForOutput(page, second, /quick-42/);
      expect(await output(page, first)).not.toContain('quick-42');

      await page.keyboard.press('Control+Alt+F2');
      await expect.poll(() => activeTabId(page)).toBe(first);
    },
  );
});

describe('start-up gate', () => {
  it.skipIf(!masterBound())('asks for a master password when no Secret Service is running', async () => {
    const home = tempDir('velmarine-e2e-home-');
    const first = await startApp({ home });
    expect(await gateState(first.page)).toBe('password');
    const dialog = first.page.getByTestId('master-password-dialog');
    await expect.poll(() => dialog.getByRole('heading').textContent()).toBe('Set Master Password');
    const submit = dialog.getByRole('button', { name: 'Create Master Password' });
    await submit.click();
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('Master password must not be empty.');
    await dialog.getByLabel('Master password', { exact: true }).fill(e2ePassword);
    await dialog.getByLabel('Confirm master password').fill(`${e2ePassword}!`);
    await submit.click();
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('Passwords do not match.');
    await first.page.keyboard.press('Escape');
    expect(await dialog.count()).toBe(1);
    await dialog.getByRole('button', { name: 'Retry OS Keychain' }).click();
    await expect
      .poll(() => dialog.getByRole('alert').textContent())
      .toBe('No OS keychain detected — set or unlock a master password, or retry.');
    await dialog.getByLabel('Confirm master password').fill(e2ePassword);
    await submit.click();
    await expect.poll(() => dialog.count()).toBe(0);
    await closeApp(first);

    const again = await startApp({ home });
    expect(await gateState(again.page)).toBe('password');
    const unlock = again.page.getByTestId('master-password-dialog');
    await expect.poll(() => unlock.getByRole('heading').textContent()).toBe('Unlock Velmarine');
    expect(await unlock.getByLabel('Confirm master password').count()).toBe(0);
    await unlock.getByLabel('Master password', { exact: true }).fill('wrong');
    await unlock.getByRole('button', { name: 'Unlock' }).click();
    await expect.poll(() => unlock.getByRole('alert').textContent()).toBe('Incorrect master password.');
    await unlock.getByLabel('Master password', { exact: true }).fill(e2ePassword);
    await unlock.getByRole('button', { name: 'Unlock' }).click();
    await expect.poll(() => unlock.count()).toBe(0);
  });
});
