import { useEffect, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import { terminalStore, useQuickSelectStore, useTerminalStore } from '../../ui/stores';
import type { Tab } from '../../core/stores/terminalStore';
import { canSaveAsTmux, isRemoteTab } from '../../core/terminal/savedHosts';
import { ContextMenuOn, KeyBadge, MenuItem, Tip } from '../../ui';
import { closeTab, renameAndSaveTmux, renameTab, saveRemoteTab } from './tabActions';

type Editing = { id: string; mode: 'rename' | 'tmux' } | null;

function RenameField(props: {
  initial: string;
  onCommit: (text: string) => void;
  onCancel: () => void;
}): React.JSX.Element {
  const [text, setText] = useState(props.initial);
  const [done, setDone] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  // Opened from a context menu: take the focus once the menu has gone.
  useEffect(() => {
    const frame = requestAnimationFrame(() => input.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);
  const commit = (): void => {
    if (done) return;
    setDone(true);
    props.onCommit(text);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>): void => {
    if (event.key === 'Enter') commit();
    if (event.key === 'Escape') {
      setDone(true);
      props.onCancel();
    }
  };
  return (
    <input
      ref={input}
      autoFocus
      aria-label="Tab name"
      className="h-6 min-w-0 flex-1 rounded border border-accent bg-raised px-1 text-[13px] text-fg outline-none"
      value={text}
      onChange={(event) => setText(event.target.value)}
      onKeyDown={onKeyDown}
      onBlur={commit}
      onFocus={(event) => event.target.select()}
      onClick={(event) => event.stopPropagation()}
    />
  );
}

function tooltip(tab: Tab): string {
  return isRemoteTab(tab) && tab.host ? `${tab.name}\n${tab.host}:${tab.port ?? ''}` : tab.name;
}

function TabRow(props: { tab: Tab; active: boolean; editing: Editing; setEditing: (e: Editing) => void }) {
  const { tab, active, editing, setEditing } = props;
  const badge = useQuickSelectStore((s) => (s.visible ? s.terminalFkeys[tab.id] : undefined));
  const dot = tab.degraded ? 'bg-warn' : active ? 'bg-ok' : 'bg-idle';
  const isEditing = editing?.id === tab.id;
  const stopEditing = (): void => setEditing(null);

  const items = (
    <>
      <MenuItem onSelect={() => setEditing({ id: tab.id, mode: 'rename' })}>Rename</MenuItem>
      {canSaveAsTmux(tab) ? (
        <MenuItem onSelect={() => setEditing({ id: tab.id, mode: 'tmux' })}>Rename and Save tmux session</MenuItem>
      ) : null}
      {tab.savedHostId ? (
        <MenuItem disabled>Saved</MenuItem>
      ) : isRemoteTab(tab) ? (
        <MenuItem onSelect={() => void saveRemoteTab(tab)}>Save Terminal</MenuItem>
      ) : null}
    </>
  );

  return (
    <ContextMenuOn items={items}>
      <li
        className={`group flex h-7 cursor-default items-center gap-1.5 rounded px-2 ${active ? 'bg-hover' : 'hover:bg-hover'}`}
        onClick={() => terminalStore.getState().setActiveTab(tab.id)}
        data-testid="tab-row"
        data-tab-id={tab.id}
        data-active={active}
        aria-current={active ? 'true' : undefined}
      >
        <span className={`inline-block h-2 w-2 shrink-0 rounded-full ${dot}`} data-testid="tab-dot" />
        {badge ? <KeyBadge label={badge} /> : null}
        {isEditing ? (
          <RenameField
            initial={tab.name}
            onCancel={stopEditing}
            onCommit={(text) => {
              stopEditing();
              if (editing.mode === 'tmux') void renameAndSaveTmux(tab, text);
              else renameTab(tab, text);
            }}
          />
        ) : (
          <Tip content={tooltip(tab)}>
            <span className="min-w-0 flex-1 truncate" data-testid="tab-name">
              {tab.name}
            </span>
          </Tip>
        )}
        {tab.degraded ? (
          <Tip content={tab.degradedMsg || 'Text extraction not available'}>
            <span className="shrink-0 text-warn">⚠</span>
          </Tip>
        ) : null}
        <button
          type="button"
          aria-label={`Close ${tab.name}`}
          className="flex h-5 w-5 shrink-0 items-center justify-center rounded text-[14px] leading-none text-muted opacity-0 group-hover:opacity-100 hover:bg-raised hover:text-fg focus-visible:opacity-100"
          onClick={(event) => {
            event.stopPropagation();
            void closeTab(tab.id);
          }}
        >
          ×
        </button>
      </li>
    </ContextMenuOn>
  );
}

export function TabList(): React.JSX.Element {
  const tabs = useTerminalStore((s) => s.tabs);
  const activeTabId = useTerminalStore((s) => s.activeTabId);
  const [editing, setEditing] = useState<Editing>(null);
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <h2 className="px-3 pt-2 pb-1 text-[12px] font-semibold tracking-wide text-muted uppercase">Terminals</h2>
      <ul className="min-h-0 flex-1 overflow-y-auto px-1" data-testid="tab-list">
        {tabs.map((tab) => (
          <TabRow key={tab.id} tab={tab} active={tab.id === activeTabId} editing={editing} setEditing={setEditing} />
        ))}
      </ul>
    </div>
  );
}
