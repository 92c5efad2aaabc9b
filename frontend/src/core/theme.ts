export type ThemeChoice = 'dark' | 'light' | 'system';
export type Theme = 'dark' | 'light';

export const themeStorageKey = 'velmarine-theme';

// The stored choice, "dark" when nothing (or nothing valid) is stored.
export function parseThemeChoice(stored: string | null): ThemeChoice {
  return stored === 'light' || stored === 'system' || stored === 'dark' ? stored : 'dark';
}

// "system" follows the operating system's preference at the time it is applied.
export function resolveTheme(choice: ThemeChoice, systemPrefersDark: boolean): Theme {
  if (choice === 'system') return systemPrefersDark ? 'dark' : 'light';
  return choice;
}

export const chatVisibleStorageKey = 'velmarine-chat-visible';

// The chat shows unless the stored value is exactly "false".
export function parseChatVisible(stored: string | null): boolean {
  return stored !== 'false';
}
