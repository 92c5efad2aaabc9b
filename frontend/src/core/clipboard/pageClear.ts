// Browser mode's auto-clear. There the clipboard is the browser's, which the backend
// cannot reach, so the page clears what it copied itself: after the configured delay,
// and only while the clipboard still holds that text, so something the user copied
// since is left alone. A browser reads the clipboard only for a focused page; a delay
// that ends while the page is in the background clears when the page is focused again.

// The delay when clipboard_clear_secs is 0 or less, as in the window.
export const defaultClearSecs = 60;
// The longest delay a browser timer holds; a longer one would fire at once.
const maxTimerMillis = 2_147_483_647;

export function clearDelayMillis(clearSecs: number | null | undefined): number {
  if (typeof clearSecs !== 'number' || !Number.isFinite(clearSecs) || clearSecs <= 0) return defaultClearSecs * 1000;
  return Math.min(clearSecs * 1000, maxTimerMillis);
}

// What the clearer needs of the page.
export interface PageClipboard {
  readText(): Promise<string>;
  writeText(text: string): Promise<void>;
  hasFocus(): boolean;
  // Runs callback once, the next time the page gains the focus; the result cancels it.
  onNextFocus(callback: () => void): () => void;
}

// The platform's timers; core is checked without the DOM and Node libraries.
type TimerHandle = number | object;
const timers = globalThis as unknown as {
  setTimeout(run: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
};

// Clears the page's copies. Each copy restarts the delay: only the last copy is cleared.
export class PageClipboardClearer {
  private copy = 0; // which copy the pending clear belongs to
  private cancelPending: (() => void) | null = null;

  constructor(private readonly page: PageClipboard) {}

  // Call after text was copied.
  copied(text: string, delayMillis: number): void {
    this.cancelPending?.();
    const copy = ++this.copy;
    const timer = timers.setTimeout(() => this.due(text, copy), delayMillis);
    this.cancelPending = () => timers.clearTimeout(timer);
  }

  private due(text: string, copy: number): void {
    this.cancelPending = null;
    if (this.page.hasFocus()) {
      void this.clearIfUnchanged(text, copy);
      return;
    }
    this.cancelPending = this.page.onNextFocus(() => {
      this.cancelPending = null;
      void this.clearIfUnchanged(text, copy);
    });
  }

  private async clearIfUnchanged(text: string, copy: number): Promise<void> {
    let held: string;
    try {
      held = await this.page.readText();
    } catch {
      return; // the browser does not let the page read it: leave it as it is
    }
    if (copy !== this.copy || held !== text) return;
    await this.page.writeText('').catch(() => undefined);
  }
}
