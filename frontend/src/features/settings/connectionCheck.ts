import { services } from '../../bridge';
import { checkConnection } from '../../core/settings/connectionCheck';
import { settingsStore } from '../../ui/stores';

// The connection check against the window's settings service; its result shows in the
// status bar.
export function runConnectionCheck(): Promise<void> {
  return checkConnection({
    service: services.SettingsService,
    llm: services.LLMService,
    store: settingsStore,
    warn: (text) => console.warn(text),
  });
}
