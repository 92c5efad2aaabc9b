import type { RemoteConnectParams, RemoteHost } from '../bridge/types';
import type { RemoteDetails } from '../stores/terminalStore';
import { defaultWinRMSettings, winrmHostFields, winrmParamFields, winrmSettingsOf } from './winrmSettings';
import type { WinRMSettings } from './winrmSettings';

// The connection form's fields and the records made from them.

export type RemoteKind = 'ssh' | 'winrm';
export type AuthType = 'password' | 'privatekey';

// The WinRM settings are the form's too; SSH ignores them.
export interface ConnectionForm extends WinRMSettings {
  kind: RemoteKind;
  host: string;
  port: number;
  username: string;
  authType: AuthType;
  password: string;
  privateKeyPath: string;
  passphrase: string;
  saveTerminal: boolean;
  useTmux: boolean;
  tmuxSessionName: string;
  useTls: boolean;
  insecureSkipVerify: boolean;
}

export const emptyForm: ConnectionForm = {
  kind: 'ssh',
  host: '',
  port: 22,
  username: '',
  authType: 'password',
  password: '',
  privateKeyPath: '',
  passphrase: '',
  saveTerminal: false,
  useTmux: false,
  tmuxSessionName: '',
  useTls: false,
  insecureSkipVerify: false,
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
    authType: kind === 'ssh' && host.AuthType === 'privatekey' ? 'privatekey' : 'password',
    privateKeyPath: host.PrivateKeyPath,
    useTmux: kind === 'ssh' && host.UseTmux,
    tmuxSessionName: host.TmuxSessionName,
    useTls: kind === 'winrm' && host.UseTLS,
    insecureSkipVerify: kind === 'winrm' && host.InsecureSkipVerify,
    ...(kind === 'winrm' ? winrmSettingsOf(host) : {}),
  };
}

export function canConnect(form: ConnectionForm): boolean {
  return form.host.trim() !== '' && form.username.trim() !== '';
}

// The parameters of OpenRemoteTerminal: secrets only for the authentication in use,
// tmux only for SSH, TLS and the authentication settings only for WinRM, and the fingerprint of the new host key the user
// accepted ('' when none was shown).
export function connectParams(
  form: ConnectionForm,
  savedHostId: string,
  approvedHostKeyFingerprint: string,
): RemoteConnectParams {
  const ssh = form.kind === 'ssh';
  const keyAuth = ssh && form.authType === 'privatekey';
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
  };
  if (keyAuth) {
    params.privateKeyPath = form.privateKeyPath;
    params.passphrase = form.passphrase;
  } else {
    params.password = form.password;
  }
  if (savedHostId) params.savedHostId = savedHostId;
  if (ssh && form.useTmux && form.tmuxSessionName) params.tmuxSessionName = form.tmuxSessionName;
  if (ssh && approvedHostKeyFingerprint) params.approvedHostKeyFingerprint = approvedHostKeyFingerprint;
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
    PrivateKeyPath: ssh && form.authType === 'privatekey' ? form.privateKeyPath : '',
    LastUsed: '',
    UseTmux: ssh && form.useTmux,
    TmuxSessionName: ssh && form.useTmux ? form.tmuxSessionName : '',
    UseTLS: !ssh && form.useTls,
    InsecureSkipVerify: !ssh && form.useTls && form.insecureSkipVerify,
    ...(ssh ? {} : winrmHostFields(form, form.useTls)),
  };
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

// The secret saved with the host: the password, or the key's passphrase.
export function secretsOf(form: ConnectionForm): { password: string; passphrase: string } {
  return form.kind === 'ssh' && form.authType === 'privatekey'
    ? { password: '', passphrase: form.passphrase }
    : { password: form.password, passphrase: '' };
}

export function tabName(form: ConnectionForm, savedName: string): string {
  return savedName || `${form.username.trim()}@${form.host.trim()}`;
}
