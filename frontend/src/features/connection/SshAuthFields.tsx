import type { ConnectionForm } from '../../core/connection/connectionForm';
import { sshAuthChoices, sshAuthFields } from '../../core/connection/sshAuth';
import { Note, TextField } from './formControls';

// The SSH form's authentication: the choice, and the secret fields it takes. Automatic
// offers the password only as what is tried when the agent and the keys fail.
export function SshAuthFields(props: {
  form: ConnectionForm;
  set: (change: Partial<ConnectionForm>) => void;
}): React.JSX.Element {
  const { form, set } = props;
  const fields = sshAuthFields(form.authType);
  return (
    <>
      <fieldset className="flex flex-wrap items-center gap-x-4 gap-y-1 text-[13px]">
        <legend className="mb-1 text-[12px] text-muted">Authentication</legend>
        {sshAuthChoices.map((c) => (
          <label key={c.value} className="flex items-center gap-1.5">
            <input
              type="radio"
              name="ssh-auth"
              value={c.value}
              checked={form.authType === c.value}
              onChange={() => set({ authType: c.value })}
            />
            {c.label}
          </label>
        ))}
      </fieldset>
      {form.authType === 'auto' ? (
        <Note>Tries your SSH agent and your keys in ~/.ssh first, then the password if you give one.</Note>
      ) : null}
      {form.authType === 'agent' ? <Note>Uses the keys your SSH agent holds.</Note> : null}
      {fields.keyFile ? (
        <>
          <TextField
            label="Private key file path"
            placeholder="~/.ssh/id_ed25519"
            value={form.privateKeyPath}
            onText={(privateKeyPath) => set({ privateKeyPath })}
            mono
          />
          <TextField
            label="Passphrase (optional)"
            type="password"
            value={form.passphrase}
            onText={(passphrase) => set({ passphrase })}
          />
        </>
      ) : null}
      {fields.password ? (
        <TextField
          label={fields.password === 'fallback' ? 'Password (if keys fail)' : 'Password'}
          type="password"
          value={form.password}
          onText={(password) => set({ password })}
        />
      ) : null}
    </>
  );
}
