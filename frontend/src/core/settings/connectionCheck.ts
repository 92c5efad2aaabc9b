import type { SettingsService } from '../bridge/bindings';
import type { AppConfig } from '../bridge/types';
import type { SettingsStore } from '../stores/settingsStore';

export interface ConnectionCheckDeps {
  service: Pick<SettingsService, 'GetSettings' | 'TestConnection'>;
  store: SettingsStore;
  warn: (text: string) => void;
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The connection check: shows the configured model and asks the provider whether it answers.
// Runs at start and again after the model settings are saved. The provider's answer only
// settles a status still "checking": one changed meanwhile (the model disabled, say) stays.
export async function checkConnection({ service, store, warn }: ConnectionCheckDeps): Promise<void> {
  const settings = store.getState();
  let config: AppConfig;
  try {
    config = await service.GetSettings();
  } catch (error) {
    warn(`settings: connection check could not read the configuration: ${message(error)}`);
    settings.setConnectionStatus('disconnected');
    return;
  }
  const provider = config.Provider ?? '';
  const model = config.Model ?? '';
  if (provider && model) settings.setActiveModel(`${provider}:${model}`);
  if (!provider) {
    settings.setConnectionStatus('disconnected');
    return;
  }
  if (provider === 'disabled') {
    settings.setConnectionStatus('disabled');
    return;
  }
  settings.setConnectionStatus('checking');
  const settle = (status: 'connected' | 'disconnected'): void => {
    if (store.getState().connectionStatus === 'checking') store.getState().setConnectionStatus(status);
  };
  try {
    await service.TestConnection(provider, model, '', '');
    settle('connected');
  } catch {
    settle('disconnected');
  }
}
