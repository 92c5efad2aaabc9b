import { createStore } from 'zustand/vanilla';

export type ConnectionStatus = 'checking' | 'connected' | 'disconnected' | 'disabled';

export interface SettingsState {
  // "provider:model", empty until known.
  activeModel: string;
  settingsOpen: boolean;
  connectionStatus: ConnectionStatus;
  setActiveModel(model: string): void;
  setSettingsOpen(open: boolean): void;
  setConnectionStatus(status: ConnectionStatus): void;
}

export function createSettingsStore() {
  return createStore<SettingsState>()((set) => ({
    activeModel: '',
    settingsOpen: false,
    connectionStatus: 'checking',
    setActiveModel: (activeModel) => set({ activeModel }),
    setSettingsOpen: (settingsOpen) => set({ settingsOpen }),
    setConnectionStatus: (connectionStatus) => set({ connectionStatus }),
  }));
}

export const settingsStore = createSettingsStore();

export type SettingsStore = ReturnType<typeof createSettingsStore>;
