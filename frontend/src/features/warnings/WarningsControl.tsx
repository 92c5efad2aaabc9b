import * as RadixDialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import { useRef } from 'react';
import { unreadCount, warningTime } from '../../core/stores/warningsStore';
import { Button, Tip } from '../../ui';
import { useWarningsStore, warningsStore } from '../../ui/stores';
import { returnFocusToTerminal } from './focus';

function WarningList(): React.JSX.Element {
  const entries = useWarningsStore((s) => s.entries);
  if (!entries.length) return <p className="px-3 py-4 text-[13px] text-muted">No warnings.</p>;
  return (
    <ol className="divide-y divide-line">
      {entries.map((entry) => (
        <li key={entry.id} className="px-3 py-2" data-testid="warning-row" data-code={entry.code}>
          <div className="flex h-5 items-center gap-2 text-[12px]">
            <span aria-hidden className="text-warn">
              ⚠
            </span>
            <span className="min-w-0 flex-1 truncate font-mono text-warn" data-testid="warning-code">
              {entry.code || 'Warning'}
            </span>
            {entry.count > 1 ? (
              <span className="shrink-0 font-mono text-muted" aria-label={`${entry.count} times`}>
                ×{entry.count}
              </span>
            ) : null}
            <time className="shrink-0 font-mono text-muted" dateTime={new Date(entry.lastAt).toISOString()}>
              {warningTime(entry.lastAt)}
            </time>
          </div>
          <p className="text-[13px] leading-[18px] break-words whitespace-pre-wrap" data-testid="warning-message">
            {entry.message}
          </p>
        </li>
      ))}
    </ol>
  );
}

// The status bar's "⚠ N": how many warnings are listed, amber while some are unread. It
// opens the list of them, newest first, in a panel above it; Escape closes the panel and
// the keyboard goes back to the active terminal.
export function WarningsControl(): React.JSX.Element | null {
  const count = useWarningsStore((s) => s.entries.length);
  const unread = useWarningsStore(unreadCount);
  const open = useWarningsStore((s) => s.listOpen);
  const list = useRef<HTMLDivElement>(null);
  if (!count && !open) return null;
  const label = `${count} ${count === 1 ? 'warning' : 'warnings'}${unread ? `, ${unread} new` : ''}`;
  return (
    <RadixDialog.Root
      open={open}
      onOpenChange={(next) => (next ? warningsStore.getState().openList() : warningsStore.getState().closeList())}
    >
      <Tip content={label} side="top">
        <RadixDialog.Trigger asChild>
          <button
            type="button"
            aria-label={`Warnings: ${label}`}
            data-testid="warnings-button"
            data-unread={unread > 0}
            className={`flex h-6 items-center gap-1 rounded px-1.5 font-mono hover:bg-hover ${unread ? 'text-warn' : 'text-muted'}`}
          >
            <span aria-hidden>⚠</span>
            {count}
          </button>
        </RadixDialog.Trigger>
      </Tip>
      <RadixDialog.Portal>
        <RadixDialog.Content
          data-testid="warnings-list"
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            list.current?.focus();
          }}
          onCloseAutoFocus={(event) => {
            if (returnFocusToTerminal()) event.preventDefault();
          }}
          className="fixed right-3 bottom-9 z-50 flex max-h-[min(28rem,calc(100vh-4rem))] w-[min(28rem,calc(100vw-1.5rem))] flex-col rounded-md border border-line bg-panel text-fg shadow-xl focus:outline-none"
        >
          <div className="flex h-9 shrink-0 items-center gap-2 border-b border-line pr-2 pl-3">
            <RadixDialog.Title className="flex-1 text-[14px] font-semibold">Warnings</RadixDialog.Title>
            <Button size="sm" variant="ghost" disabled={!count} onClick={() => warningsStore.getState().clear()}>
              Clear
            </Button>
            <RadixDialog.Close asChild>
              <button
                type="button"
                aria-label="Close"
                className="flex h-6 w-6 items-center justify-center rounded text-muted hover:bg-hover hover:text-fg"
              >
                <X size={14} />
              </button>
            </RadixDialog.Close>
          </div>
          <RadixDialog.Description className="sr-only">The latest warnings, newest first.</RadixDialog.Description>
          <div
            ref={list}
            tabIndex={0}
            className="min-h-0 flex-1 overflow-auto rounded-b-md focus-visible:outline-offset-[-2px]"
            data-testid="warnings-scroll"
          >
            <WarningList />
          </div>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
