// What the user approved or unlocked while connecting, and the prompts the backend's
// failures call for. The bridge brings a failure as its message text alone, so the two
// failures the dialog answers with a prompt are recognised by their wording:
//   "unrecognized host key for <host:port> (<type> <SHA256:fp>) — accept it before connecting"
//   "the key <path> is passphrase protected: enter its passphrase to use it"
//   "the passphrase for the key <path> is wrong: enter it again"
// wherever they stand in the message (a jump host's failure comes wrapped in the
// connection's own).

export interface ConnectApprovals {
  // The target's new host key the user accepted ('' when none).
  hostKeyFingerprint: string;
  // Jump hosts' new keys the user accepted, by host-port key.
  jumpHostKeys: Record<string, string>;
  // A passphrase-protected key the user unlocked for this attempt (never stored).
  unlockedKey: { path: string; passphrase: string } | null;
}

export const noApprovals: ConnectApprovals = { hostKeyFingerprint: '', jumpHostKeys: {}, unlockedKey: null };

export type ConnectPrompt =
  | { kind: 'hostKey'; hostPort: string; keyType: string; fingerprint: string; jumpHost: boolean }
  // again: the passphrase given for this key did not unlock it.
  | { kind: 'passphrase'; path: string; again: boolean };

const unknownHostKey =
  /unrecognized host key for (\S+) \((\S+) (SHA256:[A-Za-z0-9+/=]+)\) \u2014 accept it before connecting/;
const protectedKey = /the key (.+?) is passphrase protected: enter its passphrase to use it/;
const wrongPassphrase = /the passphrase for the key (.+?) is wrong: enter it again/;

// The host-port key of host and port as the backend writes it: an IPv6 literal in brackets.
export function hostPortKey(host: string, port: number): string {
  return host.includes(':') ? `[${host}]:${port}` : `${host}:${port}`;
}

// The prompt a failed connection calls for, or null when its text is the answer. A key
// that was already accepted and is refused again is not asked about twice.
export function promptFor(message: string, target: string, approvals: ConnectApprovals): ConnectPrompt | null {
  const key = unknownHostKey.exec(message);
  if (key) {
    const [, hostPort = '', keyType = '', fingerprint = ''] = key;
    const jumpHost = hostPort !== target;
    const approved = jumpHost ? approvals.jumpHostKeys[hostPort] : approvals.hostKeyFingerprint;
    if (approved === fingerprint) return null;
    return { kind: 'hostKey', hostPort, keyType, fingerprint, jumpHost };
  }
  const locked = protectedKey.exec(message);
  if (locked) {
    const path = locked[1] ?? '';
    return { kind: 'passphrase', path, again: approvals.unlockedKey?.path === path };
  }
  const wrong = wrongPassphrase.exec(message);
  if (wrong) return { kind: 'passphrase', path: wrong[1] ?? '', again: true };
  return null;
}

// The approvals with a host key the user accepted; those of other hops stay.
export function withHostKeyAccepted(
  approvals: ConnectApprovals,
  prompt: { hostPort: string; fingerprint: string; jumpHost: boolean },
): ConnectApprovals {
  if (!prompt.jumpHost) return { ...approvals, hostKeyFingerprint: prompt.fingerprint };
  return { ...approvals, jumpHostKeys: { ...approvals.jumpHostKeys, [prompt.hostPort]: prompt.fingerprint } };
}

export function withKeyUnlocked(approvals: ConnectApprovals, path: string, passphrase: string): ConnectApprovals {
  return { ...approvals, unlockedKey: { path, passphrase } };
}
