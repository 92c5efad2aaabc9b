import { afterEach, describe, expect, it } from 'vitest';
import {
  addCommand,
  openLocalTerminal,
  passGate,
  runCleanups,
  screenshot,
  showTheme,
  startApp,
  typeLine,
  waitForOutput,
} from './app';

afterEach(runCleanups);

const sizes = [
  { width: 1400, height: 900 },
  { width: 1024, height: 640 },
];

const terminalBackground = { dark: 'rgb(13, 13, 13)', light: 'rgb(255, 255, 255)' } as const;

describe('main states in both themes', () => {
  it.each(sizes)(
    'at $width×$height the terminal palette follows the theme',
    async (viewport) => {
      const { page } = await startApp({ viewport });
      await passGate(page);
      const size = `${viewport.width}x${viewport.height}`;
      for (const theme of ['dark', 'light'] as const) {
        await showTheme(page, theme);
        await screenshot(page, `empty-${theme}-${size}`);
      }

      const tab = await openLocalTerminal(page);
      await typeLine(page, 'printf "\\033[31mred\\033[32m green\\033[34m blue\\033[0m plain-%s\\n" $((1+1))');
      await waitForOutput(page, tab, /plain-2/);
      await addCommand(page, 'systemctl restart nginx', 'Restart nginx');
      await addCommand(page, 'journalctl -u nginx --since "10 min ago" --no-pager');
      await addCommand(page, 'df -h');
      const card = page.getByTestId('command-card').first();
      await card.click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Pin', exact: true }).click();
      await openLocalTerminal(page);
      await page.getByTestId('tab-row').first().click();

      for (const theme of ['dark', 'light'] as const) {
        await showTheme(page, theme);
        const background = () =>
          page.evaluate(() => {
            const active = document.querySelector(
              '[data-testid="terminal"][data-active="true"] .xterm-scrollable-element',
            );
            return active ? getComputedStyle(active).backgroundColor : '';
          });
        await expect.poll(background).toBe(terminalBackground[theme]);
        await screenshot(page, `terminals-${theme}-${size}`);

        await page.getByTestId('command-card').nth(1).hover();
        await screenshot(page, `card-hover-${theme}-${size}`);

        // Quick-select badges while the chord (Ctrl+Shift here) is held.
        await page.keyboard.down('Control');
        await page.keyboard.down('Shift');
        await expect.poll(() => page.getByTestId('fkey-badge').count()).toBe(3);
        await screenshot(page, `quick-select-${theme}-${size}`);
        await page.keyboard.up('Shift');
        await page.keyboard.up('Control');

        await page.getByTestId('tab-row').first().click({ button: 'right' });
        await screenshot(page, `tab-menu-${theme}-${size}`);
        await page.keyboard.press('Escape');

        await page.keyboard.press('Control+Shift+C');
        await expect.poll(() => page.getByRole('dialog').count()).toBe(1);
        await screenshot(page, `copy-mode-${theme}-${size}`);
        await page.keyboard.press('Escape');

        await page.keyboard.press('Control+Shift+P');
        await expect.poll(() => page.getByRole('dialog').count()).toBe(1);
        await screenshot(page, `add-command-${theme}-${size}`);
        await page.keyboard.press('Escape');
        await expect.poll(() => page.getByRole('dialog').count()).toBe(0);

        await page.getByRole('button', { name: 'Hide Velmarine' }).click();
        await screenshot(page, `chat-hidden-${theme}-${size}`);
        await page.getByRole('button', { name: 'Show Velmarine' }).click();
      }
    },
    180_000,
  );
});
