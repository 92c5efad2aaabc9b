import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageClipboardClearer, clearDelayMillis } from './pageClear';

// A page with a clipboard of its own and a focus the test moves.
class FakePage {
  held = '';
  focused = true;
  readable = true;
  private focusWaiters: (() => void)[] = [];

  readText = (): Promise<string> =>
    this.readable ? Promise.resolve(this.held) : Promise.reject(new Error('Read permission denied.'));
  writeText = (text: string): Promise<void> => {
    this.held = text;
    return Promise.resolve();
  };
  hasFocus = (): boolean => this.focused;
  onNextFocus = (callback: () => void): (() => void) => {
    this.focusWaiters.push(callback);
    return () => {
      this.focusWaiters = this.focusWaiters.filter((w) => w !== callback);
    };
  };
  focus(): void {
    this.focused = true;
    const waiters = this.focusWaiters;
    this.focusWaiters = [];
    waiters.forEach((w) => w());
  }
}

describe('the clear delay', () => {
  it.each([
    [5, 5000],
    [0, 60_000],
    [-3, 60_000],
    [undefined, 60_000],
    [Number.NaN, 60_000],
    [Number.MAX_SAFE_INTEGER, 2_147_483_647], // a timer would fire at once past that
  ])('%j seconds', (secs, want) => {
    expect(clearDelayMillis(secs)).toBe(want);
  });
});

describe('clearing the page clipboard', () => {
  let page: FakePage;
  let clearer: PageClipboardClearer;
  const copy = async (text: string, ms: number): Promise<void> => {
    await page.writeText(text);
    clearer.copied(text, ms);
  };

  beforeEach(() => {
    vi.useFakeTimers();
    page = new FakePage();
    clearer = new PageClipboardClearer(page);
  });
  afterEach(() => vi.useRealTimers());

  it('clears the copied text after the delay, not before', async () => {
    await copy('ip -br addr', 5000);
    await vi.advanceTimersByTimeAsync(4999);
    expect(page.held).toBe('ip -br addr');
    await vi.advanceTimersByTimeAsync(1);
    expect(page.held).toBe('');
  });

  it('only the last copy is cleared, on its own delay', async () => {
    await copy('uptime', 5000);
    await vi.advanceTimersByTimeAsync(3000);
    await copy('df -h', 5000);
    await vi.advanceTimersByTimeAsync(3000);
    expect(page.held).toBe('df -h');
    await vi.advanceTimersByTimeAsync(2000);
    expect(page.held).toBe('');
  });

  it('leaves what the user copied since', async () => {
    await copy('uptime', 5000);
    page.held = 'copied elsewhere';
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.held).toBe('copied elsewhere');
  });

  it('leaves the clipboard alone when the page may not read it', async () => {
    await copy('uptime', 5000);
    page.readable = false;
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.held).toBe('uptime');
  });

  it('waits for the focus when the delay ends in the background', async () => {
    await copy('uptime', 5000);
    page.focused = false;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(page.held).toBe('uptime');
    page.focus();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.held).toBe('');
  });

  it('a copy while waiting for the focus replaces the old wait', async () => {
    await copy('uptime', 5000);
    page.focused = false;
    await vi.advanceTimersByTimeAsync(5000);
    page.focused = true;
    await copy('df -h', 5000);
    page.focus(); // the old wait is gone: nothing is cleared yet
    await vi.advanceTimersByTimeAsync(0);
    expect(page.held).toBe('df -h');
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.held).toBe('');
  });
});
