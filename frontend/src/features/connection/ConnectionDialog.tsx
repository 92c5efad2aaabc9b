import { useState } from 'react';
import { Button, DialogShell } from '../../ui';
import { openLocalTerminal } from '../terminal/actions';

// The dialog that opens every terminal tab (for now: a local shell).
export function ConnectionDialog(props: {
  open: boolean;
  onOpenChange(open: boolean): void;
  initial?: unknown;
}): React.JSX.Element {
  const [error, setError] = useState('');
  const local = (): void => {
    setError('');
    openLocalTerminal().then(
      () => props.onOpenChange(false),
      (failure: unknown) => setError((failure instanceof Error && failure.message) || 'Failed to open terminal'),
    );
  };
  return (
    <DialogShell open={props.open} onOpenChange={props.onOpenChange} title="New Terminal">
      <div className="flex flex-col gap-2">
        <Button className="h-auto flex-col items-start py-2" onClick={local}>
          <span>Local</span>
          <span className="text-[12px] text-muted">Open a shell on this machine</span>
        </Button>
        {error ? <p className="text-warn">⚠ {error}</p> : null}
      </div>
    </DialogShell>
  );
}
