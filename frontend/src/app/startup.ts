import { services } from '../bridge';
import type { AppConfig } from '../core/bridge/types';
import { configureQuickSelect } from '../features/commands';
import { commandStore } from '../ui/stores';
import { configureShortcuts } from './shortcuts';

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

export function loadApiKeys(): void {
  services.SettingsService.LoadAPIKeys().catch((error: unknown) =>
    console.warn(`settings: could not load the stored API keys: ${message(error)}`),
  );
}
