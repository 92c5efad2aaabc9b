import type { ConnectionForm } from '../../core/connection/connectionForm';
import { parseJumpHosts } from '../../core/connection/jumpHosts';
import { Note, TextField } from './formControls';

// "Jump via": the hosts an SSH connection goes through, checked as the user types.
export function JumpViaField(props: {
  form: ConnectionForm;
  set: (change: Partial<ConnectionForm>) => void;
}): React.JSX.Element {
  const error = parseJumpHosts(props.form.jumpHosts).error;
  return (
    <>
      <TextField
        label="Jump via"
        placeholder="user@bastion:22, …"
        value={props.form.jumpHosts}
        onText={(jumpHosts) => props.set({ jumpHosts })}
        aria-invalid={error !== null}
        mono
      />
      {error ? <Note warn>⚠ {error}</Note> : null}
    </>
  );
}
