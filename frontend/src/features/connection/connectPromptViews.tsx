import type { ReactNode } from 'react';
import { Button } from '../../ui';
import { TextField } from './formControls';

// The views the dialog shows when connecting needs the user: a host key to accept (the
// target's or a jump host's), or the passphrase of a protected key.

export interface DialogView {
  title: string;
  body: ReactNode;
  footer: ReactNode;
}

export interface HostKeyPrompt {
  hostPort: string;
  keyType: string;
  fingerprint: string;
  changed: boolean;
  jumpHost: boolean;
  // From the trust check only: the key is marked @revoked in ~/.ssh/known_hosts, the
  // store holding the other key of a changed host, and notes on unused entries.
  revoked?: boolean;
  changedStore?: string;
  notes?: string[];
}

// A key Velmarine will not connect with: the reason, and only a way back.
function refusalView(title: string, testId: string, reason: ReactNode, onBack: () => void): DialogView {
  return {
    title,
    body: (
      <div className="flex flex-col gap-2 text-[13px]" data-testid={testId}>
        <p>{reason}</p>
      </div>
    ),
    footer: <Button onClick={onBack}>Back</Button>,
  };
}

export function hostKeyConfirmView(props: {
  prompt: HostKeyPrompt;
  busy: boolean;
  messages: ReactNode;
  onBack: () => void;
  onAccept: () => void;
}): DialogView {
  const { prompt, busy } = props;
  const where = <span className="font-mono">{prompt.hostPort}</span>;
  if (prompt.revoked) {
    return refusalView(
      "This host's key is revoked",
      'host-key-revoked',
      <>
        Your <span className="font-mono">~/.ssh/known_hosts</span> marks the key {where} presents (
        <span className="break-all font-mono">
          {prompt.keyType} {prompt.fingerprint}
        </span>
        ) as <span className="font-mono">@revoked</span>. Velmarine will not connect with it.
      </>,
      props.onBack,
    );
  }
  if (prompt.changed) {
    return refusalView(
      "Warning: this host's key has changed",
      'host-key-changed',
      <>
        Velmarine previously connected to {where} and trusted a different key than the one it's presenting now. This can
        mean a man-in-the-middle attack, or that the host was legitimately reinstalled/rekeyed. Velmarine will refuse to
        connect until an administrator removes this host's old entry from{' '}
        <span className="font-mono">{prompt.changedStore ?? 'known_hosts.yaml'}</span>.
      </>,
      props.onBack,
    );
  }
  return {
    title: 'Verify new host key',
    body: (
      <div className="flex flex-col gap-2 text-[13px]" data-testid="host-key-new">
        {prompt.jumpHost ? (
          <p data-testid="host-key-jump-host">
            Jump host {where} presents a new key. Velmarine hasn't connected to it before — accept it to continue and
            remember it for future connections.
          </p>
        ) : (
          <p>
            Velmarine hasn't connected to {where} before. It presented the following key — accept it to continue and
            remember it for future connections.
          </p>
        )}
        <p>
          Type: <span className="font-mono">{prompt.keyType}</span>
        </p>
        <p className="break-all">
          Fingerprint:{' '}
          <span className="font-mono" data-testid="host-key-fingerprint">
            {prompt.fingerprint}
          </span>
        </p>
        {(prompt.notes ?? []).map((note) => (
          <p key={note} className="text-muted" data-testid="host-key-note">
            {note}
          </p>
        ))}
        {props.messages}
      </div>
    ),
    footer: (
      <>
        <Button onClick={props.onBack} disabled={busy}>
          Reject
        </Button>
        <Button variant="primary" disabled={busy} onClick={props.onAccept}>
          {busy ? 'Connecting...' : 'Accept & Connect'}
        </Button>
      </>
    ),
  };
}

// The passphrase is kept for this attempt only; the caller never stores it.
export function keyPassphraseView(props: {
  path: string;
  passphrase: string;
  onPassphrase: (text: string) => void;
  busy: boolean;
  messages: ReactNode;
  onBack: () => void;
  onUnlock: () => void;
}): DialogView {
  const { busy } = props;
  const canUnlock = !busy && props.passphrase !== '';
  return {
    title: 'Key passphrase',
    body: (
      <div
        className="flex flex-col gap-2 text-[13px]"
        data-testid="key-passphrase"
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !(e.target instanceof HTMLButtonElement) && canUnlock) {
            e.preventDefault();
            props.onUnlock();
          }
        }}
      >
        <p>
          The key <span className="font-mono">{props.path}</span> is passphrase protected. Enter its passphrase to use
          it.
        </p>
        <TextField label="Passphrase" autoFocus type="password" value={props.passphrase} onText={props.onPassphrase} />
        {props.messages}
      </div>
    ),
    footer: (
      <>
        <Button onClick={props.onBack} disabled={busy}>
          Back
        </Button>
        <Button variant="primary" disabled={!canUnlock} onClick={props.onUnlock}>
          {busy ? 'Connecting...' : 'Unlock & Connect'}
        </Button>
      </>
    ),
  };
}
