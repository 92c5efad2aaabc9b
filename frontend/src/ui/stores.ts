import { useStore } from 'zustand';
import { commandStore } from '../core/stores/commandStore';
import type { CommandState } from '../core/stores/commandStore';
import { quickSelectStore } from '../core/stores/quickSelectStore';
import type { QuickSelectState } from '../core/stores/quickSelectStore';
import { requestStatusStore } from '../core/stores/requestStatusStore';
import type { RequestStatusState } from '../core/stores/requestStatusStore';
import { settingsStore } from '../core/stores/settingsStore';
import type { SettingsState } from '../core/stores/settingsStore';
import { terminalStore } from '../core/stores/terminalStore';
import type { TerminalState } from '../core/stores/terminalStore';
import { warningsStore } from '../core/stores/warningsStore';
import type { WarningsState } from '../core/stores/warningsStore';

// React hooks over the page's stores: a component re-renders when what it selects changes.
export const useTerminalStore = <T>(select: (s: TerminalState) => T): T => useStore(terminalStore, select);
export const useSettingsStore = <T>(select: (s: SettingsState) => T): T => useStore(settingsStore, select);
export const useCommandStore = <T>(select: (s: CommandState) => T): T => useStore(commandStore, select);
export const useQuickSelectStore = <T>(select: (s: QuickSelectState) => T): T => useStore(quickSelectStore, select);
export const useRequestStatusStore = <T>(select: (s: RequestStatusState) => T): T =>
  useStore(requestStatusStore, select);
export const useWarningsStore = <T>(select: (s: WarningsState) => T): T => useStore(warningsStore, select);

export { commandStore, quickSelectStore, requestStatusStore, settingsStore, terminalStore, warningsStore };
