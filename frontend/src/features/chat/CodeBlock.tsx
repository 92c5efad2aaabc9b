import { useEffect, useState } from 'react';
import { codeToHtml } from 'shiki';
import { commandStore, terminalStore } from '../../ui/stores';
import { useTheme } from '../../ui/theme';
import { codeAsCommand } from '../../core/chat/messages';
import { typeIntoTerminal } from '../terminal';

const shikiThemes = { dark: 'github-dark', light: 'github-light' } as const;

// Highlighted HTML of a block, or null while it is not ready (or the language is unknown
// and plain text failed too). Highlighting waits 50 ms so that a long answer appears first.
function useHighlighted(code: string, language: string, theme: 'dark' | 'light'): string | null {
  const [html, setHtml] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      const render = (lang: string) => codeToHtml(code, { lang, theme: shikiThemes[theme] });
      render(language)
        .catch(() => render('text'))
        .then(
          (out) => live && setHtml(out),
          () => undefined,
        );
    }, 50);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [code, language, theme]);
  return html;
}

function activeTab(): string {
  return terminalStore.getState().activeTabId;
}

// A code block of an answer: its language, the three actions that turn it into a command,
// and the code, highlighted after a moment.
export function CodeBlock(props: { code: string; language: string }): React.JSX.Element {
  const { theme } = useTheme();
  const command = codeAsCommand(props.code);
  const html = useHighlighted(command, props.language, theme);
  const actions = [
    {
      label: 'Save to Commands',
      run: () => commandStore.getState().addCommand(activeTab(), { command, originalQuestion: '' }),
    },
    { label: 'Copy to Terminal', run: () => void typeIntoTerminal(activeTab(), command, false) },
    { label: 'Execute in Terminal', run: () => void typeIntoTerminal(activeTab(), command, true) },
  ];
  return (
    <div className="my-2 overflow-hidden rounded border border-line bg-surface" data-testid="code-block">
      <div className="flex items-center gap-2 border-b border-line bg-raised px-2 py-1 text-[12px] text-muted">
        <span className="font-mono">{props.language}</span>
        <span className="ml-auto flex items-center gap-1.5">
          {actions.map((a, i) => (
            <span key={a.label} className="flex items-center gap-1.5">
              {i > 0 ? <span aria-hidden>|</span> : null}
              <button type="button" className="text-accent hover:underline focus-visible:underline" onClick={a.run}>
                {a.label}
              </button>
            </span>
          ))}
        </span>
      </div>
      {html ? (
        <div
          className="chat-code overflow-x-auto px-2 py-1.5 font-mono text-[12px]"
          dangerouslySetInnerHTML={{ __html: html }}
        />
      ) : (
        // Focusable as the highlighted code is (its pre carries a tab stop), so the keyboard
        // can scroll it and meets the same stops before and after highlighting.
        <pre tabIndex={0} className="overflow-x-auto px-2 py-1.5 font-mono text-[12px] text-fg">
          {command}
        </pre>
      )}
    </div>
  );
}
