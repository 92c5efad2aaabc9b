import type { RemoteHost } from '../bridge/types';
import { defaultWinRMSettings, winrmHostFields } from '../connection/winrmSettings';
import type { RemoteDetails, Tab } from '../stores/terminalStore';
import type { WinRMSettings } from '../connection/winrmSettings';

export function emptyRemoteHost(): RemoteHost {
  return {
    ID: '',
    Kind: '',
    Name: '',
    Host: '',
    Port: 0,
    Username: '',
    AuthType: '',
    PrivateKeyPath: '',
    LastUsed: '',
    UseTmux: false,
    TmuxSessionName: '',
    UseTLS: false,
    InsecureSkipVerify: false,
  };
}

// A local tab saved as a tmux session of that name: kind "local", every other field empty.
export function localTmuxHost(tab: Tab, name: string): RemoteHost {
  return { ...emptyRemoteHost(), ID: tab.savedHostId ?? '', Kind: 'local', Name: name, TmuxSessionName: name };
}

function winrmSettingsOfTab(r: RemoteDetails | undefined): WinRMSettings {
  const d = defaultWinRMSettings;
  return {
    winrmAuth: r?.winrmAuth ?? d.winrmAuth,
    winrmRealm: r?.winrmRealm ?? d.winrmRealm,
    winrmSpn: r?.winrmSpn ?? d.winrmSpn,
    caBundlePath: r?.caBundlePath ?? d.caBundlePath,
    allowBasicOverHttp: r?.allowBasicOverHttp ?? d.allowBasicOverHttp,
  };
}

// A remote tab saved for later, from the details it was opened with (never a password),
// TLS and authentication settings included for WinRM.
export function remoteTabHost(tab: Tab): RemoteHost {
  const r = tab.remote;
  const winrm = tab.kind === 'winrm';
  return {
    ...emptyRemoteHost(),
    Kind: winrm ? 'winrm' : 'ssh',
    Name: tab.name,
    Host: r?.host ?? tab.host ?? '',
    Port: r?.port ?? tab.port ?? 0,
    Username: r?.username ?? '',
    AuthType: r?.authType ?? '',
    PrivateKeyPath: r?.privateKeyPath ?? '',
    UseTmux: r?.useTmux ?? false,
    TmuxSessionName: r?.tmuxSessionName ?? '',
    UseTLS: winrm && (r?.useTls ?? false),
    InsecureSkipVerify: winrm && (r?.useTls ?? false) && (r?.insecureSkipVerify ?? false),
    ...(winrm ? winrmHostFields(winrmSettingsOfTab(r), r?.useTls ?? false) : {}),
    ...(!winrm && r?.jumpHosts ? { JumpHosts: r.jumpHosts } : {}),
    ...(!winrm && r?.sshConfigAlias ? { SSHConfigAlias: r.sshConfigAlias } : {}),
  };
}

export function isRemoteTab(tab: Tab): boolean {
  return tab.kind === 'ssh' || tab.kind === 'winrm';
}

// "Rename and Save tmux session" is offered for local shells with no host.
export function canSaveAsTmux(tab: Tab): boolean {
  return tab.kind === 'local' && !tab.host;
}

// A word for a POSIX shell command line: unchanged when it is plainly safe, else in single
// quotes (with any single quote written as '\'').
export function shellWord(text: string): string {
  return /^[A-Za-z0-9_.@%+=:,/-]+$/.test(text) ? text : `'${text.replace(/'/g, `'\\''`)}'`;
}
