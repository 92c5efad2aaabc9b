import type { LLMService, SettingsService } from '../bridge/bindings';
import type { ActiveModelView, AppConfig } from '../bridge/types';
import type { SettingsStore } from '../stores/settingsStore';

export interface ConnectionCheckDeps {
  service: Pick<SettingsService, 'GetSettings' | 'TestConnection'>;
  llm: Pick<LLMService, 'GetActiveModel'>;
  store: SettingsStore;
  warn: (text: string) => void;
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The connection check: shows the model questions go to and asks the provider whether it
// answers. That is the chat service's own choice, which also counts VELMARINE_PROVIDER
// and VELMARINE_MODEL; config.yaml alone stands in when the service cannot say. Runs at
// start and again after the model settings are saved. The provider's answer only
// settles a status still "checking": one changed meanwhile (the model disabled, say) stays.
export async function checkConnection({ service, llm, store, warn }: ConnectionCheckDeps): Promise<void> {
  const settings = store.getState();
  let config: AppConfig;
  try {
    config = await service.GetSettings();
  } catch (error) {
    warn(`settings: connection check could not read the configuration: ${message(error)}`);
    settings.setConnectionStatus('disconnected');
    return;
  }
  let resolved: ActiveModelView | null = null;
  try {
    resolved = await llm.GetActiveModel();
  } catch (error) {
    warn(`settings: connection check could not read the active model: ${message(error)}`);
  }
  const provider = (resolved ? resolved.provider : config.Provider) ?? '';
  const model = (resolved ? resolved.model : config.Model) ?? '';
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
