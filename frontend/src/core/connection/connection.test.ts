import { describe, expect, it } from 'vitest';
import type { RemoteHost } from '../bridge/types';
import { emptyRemoteHost } from '../terminal/savedHosts';
import { connectParams, emptyForm, formFromHost, hostFromForm, savedWithoutCredential } from './connectionForm';
import { noApprovals } from './connectPrompts';
import { hasCustomWinRMSettings } from './winrmSettings';
import { hostLabel, matchesFilter, metadataBadge, page, portForTls, syncBadge } from './savedHosts';

const host = (extra: Partial<RemoteHost>): RemoteHost => ({
  ...emptyRemoteHost(),
  ...{ ID: 'h1', Kind: 'ssh', Host: '10.0.1.5', Port: 22, Username: 'ops', AuthType: 'password' },
  ...extra,
});

describe('saved host rows', () => {
  it.each([
    [host({ Name: 'web' }), 'web'],
    [host({}), 'ops@10.0.1.5'],
    [host({ Kind: 'local', TmuxSessionName: 'work' }), 'work'],
    [host({ Kind: 'local' }), 'Local session'],
  ])('label %#', (h, want) => {
    expect(hostLabel(h)).toBe(want);
  });

  it('the filter matches name, user@host and kind, ignoring case', () => {
    const h = host({ Name: 'Build', Kind: 'winrm' });
    expect(['build', 'OPS@10.0', 'winrm', ''].map((f) => matchesFilter(h, f))).toEqual([true, true, true, true]);
    expect(matchesFilter(h, 'ssh')).toBe(false);
  });

  it('pages of twenty', () => {
    const items = Array.from({ length: 45 }, (_, i) => i);
    expect(page(items, 3)).toEqual({ items: [40, 41, 42, 43, 44], count: 3 });
    expect(page([], 1)).toEqual({ items: [], count: 1 });
  });

  it('badges', () => {
    const sync = { removeAbsent: false, lastSyncAt: '2026-01-02T03:04:05Z', sourcePath: '/srv/hosts.csv' } as never;
    expect(syncBadge(host({}), sync)).toBeNull();
    expect(syncBadge(host({ ExternalID: 'x' }), sync)).toEqual({
      text: 'Synced',
      tooltip: 'Last synced from /srv/hosts.csv at 2026-01-02T03:04:05Z',
    });
    expect(syncBadge(host({ ExternalID: 'x', LocalOverride: true }), null)).toEqual({
      text: 'Detached',
      tooltip: 'Not synced yet — detached from the managed list',
    });
    expect(metadataBadge(host({ Team: 'db', ComplianceTags: ['pci'] }))).toEqual({
      text: 'Metadata',
      tooltip: 'Team: db\nCompliance: pci',
    });
    expect(metadataBadge(host({ Environment: 'prod' }))?.text).toBe('prod');
    expect(metadataBadge(host({}))).toBeNull();
  });

  it.each([
    [5986, false, 5985],
    [5985, true, 5986],
    [6000, false, 6000],
  ])('port %d with TLS %s becomes %d', (port, tls, want) => {
    expect(portForTls(port, tls)).toBe(want);
  });
});

describe('connect parameters', () => {
  it('send only the secret of the authentication in use and the options of the kind', () => {
    const keyForm = {
      ...emptyForm,
      host: ' h ',
      username: 'u',
      authType: 'privatekey' as const,
      password: 'pw',
      privateKeyPath: '/k',
      passphrase: 'pp',
      useTls: true,
    };
    const approved = 'SHA256:K2h7yqQm0c8Zq3b8o4m1w9Gx2nJ5tB6vR0sL1pE4aYc';
    expect(connectParams(keyForm, '', { ...noApprovals, hostKeyFingerprint: approved })).toEqual({
      kind: 'ssh',
      host: 'h',
      port: 22,
      username: 'u',
      authType: 'privatekey',
      privateKeyPath: '/k',
      passphrase: 'pp',
      savePassword: false,
      useTmux: false,
      useTls: false,
      insecureSkipVerify: false,
      approvedHostKeyFingerprint: approved,
    });
    // Without an accepted key nothing is approved.
    expect(connectParams(keyForm, '', noApprovals)).not.toHaveProperty('approvedHostKeyFingerprint');
    const winrm = {
      ...emptyForm,
      kind: 'winrm' as const,
      host: 'w',
      port: 5986,
      username: 'a',
      password: 'pw',
      useTls: true,
      useTmux: true,
      tmuxSessionName: 't',
      saveTerminal: true,
    };
    // A host key belongs to SSH only.
    expect(connectParams(winrm, 'saved-1', { ...noApprovals, hostKeyFingerprint: approved })).toEqual({
      kind: 'winrm',
      host: 'w',
      port: 5986,
      username: 'a',
      authType: 'password',
      password: 'pw',
      savePassword: true,
      savedHostId: 'saved-1',
      useTmux: false,
      useTls: true,
      insecureSkipVerify: false,
      winrmAuth: 'auto',
    });
    expect(hostFromForm(winrm, '', '')).toMatchObject({
      Kind: 'winrm',
      UseTmux: false,
      TmuxSessionName: '',
      UseTLS: true,
      LastUsed: '',
    });
  });
});

describe('WinRM authentication settings', () => {
  const winrmHost = (extra: Partial<RemoteHost>): RemoteHost =>
    host({ Kind: 'winrm', Host: 'web01', Port: 5986, UseTLS: true, ...extra });

  // Each saved host opens a form that connects with, and saves back, exactly its settings.
  it.each([
    {
      name: 'a host left at the defaults (domain or workgroup alike)',
      saved: {},
      params: { winrmAuth: 'auto' },
      shownOpen: false,
    },
    {
      name: 'a domain host with its own realm, SPN and CA',
      saved: {
        WinRMAuth: 'kerberos',
        WinRMRealm: 'CORP.EXAMPLE.COM',
        WinRMSPN: 'HTTP/web01.corp.example.com',
        CABundlePath: '/etc/corp/ca bundle.pem',
      },
      params: {
        winrmAuth: 'kerberos',
        winrmRealm: 'CORP.EXAMPLE.COM',
        winrmSpn: 'HTTP/web01.corp.example.com',
        caBundlePath: '/etc/corp/ca bundle.pem',
      },
      shownOpen: true,
    },
    {
      name: 'a workgroup host allowed Basic over HTTP',
      saved: { UseTLS: false, Port: 5985, WinRMAuth: 'basic', AllowBasicOverHTTP: true },
      params: { winrmAuth: 'basic', allowBasicOverHttp: true },
      shownOpen: true,
    },
  ])('$name', ({ saved, params, shownOpen }) => {
    const stored = winrmHost(saved);
    const form = formFromHost(stored);
    const sent = connectParams(form, stored.ID, noApprovals);
    const advanced = ['winrmAuth', 'winrmRealm', 'winrmSpn', 'caBundlePath', 'allowBasicOverHttp'] as const;
    expect(Object.fromEntries(advanced.filter((k) => k in sent).map((k) => [k, sent[k]]))).toEqual(params);
    expect(hostFromForm(form, stored.ID, stored.Name)).toEqual(stored);
    expect(hasCustomWinRMSettings(form, form.useTls)).toBe(shownOpen);
  });

  it('drop what does not apply: the CA bundle without TLS, the Basic allowance with TLS or another method, all of it for SSH', () => {
    const form = {
      ...emptyForm,
      kind: 'winrm' as const,
      host: 'w',
      username: 'a',
      winrmAuth: 'ntlm' as const,
      winrmRealm: '  CORP ',
      caBundlePath: '/ca.pem',
      allowBasicOverHttp: true,
    };
    expect(connectParams(form, '', noApprovals)).toMatchObject({ winrmAuth: 'ntlm', winrmRealm: 'CORP' });
    expect(connectParams(form, '', noApprovals)).not.toHaveProperty('caBundlePath');
    expect(connectParams(form, '', noApprovals)).not.toHaveProperty('allowBasicOverHttp');
    expect(hostFromForm({ ...form, winrmAuth: 'basic', useTls: true }, '', '')).toMatchObject({
      WinRMAuth: 'basic',
      CABundlePath: '/ca.pem',
    });
    expect(hostFromForm({ ...form, winrmAuth: 'basic', useTls: true }, '', '')).not.toHaveProperty(
      'AllowBasicOverHTTP',
    );
    const ssh = { ...form, kind: 'ssh' as const };
    for (const key of ['winrmAuth', 'winrmRealm', 'caBundlePath'])
      expect(connectParams(ssh, '', noApprovals)).not.toHaveProperty(key);
    expect(Object.keys(hostFromForm(ssh, '', '')).filter((k) => k.startsWith('WinRM'))).toEqual([]);
  });

  it('reads an unknown stored method as automatic', () => {
    expect(formFromHost(winrmHost({ WinRMAuth: 'negotiate' })).winrmAuth).toBe('auto');
  });
});

describe('a save that stored the host but not its credential', () => {
  it.each([
    [
      'host saved but failed to store password: master password required: call SetMasterPassword or VerifyMasterPassword first',
      'Saved the host, but could not store its password: master password required: call SetMasterPassword or VerifyMasterPassword first',
    ],
    [
      'host saved but failed to store passphrase: keyring is read-only',
      'Saved the host, but could not store its passphrase: keyring is read-only',
    ],
    // Nothing was saved: the connection was not saved for later.
    ['open config.yaml: permission denied', null],
    ['', null],
  ])('%j', (message, want) => {
    expect(savedWithoutCredential(message)).toBe(want);
  });
});
