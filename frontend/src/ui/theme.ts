import { create } from 'zustand';
import { parseThemeChoice, resolveTheme, themeStorageKey } from '../core/theme';
import type { Theme, ThemeChoice } from '../core/theme';

function systemPrefersDark(): boolean {
  return window.matchMedia?.('(prefers-color-scheme: dark)').matches ?? true;
}

function readStored(): ThemeChoice {
  try {
    return parseThemeChoice(localStorage.getItem(themeStorageKey));
  } catch {
    return 'dark';
  }
}

// Puts the theme's class on the page root; terminals and highlighters watch that class.
function apply(choice: ThemeChoice): Theme {
  const theme = resolveTheme(choice, systemPrefersDark());
  const root = document.documentElement;
  root.classList.remove(theme === 'dark' ? 'light' : 'dark');
  root.classList.add(theme);
  return theme;
}

interface ThemeState {
  choice: ThemeChoice;
  theme: Theme;
  setTheme: (choice: ThemeChoice) => void;
}

const initial = readStored();

export const useThemeStore = create<ThemeState>()((set) => ({
  choice: initial,
  theme: apply(initial),
  setTheme(choice) {
    try {
      localStorage.setItem(themeStorageKey, choice);
    } catch {
      // Storage can be unavailable; the theme still applies for this session.
    }
    set({ choice, theme: apply(choice) });
  },
}));

// The colour theme for other parts of the UI: the applied theme and the setter.
export function useTheme(): { theme: Theme; choice: ThemeChoice; setTheme: (choice: ThemeChoice) => void } {
  return useThemeStore();
}

export function setTheme(choice: ThemeChoice): void {
  useThemeStore.getState().setTheme(choice);
}
