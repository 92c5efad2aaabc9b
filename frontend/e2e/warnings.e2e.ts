// Warnings the backend emits ("app:warning") reach the user: a notice that leaves the
// keyboard in the terminal, dismissed from the keyboard, and the status bar's list of them.
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  openLocalTerminal,
  output,
  passGate,
  runCleanups,
  screenshot,
  showTheme,
  startApp,
  terminalFocused,
  typeLine,
  waitForOutput,
} from './app';

afterEach(runCleanups);

const wayland = {
  code: 'WAYLAND_CLIPBOARD',
  message:
    'Wayland detected but wl-clipboard not found. Clipboard copy will not work. Install with: sudo apt install wl-clipboard',
};
const audit = { code: 'AUDIT_WRITE', message: 'The audit log could not be written: no space left on device' };

// Makes the real backend emit one event, through the probe's bound object.
async function emit(page: Page, name: string, payload: unknown): Promise<void> {
  await page.evaluate(([n, p]) => window.velmarineBridge!.call('testing.Probe.Emit', n, p), [name, payload] as const);
}

function notices(page: Page) {
  return page.getByTestId('warning-notice');
}

// A picture of each theme, once the notices have finished sliding in.
async function screenshots(page: Page, name: string, size: string): Promise<void> {
  // Endless animations (the terminal cursor's blink) are not waited for.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished),
    ),
  );
  for (const theme of ['dark', 'light'] as const) {
    await showTheme(page, theme);
    await screenshot(page, `${name}-${theme}-${size}`);
  }
  await showTheme(page, 'dark');
}

// Where the keyboard is: inside a notice, the list, or elsewhere.
function focusIn(page: Page, testId: string): Promise<boolean> {
  return page.evaluate((id) => !!document.activeElement?.closest(`[data-testid="${id}"]`), testId);
}

describe('warnings from the backend', () => {
  it('show a notice that leaves the terminal focused, close from the keyboard, and stay listed', async () => {
    const { page } = await startApp({ probe: true });
    await passGate(page);
    const tab = await openLocalTerminal(page);
    expect(await page.getByTestId('warnings-button').count()).toBe(0);

    // Payloads that are not warnings are dropped quietly (a console error would fail the run).
    await emit(page, 'app:warning', 'WAYLAND_CLIPBOARD');
    await emit(page, 'app:warning', { code: 'NO_MESSAGE' });
    await emit(page, 'app:warning', null);
    await emit(page, 'app:warning', wayland);
    await expect.poll(() => notices(page).count()).toBe(1);
    const notice = notices(page).first();
    expect(await notice.getByTestId('warning-code').textContent()).toBe(wayland.code);
    expect(await notice.getByTestId('warning-message').textContent()).toBe(wayland.message);
    expect(await page.getByTestId('warnings-button').textContent()).toBe('⚠1');
    expect(await page.getByTestId('warnings-button').getAttribute('data-unread')).toBe('true');

    // The keyboard stayed in the terminal: typing still reaches the shell.
    expect(await terminalFocused(page, tab)).toBe(true);
    await typeLine(page, 'echo typed-$((2+3))');
    await waitForOutput(page, tab, /typed-5/);

    // The same warning again is counted on its notice, not shown twice.
    await emit(page, 'app:warning', { ...wayland });
    await expect.poll(() => notice.textContent()).toContain('×2');
    expect(await notices(page).count()).toBe(1);
    await screenshots(page, 'warning-notice', '1400x900');

    // F8 moves the keyboard to the notice, Escape dismisses it and gives the keyboard back;
    // neither key reaches the shell.
    await page.keyboard.press('F8');
    await expect.poll(() => focusIn(page, 'warning-notice')).toBe(true);
    await screenshots(page, 'warning-notice-focused', '1400x900');
    await page.keyboard.press('Escape');
    await expect.poll(() => notices(page).count()).toBe(0);
    await expect.poll(() => terminalFocused(page, tab)).toBe(true);
    // With no notice showing, F8 is the terminal's again: the shell's terminal echoes the
    // key's sequence, ESC [ 1 9 ~, as ^[[19~.
    expect(await output(page, tab)).not.toContain('^[');
    await page.keyboard.press('F8');
    await waitForOutput(page, tab, /\^\[\[19~/);
    await page.keyboard.press('Control+u');

    // The status bar still counts it, no longer as new, and its list shows it again.
    const button = page.getByTestId('warnings-button');
    expect(await button.textContent()).toBe('⚠1');
    await emit(page, 'app:warning', audit);
    await expect.poll(() => notices(page).count()).toBe(1);
    await button.focus();
    await page.keyboard.press('Enter');
    const list = page.getByTestId('warnings-list');
    await expect.poll(() => list.count()).toBe(1);
    expect(await focusIn(page, 'warnings-list')).toBe(true);
    const rows = list.getByTestId('warning-row');
    expect(await rows.getByTestId('warning-code').allTextContents()).toEqual([audit.code, wayland.code]);
    expect(await rows.getByTestId('warning-message').allTextContents()).toEqual([audit.message, wayland.message]);
    expect(await rows.nth(1).textContent()).toContain('×2');
    // Opening the list has shown them all: their notices are gone and none is new.
    expect(await notices(page).count()).toBe(0);
    expect(await button.getAttribute('data-unread')).toBe('false');
    await screenshots(page, 'warning-list', '1400x900');
    await page.keyboard.press('Escape');
    await expect.poll(() => list.count()).toBe(0);
    await expect.poll(() => terminalFocused(page, tab)).toBe(true);

    // Dismissed with the mouse, a notice leaves the terminal focused as well.
    await emit(page, 'app:warning', wayland);
    await expect.poll(() => notices(page).count()).toBe(1);
    await notices(page)
      .getByRole('button', { name: `Dismiss warning ${wayland.code}` })
      .click();
    await expect.poll(() => notices(page).count()).toBe(0);
    await expect.poll(() => terminalFocused(page, tab)).toBe(true);

    // At the small size, with more notices than the stack shows.
    await page.setViewportSize({ width: 1024, height: 640 });
    for (let i = 1; i <= 3; i++) await emit(page, 'app:warning', { code: `CHECK_${i}`, message: `Check ${i} failed.` });
    await emit(page, 'app:warning', wayland);
    await expect.poll(() => notices(page).count()).toBe(3);
    await expect.poll(() => page.getByRole('button', { name: '+1 more' }).count()).toBe(1);
    expect(await notices(page).getByTestId('warning-code').allTextContents()).toEqual([
      wayland.code,
      'CHECK_3',
      'CHECK_2',
    ]);
    expect(await terminalFocused(page, tab)).toBe(true);
    await screenshots(page, 'warning-notice', '1024x640');
    await page.getByRole('button', { name: '+1 more' }).click();
    await expect.poll(() => list.count()).toBe(1);
    expect(await list.getByTestId('warning-row').count()).toBe(5);
    await screenshots(page, 'warning-list', '1024x640');
    await page.keyboard.press('Escape');
    await expect.poll(() => list.count()).toBe(0);
    await expect.poll(() => terminalFocused(page, tab)).toBe(true);
  });
});
