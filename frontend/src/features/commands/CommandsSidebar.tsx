import { ClipboardPaste, Pencil, Pin, Play } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { DragEvent, ReactNode } from 'react';
import { services } from '../../bridge';
import { commandStore, terminalStore, useCommandStore, useQuickSelectStore } from '../../ui/stores';
import { commandLabel, commandTextToUse } from '../../core/stores/commandStore';
import type { Command } from '../../core/stores/commandStore';
import { Button, ContextMenuOn, KeyBadge, MenuItem, MenuSeparator, Tip } from '../../ui';
import { typeIntoTerminal } from '../terminal';
import { CommandEditDialog, RenameCommandDialog } from './CommandDialogs';
import type { EditMode } from './CommandDialogs';

// Types the command's next text into the active tab (its one-off edit is used up).
function applyCommand(id: string, run: boolean): void {
  const tab = terminalStore.getState().activeTabId;
  const text = commandStore.getState().consumeCommandText(id);
  if (text !== undefined && tab) void typeIntoTerminal(tab, text, run);
}

function tooltip(c: Command): string {
  const parts: string[] = [];
  if (c.name) parts.push(c.name);
  parts.push(commandTextToUse(c));
  if (c.originalQuestion) parts.push(`Generated from: ${c.originalQuestion}`);
  return parts.join('\n');
}

function IconButton(props: { label: string; onClick: () => void; children: ReactNode }): React.JSX.Element {
  return (
    <Tip content={props.label} side="left">
      <button
        type="button"
        aria-label={props.label}
        className="flex h-6 w-6 items-center justify-center rounded text-muted hover:bg-hover hover:text-fg"
        onClick={(event) => {
          event.stopPropagation();
          props.onClick();
        }}
      >
        {props.children}
      </button>
    </Tip>
  );
}

interface CardProps {
  command: Command;
  onEdit: (mode: EditMode, c: Command) => void;
  onRename: (c: Command) => void;
  // The id of the pinned command being dragged; null for a card that cannot be dragged.
  draggedRef: React.RefObject<string | null> | null;
}

function CommandCard({ command: c, onEdit, onRename, draggedRef }: CardProps): React.JSX.Element {
  const badge = useQuickSelectStore((s) => (s.visible ? s.commandFkeys[c.id] : undefined));
  const [over, setOver] = useState(false);
  const dragProps = draggedRef
    ? {
        draggable: true,
        onDragStart: (event: DragEvent) => {
          draggedRef.current = c.id;
          event.dataTransfer.effectAllowed = 'move';
          event.dataTransfer.setData('text/plain', c.id);
        },
        onDragOver: (event: DragEvent) => {
          if (!draggedRef.current) return;
          event.preventDefault();
          setOver(true);
        },
        onDragLeave: () => setOver(false),
        onDrop: (event: DragEvent) => {
          event.preventDefault();
          setOver(false);
          const dragged = draggedRef.current;
          draggedRef.current = null;
          if (dragged) commandStore.getState().reorderPinned(dragged, c.id);
        },
        onDragEnd: () => {
          draggedRef.current = null;
          setOver(false);
        },
      }
    : {};
  const items = (
    <>
      <MenuItem onSelect={() => commandStore.getState().togglePin(c.id)}>{c.pinned ? 'Unpin' : 'Pin'}</MenuItem>
      <MenuItem onSelect={() => onEdit('permanent', c)}>Edit</MenuItem>
      <MenuItem onSelect={() => onEdit('temporary', c)}>Edit/Append for next use</MenuItem>
      <MenuItem onSelect={() => onRename(c)}>Rename</MenuItem>
      <MenuSeparator />
      <MenuItem onSelect={() => commandStore.getState().removeCommand(c.id)}>Remove</MenuItem>
    </>
  );
  return (
    <ContextMenuOn items={items}>
      <li
        {...dragProps}
        className={`group relative flex min-h-8 items-center gap-1.5 rounded border px-2 py-1 ${over ? 'border-accent' : 'border-line'} bg-raised`}
        data-testid="command-card"
        data-pinned={c.pinned}
      >
        {c.pinned ? <Pin size={12} className="shrink-0 text-accent" aria-label="Pinned" /> : null}
        {badge ? <KeyBadge label={badge} /> : null}
        <Tip content={tooltip(c)} side="left">
          <span className="min-w-0 flex-1 truncate font-mono text-[12px]" data-testid="command-label">
            {commandLabel(c)}
          </span>
        </Tip>
        <span className="absolute top-0.5 right-1 hidden gap-0.5 rounded bg-raised group-focus-within:flex group-hover:flex">
          <IconButton label="Copy to Terminal" onClick={() => applyCommand(c.id, false)}>
            <ClipboardPaste size={13} />
          </IconButton>
          <IconButton label="Execute in Terminal" onClick={() => applyCommand(c.id, true)}>
            <Play size={13} />
          </IconButton>
          <IconButton label="Edit Command" onClick={() => onEdit('permanent', c)}>
            <Pencil size={13} />
          </IconButton>
        </span>
      </li>
    </ContextMenuOn>
  );
}

type SaveLabel = 'Save Pinned' | 'Saving...' | 'Saved!' | 'Save failed';

function useSavePinned(): { label: SaveLabel; busy: boolean; save: () => void } {
  const [label, setLabel] = useState<SaveLabel>('Save Pinned');
  const timer = useRef(0);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const show = (next: SaveLabel, ms: number): void => {
    setLabel(next);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setLabel('Save Pinned'), ms);
  };
  const save = (): void => {
    const pinned = commandStore
      .getState()
      .commands.filter((c) => c.pinned)
      .map((c) => ({ Command: c.command, OriginalQuestion: c.originalQuestion, Name: c.name ?? '' }));
    setLabel('Saving...');
    services.SettingsService.SavePinnedCommands(pinned).then(
      () => show('Saved!', 2000),
      (error: unknown) => {
        console.warn(`commands: could not save the pinned commands: ${error instanceof Error ? error.message : ''}`);
        show('Save failed', 3000);
      },
    );
  };
  return { label, busy: label === 'Saving...', save };
}

export function CommandsSidebar(): React.JSX.Element {
  const commands = useCommandStore((s) => s.commands);
  const addOpen = useCommandStore((s) => s.addCommandDialogOpen);
  const [edit, setEdit] = useState<{ mode: EditMode; id: string } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const dragged = useRef<string | null>(null);
  const saver = useSavePinned();

  const pinned = commands.filter((c) => c.pinned);
  const unpinned = commands.filter((c) => !c.pinned);
  const editing = edit ? (commands.find((c) => c.id === edit.id) ?? null) : null;
  const renamingCommand = renaming ? (commands.find((c) => c.id === renaming) ?? null) : null;
  const onEdit = (mode: EditMode, c: Command): void => setEdit({ mode, id: c.id });
  const onRename = (c: Command): void => setRenaming(c.id);

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <h2 className="px-3 pt-2 pb-1 text-[12px] font-semibold tracking-wide text-muted uppercase">Commands</h2>
      <div className="min-h-0 flex-1 overflow-y-auto px-2" data-testid="command-list">
        {commands.length === 0 ? <p className="px-1 py-2 text-muted">No commands yet</p> : null}
        <ul className="flex flex-col gap-1">
          {pinned.map((c) => (
            <CommandCard key={c.id} command={c} onEdit={onEdit} onRename={onRename} draggedRef={dragged} />
          ))}
        </ul>
        {pinned.length && unpinned.length ? <hr className="my-2 border-line" data-testid="command-divider" /> : null}
        <ul className="flex flex-col gap-1">
          {unpinned.map((c) => (
            <CommandCard key={c.id} command={c} onEdit={onEdit} onRename={onRename} draggedRef={null} />
          ))}
        </ul>
      </div>
      <div className="flex flex-wrap gap-1 border-t border-line p-2">
        <Button size="sm" onClick={() => commandStore.getState().setAddCommandDialogOpen(true)}>
          Add Command
        </Button>
        <Tip content={pinned.length === 0 ? 'Pin a command first' : ''} side="top">
          <span>
            <Button size="sm" onClick={saver.save} disabled={saver.busy || pinned.length === 0}>
              {saver.label}
            </Button>
          </span>
        </Tip>
        <Button size="sm" onClick={() => commandStore.getState().clearAll()}>
          Remove Unpinned
        </Button>
      </div>
      <CommandEditDialog
        mode="add"
        command={null}
        open={addOpen}
        onOpenChange={(open) => commandStore.getState().setAddCommandDialogOpen(open)}
      />
      <CommandEditDialog
        mode={edit?.mode ?? 'permanent'}
        command={editing}
        open={!!editing}
        onOpenChange={(open) => (open ? undefined : setEdit(null))}
      />
      <RenameCommandDialog
        command={renamingCommand}
        open={!!renamingCommand}
        onOpenChange={(open) => (open ? undefined : setRenaming(null))}
      />
    </div>
  );
}
