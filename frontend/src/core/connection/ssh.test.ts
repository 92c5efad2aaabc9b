import { describe, expect, it } from 'vitest';
import type { RemoteHost, SshConfigHost } from '../bridge/types';
import { emptyRemoteHost } from '../terminal/savedHosts';
import { connectBlocker, connectParams, emptyForm, formFromHost, hostFromForm, secretsOf } from './connectionForm';
import type { ConnectionForm } from './connectionForm';
import { hostPortKey, noApprovals, promptFor, withHostKeyAccepted, withKeyUnlocked } from './connectPrompts';
import { parseJumpHosts } from './jumpHosts';
import { needsCredential } from './savedHosts';
import { formWithHostTyped, formWithSshConfigHost } from './sshConfigHosts';

const sshForm = (extra: Partial<ConnectionForm>): ConnectionForm => ({
  ...emptyForm,
  host: 'web.internal',
  username: 'deploy',
  ...extra,
});
const secretKeys = ['password', 'privateKeyPath', 'passphrase'] as const;
const sentSecrets = (form: ConnectionForm): Record<string, string | undefined> => {
  const params = connectParams(form, '', noApprovals);
  return Object.fromEntries(secretKeys.filter((k) => k in params).map((k) => [k, params[k]]));
};

describe('SSH authentication', () => {
  it('is automatic for a new form and for a saved host without a known choice', () => {
    expect(emptyForm.authType).toBe('auto');
    const saved = (AuthType: string): RemoteHost => ({ ...emptyRemoteHost(), Kind: 'ssh', AuthType });
    expect(
      ['', 'auto', 'agent', 'privatekey', 'password', 'kerberos'].map((a) => formFromHost(saved(a)).authType),
    ).toEqual(['auto', 'auto', 'agent', 'privatekey', 'password', 'auto']);
  });

  // What each choice needs before Connect, and the secrets it sends and saves.
  it.each([
    { auth: 'auto', typed: {}, blocker: null, sent: {} },
    { auth: 'auto', typed: { password: 'pw' }, blocker: null, sent: { password: 'pw' } },
    { auth: 'agent', typed: { password: 'pw', passphrase: 'pp' }, blocker: null, sent: {} },
    { auth: 'privatekey', typed: {}, blocker: 'Enter the private key file path', sent: null },
    {
      auth: 'privatekey',
      typed: { privateKeyPath: '~/.ssh/id_ed25519', password: 'pw' },
      blocker: null,
      sent: { privateKeyPath: '~/.ssh/id_ed25519', passphrase: '' },
    },
    { auth: 'password', typed: {}, blocker: 'Enter the password', sent: null },
    { auth: 'password', typed: { password: 'pw', passphrase: 'pp' }, blocker: null, sent: { password: 'pw' } },
  ] as const)('$auth with $typed', ({ auth, typed, blocker, sent }) => {
    const form = sshForm({ authType: auth, ...typed });
    expect(connectBlocker(form)).toBe(blocker);
    if (sent === null) return;
    expect(sentSecrets(form)).toEqual(sent);
    expect(connectParams(form, '', noApprovals).authType).toBe(auth);
    expect(secretsOf(form)).toEqual({ password: sent.password ?? '', passphrase: '' });
  });

  it('still needs a host and a username', () => {
    expect(connectBlocker(sshForm({ username: ' ' }))).toBe('Enter a host and a username');
  });

  it('asks for a stored credential only where the choice needs a secret', () => {
    const status = (AuthType: string) => ({
      host: { ...emptyRemoteHost(), ID: 'h', Kind: 'ssh', AuthType },
      hasCredential: false,
    });
    expect(['', 'auto', 'agent', 'password', 'privatekey'].map((a) => needsCredential(status(a)))).toEqual([
      false,
      false,
      false,
      true,
      true,
    ]);
  });
});

describe('jump via', () => {
  it.each([
    ['', []],
    ['bastion', ['bastion']],
    [' ops@bastion:22 , jump2:2222,u@[fe80::1]:22,[::1] ', ['ops@bastion:22', 'jump2:2222', 'u@[fe80::1]:22', '[::1]']],
    ['first.last@host_1.example-2', ['first.last@host_1.example-2']],
  ])('%j is %j', (text, hops) => {
    expect(parseJumpHosts(text)).toEqual({ hops, error: null });
  });

  it.each([
    ['a,b,c,d,e', 'Jump via takes at most 4 hosts (this has 5)'],
    ['a,,b', 'host 2 of Jump via is empty'],
    ['a,', 'host 2 of Jump via is empty'],
    ['ops bastion', 'Jump via, "ops bastion", is not [user@]host[:port]'],
    ['ops@', 'Jump via, "ops@", is not [user@]host[:port]'],
    ['@bastion', 'Jump via, "@bastion", is not [user@]host[:port]'],
    ['-oProxyCommand=x', 'Jump via, "-oProxyCommand=x", is not [user@]host[:port]'],
    ['fe80::1', 'Jump via, "fe80::1", is not [user@]host[:port]'],
    ['bastion:', 'Jump via, "bastion:", is not [user@]host[:port]'],
    ['ok, bastion:0', 'host 2 of Jump via, "bastion:0", has a port outside 1–65535'],
    ['bastion:65536', 'Jump via, "bastion:65536", has a port outside 1–65535'],
  ])('%j is refused: %s', (text, error) => {
    expect(parseJumpHosts(text)).toEqual({ hops: null, error });
    expect(connectBlocker(sshForm({ jumpHosts: text }))).toBe(error);
  });

  it('is sent and saved as a plain list and read back from a saved host', () => {
    const form = sshForm({ jumpHosts: ' ops@bastion:22 ,jump2', sshConfigAlias: 'web', authType: 'agent' });
    expect(connectParams(form, '', noApprovals)).toMatchObject({
      jumpHosts: 'ops@bastion:22,jump2',
      sshConfigAlias: 'web',
    });
    const saved = hostFromForm(form, 'h1', '');
    expect(saved).toMatchObject({ JumpHosts: 'ops@bastion:22,jump2', SSHConfigAlias: 'web', AuthType: 'agent' });
    expect(hostFromForm(formFromHost(saved), 'h1', '')).toEqual(saved);
    // WinRM has neither.
    const winrm = { ...form, kind: 'winrm' as const };
    expect(connectParams(winrm, '', noApprovals)).not.toHaveProperty('jumpHosts');
    expect(hostFromForm(winrm, '', '')).not.toHaveProperty('JumpHosts');
  });
});

describe('a host from ~/.ssh/config', () => {
  const entry: SshConfigHost = {
    alias: 'web',
    hostName: 'web.internal',
    user: 'deploy',
    port: 2222,
    identityFiles: ['/home/u/.ssh/web_key'],
    proxyJump: 'ops@bastion:22',
    refusal: '',
    warnings: [],
  };

  it('fills the form, and what is typed afterwards wins', () => {
    const typed = sshForm({ host: '', username: 'me', authType: 'password', password: 'pw' });
    const filled = formWithSshConfigHost(typed, entry);
    expect(filled).toMatchObject({
      host: 'web.internal',
      port: 2222,
      username: 'deploy',
      jumpHosts: 'ops@bastion:22',
      sshConfigAlias: 'web',
      authType: 'password',
    });
    // An entry without User or Port keeps the typed user and takes ssh's port.
    expect(formWithSshConfigHost(typed, { ...entry, user: '', port: 0 })).toMatchObject({ username: 'me', port: 22 });

    const edited = { ...filled, port: 2200, username: 'root', jumpHosts: '' };
    expect(connectParams(edited, '', noApprovals)).toMatchObject({
      port: 2200,
      username: 'root',
      sshConfigAlias: 'web',
    });
    expect(connectParams(edited, '', noApprovals)).not.toHaveProperty('jumpHosts');
    // Another host is no longer that alias; the alias itself or its host name still is.
    expect(formWithHostTyped(filled, 'db.internal', [entry]).sshConfigAlias).toBe('');
    expect(formWithHostTyped(filled, 'web', [entry]).sshConfigAlias).toBe('web');
    expect(formWithHostTyped(filled, 'web.internal ', [entry])).toMatchObject({
      host: 'web.internal ',
      sshConfigAlias: 'web',
    });
  });
});

describe('prompts from a failed connection', () => {
  const target = hostPortKey('web.internal', 22);
  const fp = (c: string) => `SHA256:${c.repeat(43)}`;
  const unknown = (hostPort: string, f: string) =>
    `unrecognized host key for ${hostPort} (ssh-ed25519 ${f}) — accept it before connecting`;

  it.each([
    {
      message: `failed to connect to web.internal:22 via jump host bastion:22: ${unknown('bastion:22', fp('A'))}`,
      want: { kind: 'hostKey', hostPort: 'bastion:22', keyType: 'ssh-ed25519', fingerprint: fp('A'), jumpHost: true },
    },
    {
      message: `failed to connect to web.internal:22: ${unknown('web.internal:22', fp('B'))}`,
      want: {
        kind: 'hostKey',
        hostPort: 'web.internal:22',
        keyType: 'ssh-ed25519',
        fingerprint: fp('B'),
        jumpHost: false,
      },
    },
    {
      message:
        'failed to connect to web.internal:22: the key /home/u/.ssh/my key is passphrase protected: enter its passphrase to use it',
      want: { kind: 'passphrase', path: '/home/u/.ssh/my key', again: false },
    },
    {
      message: `REMOTE HOST IDENTIFICATION HAS CHANGED for web.internal:22: previously trusted key ${fp('A')}, but the server just presented ${fp('B')}. Refusing to connect — this can mean a man-in-the-middle attack`,
      want: null,
    },
    // A hyphen instead of the em dash is not the backend's text.
    { message: unknown('bastion:22', fp('A')).replace('—', '-'), want: null },
    { message: 'failed to connect to web.internal:22: connection refused', want: null },
  ])('$message', ({ message, want }) => {
    expect(promptFor(message, target, noApprovals)).toEqual(want);
  });

  it('retry with each accepted key and the unlocked key, and never ask twice for the same key', () => {
    const form = sshForm({ jumpHosts: 'ops@bastion:22,jump2' });
    const first = promptFor(unknown('bastion:22', fp('A')), target, noApprovals);
    if (first?.kind !== 'hostKey') throw new Error('expected a host-key prompt');
    let approvals = withHostKeyAccepted(noApprovals, first);
    expect(connectParams(form, '', approvals).approvedJumpHostKeys).toEqual({ 'bastion:22': fp('A') });

    const second = promptFor(unknown('jump2:22', fp('C')), target, approvals);
    if (second?.kind !== 'hostKey') throw new Error('expected a host-key prompt');
    approvals = withHostKeyAccepted(approvals, second);
    const third = promptFor(unknown(target, fp('B')), target, approvals);
    if (third?.kind !== 'hostKey') throw new Error('expected a host-key prompt');
    approvals = withHostKeyAccepted(approvals, third);
    const params = connectParams(form, '', approvals);
    expect(params.approvedJumpHostKeys).toEqual({ 'bastion:22': fp('A'), 'jump2:22': fp('C') });
    expect(params.approvedHostKeyFingerprint).toBe(fp('B'));
    // Refused again though accepted: the text is the answer, not another prompt.
    expect(promptFor(unknown('jump2:22', fp('C')), target, approvals)).toBeNull();
    expect(promptFor(unknown(target, fp('B')), target, approvals)).toBeNull();

    const locked = promptFor(
      'the key /home/u/.ssh/id_ed25519 is passphrase protected: enter its passphrase to use it',
      target,
      approvals,
    );
    if (locked?.kind !== 'passphrase') throw new Error('expected a passphrase prompt');
    const withKey = withKeyUnlocked(approvals, locked.path, 'pp');
    const unlocked = connectParams(form, '', withKey);
    expect(unlocked).toMatchObject({
      authType: 'auto',
      privateKeyPath: '/home/u/.ssh/id_ed25519',
      passphrase: 'pp',
      approvedHostKeyFingerprint: fp('B'),
    });
    expect(unlocked.approvedJumpHostKeys).toEqual({ 'bastion:22': fp('A'), 'jump2:22': fp('C') });
    // Refused again with that passphrase: asked again, saying so.
    expect(
      promptFor(
        'the key /home/u/.ssh/id_ed25519 is passphrase protected: enter its passphrase to use it',
        target,
        withKey,
      ),
    ).toEqual({ kind: 'passphrase', path: '/home/u/.ssh/id_ed25519', again: true });
    // The backend's own word that the passphrase was wrong asks again too.
    expect(
      promptFor('the passphrase for the key ~/.ssh/id_rsa is wrong: enter it again', 'web:22', noApprovals),
    ).toEqual({ kind: 'passphrase', path: '~/.ssh/id_rsa', again: true });
    // The passphrase is the attempt's, never the saved host's secret.
    expect(secretsOf(form)).toEqual({ password: '', passphrase: '' });
  });

  it('names an IPv6 target as the backend does', () => {
    expect(hostPortKey('::1', 22)).toBe('[::1]:22');
    const prompt = promptFor(unknown('[::1]:22', fp('D')), hostPortKey('::1', 22), noApprovals);
    expect(prompt).toMatchObject({ hostPort: '[::1]:22', jumpHost: false });
  });
});
