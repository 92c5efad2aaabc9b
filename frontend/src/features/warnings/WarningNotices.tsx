import { X } from 'lucide-react';
import { useRef } from 'react';
import type { KeyboardEvent } from 'react';
import type { WarningEntry } from '../../core/stores/warningsStore';
import { Tip } from '../../ui';
import { useWarningsStore, warningsStore } from '../../ui/stores';
import { returnFocusToTerminal } from './focus';
import { noticeKey } from './keys';
import './warnings.css';

// More open notices than this wait behind a "+N more" button that opens the list.
const shownNotices = 3;

function Notice(props: { entry: WarningEntry; newest: boolean }): React.JSX.Element {
  const { entry } = props;
  const box = useRef<HTMLDivElement>(null);
  const dismiss = (): void => {
    const hadFocus = !!box.current?.contains(document.activeElement);
    warningsStore.getState().dismiss(entry.id);
    if (hadFocus) returnFocusToTerminal();
  };
  const onKeyDown = (event: KeyboardEvent): void => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    dismiss();
  };
  return (
    <div
      ref={box}
      data-testid="warning-notice"
      data-code={entry.code}
      onKeyDown={onKeyDown}
      className="warning-notice pointer-events-auto rounded-md border border-warn bg-raised py-1.5 pr-1.5 pl-3 text-fg shadow-lg"
    >
      <div className="flex h-6 items-center gap-2 text-[12px]">
        <span aria-hidden className="w-3.5 shrink-0 text-[14px] text-warn">
          ⚠
        </span>
        <span className="min-w-0 truncate font-mono text-warn" data-testid="warning-code">
          {entry.code || 'Warning'}
        </span>
        {entry.count > 1 ? <span className="shrink-0 font-mono text-muted">×{entry.count}</span> : null}
        <span className="flex-1" />
        {props.newest ? (
          <Tip content={`${noticeKey} moves the keyboard here, Esc dismisses`} side="bottom">
            <kbd className="shrink-0 rounded border border-line px-1 font-mono text-[11px] leading-4 text-muted">
              {noticeKey}
            </kbd>
          </Tip>
        ) : null}
        <Tip content="Dismiss (Esc)" side="left">
          <button
            type="button"
            data-action="dismiss"
            aria-label={`Dismiss warning ${entry.code}`.trim()}
            onClick={dismiss}
            className="flex h-6 w-6 shrink-0 items-center justify-center rounded text-muted hover:bg-hover hover:text-fg"
          >
            <X size={14} />
          </button>
        </Tip>
      </div>
      <p className="line-clamp-4 pr-1.5 pl-[22px] text-[13px] leading-[18px] break-words" data-testid="warning-message">
        {entry.message}
      </p>
    </div>
  );
}

// The notices of new warnings, stacked in the terminal's top right-hand corner (the oldest
// output, the least needed), newest on top; the frame places them in a positioned box.
// They never take the keyboard: F8 reaches them, Escape dismisses one.
export function WarningNotices(): React.JSX.Element {
  const entries = useWarningsStore((s) => s.entries);
  const open = entries.filter((e) => e.noticeOpen);
  const shown = open.slice(0, shownNotices);
  const more = open.length - shown.length;
  return (
    <section
      aria-label={`Warnings (${noticeKey})`}
      aria-live="polite"
      data-testid="warning-notices"
      className="pointer-events-none absolute top-2 right-3 z-30 flex w-[min(26rem,calc(100%-1.5rem))] flex-col gap-2"
    >
      {shown.map((entry, i) => (
        <Notice key={entry.id} entry={entry} newest={i === 0} />
      ))}
      {more > 0 ? (
        <button
          type="button"
          onClick={() => warningsStore.getState().openList()}
          className="pointer-events-auto self-end rounded border border-line bg-raised px-2 text-[12px] leading-6 text-muted shadow-lg hover:bg-hover hover:text-fg"
        >
          +{more} more
        </button>
      ) : null}
    </section>
  );
}
