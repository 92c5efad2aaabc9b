import { useState } from 'react';
import type { FormEvent } from 'react';
import { services } from '../bridge';
import { Button, DialogShell, Field, Input } from '../ui';
import { loadApiKeys } from './startup';

export type MasterPasswordMode = 'set' | 'unlock';

const texts = {
  set: {
    title: 'Set Master Password',
    body: 'No OS keychain is available, so Velmarine encrypts stored credentials on disk. Choose a master password — you will need it at every launch.',
    submit: 'Create Master Password',
  },
  unlock: {
    title: 'Unlock Velmarine',
    body: 'Enter your master password to unlock stored credentials.',
    submit: 'Unlock',
  },
} satisfies Record<MasterPasswordMode, { title: string; body: string; submit: string }>;

function failureText(error: unknown): string {
  return (error instanceof Error && error.message) || 'Failed to set the master password';
}

// The start-up gate's dialog: it cannot be dismissed; it closes once the credential store
// is unlocked (or an OS keychain turns up).
export function MasterPasswordDialog(props: { mode: MasterPasswordMode; onDone: () => void }): React.JSX.Element {
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState<'' | 'submit' | 'retry'>('');
  const text = texts[props.mode];

  const finish = (): void => {
    setPassword('');
    setConfirm('');
    loadApiKeys();
    props.onDone();
  };

  const submit = async (event: FormEvent): Promise<void> => {
    event.preventDefault();
    if (busy) return;
    if (!password) {
      setError('Master password must not be empty.');
      return;
    }
    if (props.mode === 'set' && password !== confirm) {
      setError('Passwords do not match.');
      return;
    }
    setError('');
    setBusy('submit');
    try {
      if (props.mode === 'set') {
        await services.SettingsService.SetMasterPassword(password);
      } else if (!(await services.SettingsService.VerifyMasterPassword(password))) {
        setError('Incorrect master password.');
        return;
      }
      finish();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy('');
    }
  };

  const retry = async (): Promise<void> => {
    if (busy) return;
    setBusy('retry');
    setError('');
    try {
      if (await services.SettingsService.NeedsMasterPassword()) {
        setError('No OS keychain detected — set or unlock a master password, or retry.');
      } else {
        finish();
      }
    } catch {
      setError('Could not re-check the OS keychain — set or unlock a master password, or retry.');
    } finally {
      setBusy('');
    }
  };

  return (
    <DialogShell
      open
      onOpenChange={() => undefined}
      dismissible={false}
      title={text.title}
      description={text.body}
      testId="master-password-dialog"
    >
      <form className="flex flex-col gap-3" onSubmit={(event) => void submit(event)}>
        <Field label="Master password" htmlFor="master-password">
          <Input
            id="master-password"
            type="password"
            autoFocus
            autoComplete={props.mode === 'set' ? 'new-password' : 'current-password'}
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
        </Field>
        {props.mode === 'set' ? (
          <Field label="Confirm master password" htmlFor="master-password-confirm">
            <Input
              id="master-password-confirm"
              type="password"
              autoComplete="new-password"
              value={confirm}
              onChange={(event) => setConfirm(event.target.value)}
            />
          </Field>
        ) : null}
        {error ? (
          <p className="text-[13px] text-warn" role="alert">
            {error}
          </p>
        ) : null}
        <div className="flex justify-between gap-2">
          <Button onClick={() => void retry()} disabled={!!busy}>
            {busy === 'retry' ? 'Checking OS keychain…' : 'Retry OS Keychain'}
          </Button>
          <Button type="submit" variant="primary" disabled={!!busy}>
            {busy === 'submit' ? 'Working…' : text.submit}
          </Button>
        </div>
      </form>
    </DialogShell>
  );
}
