import { useState } from 'react';
import type { KeyboardEvent } from 'react';
import { commandStore, terminalStore } from '../../ui/stores';
import { commandTextToUse } from '../../core/stores/commandStore';
import type { Command } from '../../core/stores/commandStore';
import { Button, DialogShell, Field, Input, TextArea } from '../../ui';

export type EditMode = 'add' | 'permanent' | 'temporary';

const titles = {
  add: 'Add Command',
  permanent: 'Edit Command',
  temporary: 'Edit/Append for Next Use',
} satisfies Record<EditMode, string>;

const namePlaceholder = 'e.g. Restart nginx';

// Add, edit, or edit only the next use of a command.
export function CommandEditDialog(props: {
  mode: EditMode;
  command: Command | null;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}): React.JSX.Element {
  const { mode, command, open } = props;
  const [text, setText] = useState('');
  const [name, setName] = useState('');

  // The fields start from the command whenever the dialog opens or is given another one.
  const [shown, setShown] = useState({ open: false, mode, command });
  if (shown.open !== open || shown.mode !== mode || shown.command !== command) {
    setShown({ open, mode, command });
    if (open) {
      setText(mode === 'add' || !command ? '' : commandTextToUse(command));
      setName(mode === 'add' || !command ? '' : (command.name ?? ''));
    }
  }

  const save = (): void => {
    const trimmed = text.trim();
    if (!trimmed) return;
    const store = commandStore.getState();
    const trimmedName = name.trim();
    if (mode === 'add') {
      store.addCommand(terminalStore.getState().activeTabId, {
        command: trimmed,
        originalQuestion: '',
        ...(trimmedName ? { name: trimmedName } : {}),
      });
    } else if (command && mode === 'permanent') {
      store.editCommand(command.id, trimmed);
      store.renameCommand(command.id, trimmedName);
    } else if (command) {
      store.editForNextUse(command.id, trimmed);
    }
    props.onOpenChange(false);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>): void => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      save();
    }
  };

  return (
    <DialogShell
      open={open}
      onOpenChange={props.onOpenChange}
      title={titles[mode]}
      width="36rem"
      testId="command-edit-dialog"
      footer={
        <>
          <Button onClick={() => props.onOpenChange(false)}>Cancel</Button>
          <Button variant="primary" onClick={save} disabled={!text.trim()}>
            Save
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        {mode !== 'temporary' ? (
          <Field
            label="Name (optional)"
            htmlFor="command-name"
            hint="A custom name replaces the command text in the sidebar. Hover to see the full command."
          >
            <Input
              id="command-name"
              placeholder={namePlaceholder}
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </Field>
        ) : null}
        <TextArea
          aria-label="Command"
          rows={12}
          autoFocus
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <p className="text-[12px] text-muted">
          {mode === 'temporary'
            ? 'Applies once on next use — Ctrl+Enter to save, Esc to cancel'
            : 'Ctrl+Enter to save, Esc to cancel'}
        </p>
      </div>
    </DialogShell>
  );
}

export function RenameCommandDialog(props: {
  command: Command | null;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}): React.JSX.Element {
  const [name, setName] = useState('');
  // The field starts from the command's name whenever the dialog opens or is given another one.
  const [shown, setShown] = useState({ open: false, command: props.command });
  if (shown.open !== props.open || shown.command !== props.command) {
    setShown({ open: props.open, command: props.command });
    if (props.open) setName(props.command?.name ?? '');
  }
  const save = (): void => {
    if (props.command) commandStore.getState().renameCommand(props.command.id, name.trim());
    props.onOpenChange(false);
  };
  return (
    <DialogShell
      open={props.open}
      onOpenChange={props.onOpenChange}
      title="Rename Command"
      testId="rename-command-dialog"
      footer={
        <>
          <Button onClick={() => props.onOpenChange(false)}>Cancel</Button>
          <Button variant="primary" onClick={save}>
            Save
          </Button>
        </>
      }
    >
      <Field
        label="Name"
        htmlFor="rename-command"
        hint="Leave empty to clear the custom name. Press Enter to save, Esc to cancel."
      >
        <Input
          id="rename-command"
          autoFocus
          placeholder={namePlaceholder}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              save();
            }
          }}
        />
      </Field>
    </DialogShell>
  );
}
