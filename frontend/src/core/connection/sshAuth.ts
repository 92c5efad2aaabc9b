// How an SSH connection authenticates. Automatic does what ssh does: the agent, then the
// default keys in ~/.ssh (and the key files of the host's ~/.ssh/config entry), then the
// password when one was typed.

export type SshAuth = 'auto' | 'agent' | 'privatekey' | 'password';

export const sshAuthChoices: readonly { value: SshAuth; label: string }[] = [
  { value: 'auto', label: 'Automatic' },
  { value: 'agent', label: 'Agent' },
  { value: 'privatekey', label: 'Key file' },
  { value: 'password', label: 'Password' },
];

// A stored or sent authentication as the form's choice; an empty or unknown one is
// automatic.
export function sshAuthOf(text: string | undefined): SshAuth {
  return sshAuthChoices.find((c) => c.value === text)?.value ?? 'auto';
}

// The secret fields each choice shows: the password (required, or only a fallback), or
// the key file with its passphrase.
export interface SshAuthFields {
  password: 'required' | 'fallback' | null;
  keyFile: boolean;
}

export function sshAuthFields(auth: SshAuth): SshAuthFields {
  switch (auth) {
    case 'auto':
      return { password: 'fallback', keyFile: false };
    case 'agent':
      return { password: null, keyFile: false };
    case 'privatekey':
      return { password: null, keyFile: true };
    case 'password':
      return { password: 'required', keyFile: false };
  }
}
