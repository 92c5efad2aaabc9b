import { services } from '../bridge';
import type { AppConfig } from '../core/bridge/types';
import { configureQuickSelect } from '../features/commands/quickSelect';
import { configureShortcuts } from './shortcuts';
import { commandStore, settingsStore } from './stores';

export interface FrameWidths {
  terminalsCh: number;
  commandsCh: number;
}

export const defaultWidths: FrameWidths = { terminalsCh: 20, commandsCh: 30 };

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Reads the configuration once when the frame is first shown: sidebar widths, shortcut
// overrides and the pinned commands. A failed read keeps every default.
export async function loadStartupConfig(): Promise<FrameWidths> {
  let config: AppConfig;
  try {
    config = await services.SettingsService.GetSettings();
  } catch (error) {
    console.warn(`settings: could not read the configuration: ${message(error)}`);
    return defaultWidths;
  }
  configureShortcuts(config);
  configureQuickSelect(config.HotkeyQuickSelect);
  for (const pinned of config.PinnedCommands ?? []) {
    if (!pinned?.Command) continue;
    commandStore.getState().addPinnedCommand('', {
      command: pinned.Command,
      originalQuestion: pinned.OriginalQuestion ?? '',
      name: pinned.Name ?? '',
    });
  }
  return {
    terminalsCh: config.TerminalsSidebarWidthCh > 0 ? config.TerminalsSidebarWidthCh : defaultWidths.terminalsCh,
    commandsCh: config.CommandsSidebarWidthCh > 0 ? config.CommandsSidebarWidthCh : defaultWidths.commandsCh,
  };
}

// The connection check: shows the configured model and asks the provider whether it answers.
// Runs at start and again after the model settings are saved.
export async function runConnectionCheck(): Promise<void> {
  const settings = settingsStore.getState();
  let config: AppConfig;
  try {
    config = await services.SettingsService.GetSettings();
  } catch (error) {
    console.warn(`settings: connection check could not read the configuration: ${message(error)}`);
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
    if (settingsStore.getState().connectionStatus === 'checking') settingsStore.getState().setConnectionStatus(status);
  };
  try {
    await services.SettingsService.TestConnection(provider, model, '', '');
    settle('connected');
  } catch {
    settle('disconnected');
  }
}

export function loadApiKeys(): void {
  services.SettingsService.LoadAPIKeys().catch((error: unknown) =>
    console.warn(`settings: could not load the stored API keys: ${message(error)}`),
  );
}
