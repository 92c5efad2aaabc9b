import { createStore } from 'zustand/vanilla';

export interface QuickSelectState {
  visible: boolean;
  // Id → "F1".."F12".
  commandFkeys: Record<string, string>;
  terminalFkeys: Record<string, string>;
  setBadges(commandFkeys: Record<string, string>, terminalFkeys: Record<string, string>): void;
  clear(): void;
}

export function createQuickSelectStore() {
  return createStore<QuickSelectState>()((set) => ({
    visible: false,
    commandFkeys: {},
    terminalFkeys: {},
    setBadges: (commandFkeys, terminalFkeys) => set({ visible: true, commandFkeys, terminalFkeys }),
    clear: () => set({ visible: false, commandFkeys: {}, terminalFkeys: {} }),
  }));
}

export const quickSelectStore = createQuickSelectStore();
