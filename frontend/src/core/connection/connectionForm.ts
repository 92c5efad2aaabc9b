import type { RemoteConnectParams, RemoteHost } from '../bridge/types';
import type { RemoteDetails } from '../stores/terminalStore';
import type { ConnectApprovals } from './connectPrompts';
import { jumpHostsParam, parseJumpHosts } from './jumpHosts';
import { sshAuthFields, sshAuthOf } from './sshAuth';
import type { SshAuth } from './sshAuth';
import { defaultWinRMSettings, winrmHostFields, winrmParamFields, winrmSettingsOf } from './winrmSettings';
import type { WinRMSettings } from './winrmSettings';

// The connection form's fields and the records made from them.

export type RemoteKind = 'ssh' | 'winrm';

// The WinRM settings are the form's too; SSH ignores them, as WinRM ignores the SSH
// authentication (always a password) and jump hosts.
export interface ConnectionForm extends WinRMSettings {
  kind: RemoteKind;
  host: string;
  port: number;
  username: string;
  authType: SshAuth;
  password: string;
  privateKeyPath: string;
  passphrase: string;
  saveTerminal: boolean;
  useTmux: boolean;
  tmuxSessionName: string;
  useTls: boolean;
  insecureSkipVerify: boolean;
  // SSH: "Jump via" as typed, and the ~/.ssh/config alias the form was filled from ('').
  jumpHosts: string;
  sshConfigAlias: string;
}

export const emptyForm: ConnectionForm = {
  kind: 'ssh',
  host: '',
  port: 22,
  username: '',
  authType: 'auto',
  password: '',
  privateKeyPath: '',
  passphrase: '',
  saveTerminal: false,
  useTmux: false,
  tmuxSessionName: '',
  useTls: false,
  insecureSkipVerify: false,
  jumpHosts: '',
  sshConfigAlias: '',
  ...defaultWinRMSettings,
};

export function formFromHost(host: RemoteHost): ConnectionForm {
  const kind: RemoteKind = host.Kind === 'winrm' ? 'winrm' : 'ssh';
  return {
    ...emptyForm,
    kind,
    host: host.Host,
    port: host.Port || (kind === 'winrm' ? (host.UseTLS ? 5986 : 5985) : 22),
    username: host.Username,
    authType: kind === 'ssh' ? sshAuthOf(host.AuthType) : 'password',
    privateKeyPath: host.PrivateKeyPath,
    useTmux: kind === 'ssh' && host.UseTmux,
    tmuxSessionName: host.TmuxSessionName,
    useTls: kind === 'winrm' && host.UseTLS,
    insecureSkipVerify: kind === 'winrm' && host.InsecureSkipVerify,
    jumpHosts: kind === 'ssh' ? (host.JumpHosts ?? '') : '',
    sshConfigAlias: kind === 'ssh' ? (host.SSHConfigAlias ?? '') : '',
    ...(kind === 'winrm' ? winrmSettingsOf(host) : {}),
  };
}

// Why the form cannot connect yet, or null when it can: a host and a username, the
// secret the chosen SSH authentication needs (automatic and agent need none), and valid
// jump hosts.
export function connectBlocker(form: ConnectionForm): string | null {
  if (form.host.trim() === '' || form.username.trim() === '') return 'Enter a host and a username';
  if (form.kind === 'winrm') return null;
  const fields = sshAuthFields(form.authType);
  if (fields.password === 'required' && form.password === '') return 'Enter the password';
  if (fields.keyFile && form.privateKeyPath.trim() === '') return 'Enter the private key file path';
  return parseJumpHosts(form.jumpHosts).error;
}

export function canConnect(form: ConnectionForm): boolean {
  return connectBlocker(form) === null;
}

// The secrets the form sends for its authentication: the password (SSH automatic sends
// it only when one was typed), or the key file and its passphrase.
function secretParams(form: ConnectionForm): Pick<RemoteConnectParams, 'password' | 'privateKeyPath' | 'passphrase'> {
  if (form.kind === 'winrm') return { password: form.password };
  const fields = sshAuthFields(form.authType);
  if (fields.keyFile) return { privateKeyPath: form.privateKeyPath, passphrase: form.passphrase };
  if (fields.password === 'required' || (fields.password === 'fallback' && form.password !== '')) {
    return { password: form.password };
  }
  return {};
}

// The parameters of OpenRemoteTerminal: secrets only for the authentication in use,
// tmux and jump hosts only for SSH, TLS and the authentication settings only for WinRM,
// and what the user approved while connecting (new host keys, an unlocked key).
export function connectParams(
  form: ConnectionForm,
  savedHostId: string,
  approvals: ConnectApprovals,
): RemoteConnectParams {
  const ssh = form.kind === 'ssh';
  const params: RemoteConnectParams = {
    kind: form.kind,
    host: form.host.trim(),
    port: form.port,
    username: form.username.trim(),
    authType: ssh ? form.authType : 'password',
    savePassword: form.saveTerminal,
    useTmux: ssh && form.useTmux,
    useTls: !ssh && form.useTls,
    insecureSkipVerify: !ssh && form.useTls && form.insecureSkipVerify,
    ...(ssh ? {} : winrmParamFields(form, form.useTls)),
    ...secretParams(form),
  };
  if (savedHostId) params.savedHostId = savedHostId;
  if (!ssh) return params;
  if (form.useTmux && form.tmuxSessionName) params.tmuxSessionName = form.tmuxSessionName;
  const jumpHosts = jumpHostsParam(form.jumpHosts);
  if (jumpHosts) params.jumpHosts = jumpHosts;
  if (form.sshConfigAlias) params.sshConfigAlias = form.sshConfigAlias;
  if (approvals.hostKeyFingerprint) params.approvedHostKeyFingerprint = approvals.hostKeyFingerprint;
  if (Object.keys(approvals.jumpHostKeys).length > 0) params.approvedJumpHostKeys = { ...approvals.jumpHostKeys };
  if (approvals.unlockedKey) {
    params.privateKeyPath = approvals.unlockedKey.path;
    params.passphrase = approvals.unlockedKey.passphrase;
  }
  return params;
}

// The record SaveRemoteHost stores for the form: fields of the other kind empty.
export function hostFromForm(form: ConnectionForm, id: string, name: string): RemoteHost {
  const ssh = form.kind === 'ssh';
  return {
    ID: id,
    Kind: form.kind,
    Name: name,
    Host: form.host.trim(),
    Port: form.port,
    Username: form.username.trim(),
    AuthType: ssh ? form.authType : 'password',
    PrivateKeyPath: ssh && sshAuthFields(form.authType).keyFile ? form.privateKeyPath : '',
    LastUsed: '',
    UseTmux: ssh && form.useTmux,
    TmuxSessionName: ssh && form.useTmux ? form.tmuxSessionName : '',
    UseTLS: !ssh && form.useTls,
    InsecureSkipVerify: !ssh && form.useTls && form.insecureSkipVerify,
    ...(ssh ? sshHostFields(form) : winrmHostFields(form, form.useTls)),
  };
}

// The SSH settings a saved host keeps beside the common ones, each only when set.
function sshHostFields(form: ConnectionForm): Pick<RemoteHost, 'JumpHosts' | 'SSHConfigAlias'> {
  const fields: Pick<RemoteHost, 'JumpHosts' | 'SSHConfigAlias'> = {};
  const jumpHosts = jumpHostsParam(form.jumpHosts);
  if (jumpHosts) fields.JumpHosts = jumpHosts;
  if (form.sshConfigAlias) fields.SSHConfigAlias = form.sshConfigAlias;
  return fields;
}

// What a tab opened from the form keeps for a later "Save Terminal": the form's details
// as hostFromForm stores them (never a secret).
export function tabDetails(form: ConnectionForm): RemoteDetails {
  const host = hostFromForm(form, '', '');
  return {
    ...(form.kind === 'winrm' ? winrmSettingsOf(host) : {}),
    host: host.Host,
    port: host.Port,
    username: host.Username,
    authType: host.AuthType,
    privateKeyPath: host.PrivateKeyPath,
    useTmux: host.UseTmux,
    tmuxSessionName: host.TmuxSessionName,
    useTls: host.UseTLS,
    insecureSkipVerify: host.InsecureSkipVerify,
    ...(host.JumpHosts ? { jumpHosts: host.JumpHosts } : {}),
    ...(host.SSHConfigAlias ? { sshConfigAlias: host.SSHConfigAlias } : {}),
  };
}

// A save whose host was stored but whose password or passphrase could not be: the text
// the user reads (the tab still links to the host), or null for any other failure.
const credentialNotStored = /^host saved but failed to store (password|passphrase): /;
export function savedWithoutCredential(message: string): string | null {
  const found = credentialNotStored.exec(message);
  if (!found) return null;
  return `Saved the host, but could not store its ${found[1]}: ${message.slice(found[0].length)}`;
}

// The secret saved with the host: the password (for SSH automatic, the one typed as its
// fallback), the key's passphrase, or none for the agent.
export function secretsOf(form: ConnectionForm): { password: string; passphrase: string } {
  const sent = secretParams(form);
  return { password: sent.password ?? '', passphrase: sent.passphrase ?? '' };
}

export function tabName(form: ConnectionForm, savedName: string): string {
  return savedName || `${form.username.trim()}@${form.host.trim()}`;
}
