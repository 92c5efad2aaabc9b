import * as Tabs from '@radix-ui/react-tabs';
import { useRef, useState } from 'react';
import { copyForUser, services } from '../../bridge';
import { terminalStore, useTerminalStore } from '../../ui/stores';
import { Button, DialogShell } from '../../ui';
import { readTerminalText } from './actions';

const defaultContextLines = 200;

type Filtered =
  { state: 'idle' } | { state: 'loading' } | { state: 'done'; text: string } | { state: 'failed'; error: string };

// A frozen text copy of the active terminal beside exactly what a model would receive.
export function CopyModeDialog(): React.JSX.Element {
  const open = useTerminalStore((s) => s.copyModeOpen);
  const activeTabId = useTerminalStore((s) => s.activeTabId);
  const [tab, setTab] = useState<'complete' | 'filtered'>('complete');
  const [complete, setComplete] = useState('');
  const [filtered, setFiltered] = useState<Filtered>({ state: 'idle' });
  const [lines, setLines] = useState(defaultContextLines);
  const [copied, setCopied] = useState(false);
  const request = useRef(0);

  // The copy is taken when the dialog opens (or the active tab changes under it).
  const [takenFor, setTakenFor] = useState({ open: false, activeTabId });
  if (takenFor.open !== open || takenFor.activeTabId !== activeTabId) {
    setTakenFor({ open, activeTabId });
    if (open) {
      setTab('complete');
      setFiltered({ state: 'idle' });
      setCopied(false);
      setComplete(readTerminalText(activeTabId));
    }
  }

  const fetchFiltered = async (): Promise<void> => {
    const id = ++request.current;
    setFiltered({ state: 'loading' });
    let n = defaultContextLines;
    try {
      const config = await services.SettingsService.GetSettings();
      if (config.ContextLines > 0) n = config.ContextLines;
    } catch {
      // The default line count serves when the configuration cannot be read.
    }
    if (id !== request.current) return;
    setLines(n);
    try {
      const text = await services.LLMService.FilterText(readTerminalText(activeTabId, n));
      if (id === request.current) setFiltered({ state: 'done', text });
    } catch (error) {
      if (id === request.current) {
        setFiltered({ state: 'failed', error: (error instanceof Error && error.message) || 'Filtering failed' });
      }
    }
  };

  const choose = (value: string): void => {
    const next = value === 'filtered' ? 'filtered' : 'complete';
    setTab(next);
    setCopied(false);
    if (next === 'filtered' && filtered.state === 'idle') void fetchFiltered();
  };

  const refresh = (): void => {
    if (tab === 'complete') setComplete(readTerminalText(activeTabId));
    else void fetchFiltered();
  };

  const shown = tab === 'complete' ? complete : filtered.state === 'done' ? filtered.text : null;
  const copyAll = (): void => {
    if (shown === null) return;
    copyForUser(shown).then(
      () => {
        setCopied(true);
        window.setTimeout(() => setCopied(false), 1500);
      },
      (error: unknown) => console.warn('copy mode: could not copy', error),
    );
  };

  // Ctrl+C on a selection in the snapshot is a copy like Copy All: it is cleared too.
  const copySelection = (event: React.ClipboardEvent<HTMLTextAreaElement>): void => {
    const { value, selectionStart, selectionEnd } = event.currentTarget;
    const selected = value.slice(selectionStart, selectionEnd);
    if (!selected) return;
    event.preventDefault();
    copyForUser(selected).catch((error: unknown) => console.warn('copy mode: could not copy', error));
  };

  const area = 'h-[50vh] w-full resize-none rounded border border-line bg-raised p-2 font-mono text-[12px] text-fg';
  return (
    <DialogShell
      open={open}
      onOpenChange={(next) => terminalStore.getState().setCopyModeOpen(next)}
      title="Copy Mode"
      description="Frozen snapshot — use Copy All, or select and press Ctrl+C"
      width="min(64rem, calc(100vw - 2rem))"
      testId="copy-mode-dialog"
      footer={
        <>
          <Button onClick={refresh}>Refresh</Button>
          <Button onClick={copyAll} disabled={shown === null}>
            {copied ? 'Copied!' : 'Copy All'}
          </Button>
          <Button variant="primary" onClick={() => terminalStore.getState().setCopyModeOpen(false)}>
            Close
          </Button>
        </>
      }
    >
      <Tabs.Root value={tab} onValueChange={choose} className="flex flex-col gap-2">
        <Tabs.List className="flex gap-1 border-b border-line">
          {(['complete', 'filtered'] as const).map((value) => (
            <Tabs.Trigger
              key={value}
              value={value}
              className="-mb-px border-b-2 border-transparent px-3 py-1 text-[13px] text-muted data-[state=active]:border-accent data-[state=active]:text-fg"
            >
              {value}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        <Tabs.Content value="complete">
          <textarea
            readOnly
            className={area}
            value={complete}
            onCopy={copySelection}
            aria-label="Complete terminal text"
          />
        </Tabs.Content>
        <Tabs.Content value="filtered" className="flex flex-col gap-2">
          {filtered.state === 'loading' ? <p className="text-muted">Filtering…</p> : null}
          {filtered.state === 'failed' ? <p className="text-warn">⚠ {filtered.error}</p> : null}
          {filtered.state === 'done' ? (
            <textarea
              readOnly
              className={area}
              value={filtered.text}
              onCopy={copySelection}
              aria-label="Filtered terminal text"
            />
          ) : null}
          <p className="text-[12px] text-muted">
            Exactly what the model would receive: the last {lines} lines of this terminal, with credentials and ANSI
            control sequences removed.
          </p>
        </Tabs.Content>
      </Tabs.Root>
      <p className="mt-2 text-[12px] text-muted">
        Tip: hold <span className="font-mono text-fg">Shift</span> while dragging in the terminal to select text even
        when a TUI app has taken over the mouse.
      </p>
    </DialogShell>
  );
}
