// The chat commands typed into the chat input: which one a line is, and the replies
// that need no backend.

export type ChatCommand =
  | { kind: 'clear' }
  | { kind: 'theme'; theme: string }
  | { kind: 'help' }
  | { kind: 'filter'; line: string }
  | { kind: 'model'; model: string }
  | { kind: 'context'; lines: number | null }
  | { kind: 'refresh' }
  | { kind: 'export'; format: string | null }
  | { kind: 'rename'; label: string }
  | { kind: 'exit' };

export const helpText = [
  '/clear - Clear chat history for current tab',
  '/model <provider:model> - Switch LLM provider and model (e.g., /model openai:gpt-4)',
  '/context <lines> - Set terminal context window size',
  '/refresh - Force re-capture terminal content',
  '/filter add|list|remove - Manage sensitive data filter patterns',
  '/export json|txt - Export current session chat history',
  '/rename <label> - Rename current terminal tab',
  '/theme dark|light - Switch color scheme',
  '/exit - Close all terminal sessions and quit the application',
  '/help - Show this help message',
].join('\n');

// A command that takes an argument: the argument after "name ", or null when there is
// none (the line is then a question for the model).
function argumentOf(line: string, name: string): string | null {
  if (!line.startsWith(`${name} `)) return null;
  const argument = line.slice(name.length + 1).trim();
  return argument === '' ? null : argument;
}

// The command a trimmed chat line names, or null when the line goes to the model.
export function parseChatCommand(line: string): ChatCommand | null {
  if (line === '/clear') return { kind: 'clear' };
  if (line === '/help') return { kind: 'help' };
  if (line === '/refresh') return { kind: 'refresh' };
  if (line === '/exit') return { kind: 'exit' };
  if (line.startsWith('/filter')) return { kind: 'filter', line };
  if (line.startsWith('/export')) {
    const format = line.slice('/export'.length).trim() || 'json';
    return { kind: 'export', format: format === 'json' || format === 'txt' ? format : null };
  }
  const theme = argumentOf(line, '/theme');
  if (theme !== null) return { kind: 'theme', theme };
  const model = argumentOf(line, '/model');
  if (model !== null) return { kind: 'model', model };
  const lines = argumentOf(line, '/context');
  if (lines !== null) return { kind: 'context', lines: /^[+-]?\d+$/.test(lines) ? Number.parseInt(lines, 10) : null };
  const label = argumentOf(line, '/rename');
  if (label !== null) return { kind: 'rename', label };
  return null;
}

// The failure text of a bound call, or "Unknown error" when it has none.
export function failureText(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message || 'Unknown error';
}

export const replies = {
  themeSet: (theme: string) => `Theme set to ${theme}`,
  invalidTheme: (theme: string) => `Invalid theme: "${theme}". Use: /theme dark|light`,
  filterError: (message: string) => `Filter error: ${message}`,
  error: (message: string) => `Error: ${message}`,
  contextUsage: 'Usage: /context <number>',
  exportUsage: 'Usage: /export json|txt',
  exported: (path: string) => `Exported to: ${path}`,
  exportError: (message: string) => `Export error: ${message}`,
  renamed: (label: string) => `Tab renamed to ${label}`,
};
