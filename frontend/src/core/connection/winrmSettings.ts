import type { RemoteConnectParams, RemoteHost } from '../bridge/types';

// The WinRM authentication settings of the connection form, and the forms a saved host
// and the connect parameters give them. Automatic with every other setting empty works
// for a domain member (Kerberos) and a workgroup host (NTLM) alike.

export type WinRMAuth = 'auto' | 'kerberos' | 'ntlm' | 'basic';

export const winrmAuthChoices: readonly { value: WinRMAuth; label: string }[] = [
  { value: 'auto', label: 'Automatic' },
  { value: 'kerberos', label: 'Kerberos' },
  { value: 'ntlm', label: 'NTLM' },
  { value: 'basic', label: 'Basic' },
];

export interface WinRMSettings {
  winrmAuth: WinRMAuth;
  winrmRealm: string;
  winrmSpn: string;
  caBundlePath: string;
  allowBasicOverHttp: boolean;
}

export const defaultWinRMSettings: WinRMSettings = {
  winrmAuth: 'auto',
  winrmRealm: '',
  winrmSpn: '',
  caBundlePath: '',
  allowBasicOverHttp: false,
};

// A stored method name as the form's choice; an empty or unknown one is automatic.
export function winrmAuthOf(text: string | undefined): WinRMAuth {
  return winrmAuthChoices.find((c) => c.value === text)?.value ?? 'auto';
}

export function winrmSettingsOf(host: RemoteHost): WinRMSettings {
  return {
    winrmAuth: winrmAuthOf(host.WinRMAuth),
    winrmRealm: host.WinRMRealm ?? '',
    winrmSpn: host.WinRMSPN ?? '',
    caBundlePath: host.CABundlePath ?? '',
    allowBasicOverHttp: host.AllowBasicOverHTTP ?? false,
  };
}

// The allowance to send Basic unencrypted matters only for Basic over plain HTTP.
export function offersBasicOverHttp(settings: WinRMSettings, useTls: boolean): boolean {
  return settings.winrmAuth === 'basic' && !useTls;
}

type HostFields = Pick<RemoteHost, 'WinRMAuth' | 'WinRMRealm' | 'WinRMSPN' | 'CABundlePath' | 'AllowBasicOverHTTP'>;

// The settings as a saved host keeps them: only those in effect that differ from the
// defaults (the CA bundle only with TLS, the Basic allowance only without it).
export function winrmHostFields(settings: WinRMSettings, useTls: boolean): HostFields {
  const fields: HostFields = {};
  if (settings.winrmAuth !== 'auto') fields.WinRMAuth = settings.winrmAuth;
  const realm = settings.winrmRealm.trim();
  if (realm) fields.WinRMRealm = realm;
  const spn = settings.winrmSpn.trim();
  if (spn) fields.WinRMSPN = spn;
  if (useTls && settings.caBundlePath) fields.CABundlePath = settings.caBundlePath;
  if (offersBasicOverHttp(settings, useTls) && settings.allowBasicOverHttp) fields.AllowBasicOverHTTP = true;
  return fields;
}

// True when any setting in effect differs from the defaults: the form shows them open.
export function hasCustomWinRMSettings(settings: WinRMSettings, useTls: boolean): boolean {
  return Object.keys(winrmHostFields(settings, useTls)).length > 0;
}

type ParamFields = Pick<
  RemoteConnectParams,
  'winrmAuth' | 'winrmRealm' | 'winrmSpn' | 'caBundlePath' | 'allowBasicOverHttp'
>;

// The settings as OpenRemoteTerminal takes them. The method is always named, so the
// backend uses what the form shows rather than the saved host's stored settings.
export function winrmParamFields(settings: WinRMSettings, useTls: boolean): ParamFields {
  const saved = winrmHostFields(settings, useTls);
  const fields: ParamFields = { winrmAuth: settings.winrmAuth };
  if (saved.WinRMRealm) fields.winrmRealm = saved.WinRMRealm;
  if (saved.WinRMSPN) fields.winrmSpn = saved.WinRMSPN;
  if (saved.CABundlePath) fields.caBundlePath = saved.CABundlePath;
  if (saved.AllowBasicOverHTTP) fields.allowBasicOverHttp = true;
  return fields;
}
