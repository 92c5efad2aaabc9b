import type { ConnectionForm } from '../../core/connection/connectionForm';
import { parseJumpHosts } from '../../core/connection/jumpHosts';
import { Input } from '../../ui';
import { Labelled, Note } from './formControls';

// "Jump via": the hosts an SSH connection goes through, checked as the user types.
export function JumpViaField(props: {
  form: ConnectionForm;
  set: (change: Partial<ConnectionForm>) => void;
}): React.JSX.Element {
  const error = parseJumpHosts(props.form.jumpHosts).error;
  return (
    <>
      <Labelled label="Jump via">
        <Input
          placeholder="user@bastion:22, …"
          value={props.form.jumpHosts}
          onChange={(e) => props.set({ jumpHosts: e.target.value })}
          aria-invalid={error !== null}
          className="font-mono"
        />
      </Labelled>
      {error ? <Note warn>⚠ {error}</Note> : null}
    </>
  );
}
