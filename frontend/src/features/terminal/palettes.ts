import type { ITheme } from '@xterm/xterm';
import type { Theme } from '../../core/theme';

// The two 16-colour palettes of the terminal, following the UI theme.
export const terminalPalettes = {
  dark: {
    background: '#0d0d0d',
    foreground: '#d4d4d4',
    cursor: '#d4d4d4',
    black: '#2e3436',
    brightBlack: '#555753',
    red: '#cc0000',
    brightRed: '#ef2929',
    green: '#4e9a06',
    brightGreen: '#8ae234',
    yellow: '#c4a000',
    brightYellow: '#fce94f',
    blue: '#3465a4',
    brightBlue: '#729fcf',
    magenta: '#75507b',
    brightMagenta: '#ad7fa8',
    cyan: '#06989a',
    brightCyan: '#34e2e2',
    white: '#d3d7cf',
    brightWhite: '#eeeeec',
  },
  light: {
    background: '#ffffff',
    foreground: '#1e1e1e',
    cursor: '#1e1e1e',
    black: '#1e1e1e',
    brightBlack: '#767676',
    red: '#c4281c',
    brightRed: '#d1261a',
    green: '#1a7f37',
    brightGreen: '#22863a',
    yellow: '#8a6d00',
    brightYellow: '#8a7500',
    blue: '#0e52c0',
    brightBlue: '#2563d6',
    magenta: '#9c2aa0',
    brightMagenta: '#b432b8',
    cyan: '#0f7e8c',
    brightCyan: '#0e6e8c',
    white: '#5c5c5c',
    brightWhite: '#3a3a3a',
  },
} as const satisfies Record<Theme, ITheme>;

export const terminalFontFamily = "'JetBrains Mono', 'Fira Code', 'Cascadia Code', 'Consolas', monospace";

// The theme the page root carries now.
export function currentTheme(): Theme {
  return document.documentElement.classList.contains('light') ? 'light' : 'dark';
}
