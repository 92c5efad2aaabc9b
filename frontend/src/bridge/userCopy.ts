import type { Bridge } from '../core/bridge/bridge';
import type { Services } from '../core/bridge/bindings';
import { PageClipboardClearer, clearDelayMillis } from '../core/clipboard/pageClear';

// A copy the user makes in the UI. In the window it goes through the clipboard service,
// which records it and clears the desktop clipboard after the configured delay. In
// browser mode the clipboard is the browser's: the page writes it and clears it itself
// after the same delay (see PageClipboardClearer).
export function createUserCopy(bridge: Bridge, services: Services): (text: string) => Promise<void> {
  if (bridge.kind === 'window') return (text) => services.CommandService.CopyToClipboard(text);
  const clearer = new PageClipboardClearer({
    readText: () => navigator.clipboard.readText(),
    writeText: (text) => navigator.clipboard.writeText(text),
    hasFocus: () => document.hasFocus(),
    onNextFocus: (callback) => {
      window.addEventListener('focus', callback, { once: true });
      return () => window.removeEventListener('focus', callback);
    },
  });
  return async (text) => {
    await bridge.clipboardSetText(text);
    const settings = await services.SettingsService.GetSettings().catch(() => null);
    clearer.copied(text, clearDelayMillis(settings?.ClipboardClearSecs));
  };
}
