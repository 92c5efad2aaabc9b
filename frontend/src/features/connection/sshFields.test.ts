import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { SshConfigHost } from '../../core/bridge/types';
import { emptyForm } from '../../core/connection/connectionForm';
import type { SshAuth } from '../../core/connection/sshAuth';
import { JumpViaField } from './JumpViaField';
import { SshAuthFields } from './SshAuthFields';
import { SshConfigHostPicker } from './SshConfigHostPicker';
import { hostKeyConfirmView } from './connectPromptViews';
import type { HostKeyPrompt } from './connectPromptViews';

// The labels of the inputs a piece of the form shows, in order.
function labels(html: string): string[] {
  return [...html.matchAll(/<label[^>]*>([^<]*)</g)].map((m) => m[1] ?? '').filter((t) => t !== '');
}

const ignore = (): void => undefined;

describe('the SSH form', () => {
  it.each([
    ['auto', ['Password (if keys fail)']],
    ['agent', []],
    ['privatekey', ['Private key file path', 'Passphrase (optional)']],
    ['password', ['Password']],
  ] as const)('%s shows the choice and its fields %j', (authType: SshAuth, fields) => {
    const html = renderToStaticMarkup(createElement(SshAuthFields, { form: { ...emptyForm, authType }, set: ignore }));
    expect(html).toContain('Authentication');
    expect(html.match(/type="radio"/g)).toHaveLength(4);
    expect(html).toMatch(new RegExp(`checked="" value="${authType}"`));
    const choices = [...html.matchAll(/<input type="radio"[^>]*\/>([^<]*)</g)].map((m) => m[1]);
    expect(choices).toEqual(['Automatic', 'Agent', 'Key file', 'Password']);
    expect(labels(html)).toEqual(fields);
  });

  it('says what is wrong with Jump via', () => {
    const field = (jumpHosts: string) =>
      renderToStaticMarkup(createElement(JumpViaField, { form: { ...emptyForm, jumpHosts }, set: ignore }));
    expect(field('ops@bastion:22')).not.toContain('⚠');
    expect(field('a b')).toContain('Jump via, &quot;a b&quot;, is not [user@]host[:port]');
    expect(field('')).toContain('placeholder="user@bastion:22, …"');
  });
});

describe('the ~/.ssh/config hosts', () => {
  const host = (alias: string, refusal = ''): SshConfigHost => ({
    alias,
    hostName: `${alias}.internal`,
    user: '',
    port: 0,
    identityFiles: null,
    proxyJump: '',
    refusal,
    warnings: null,
  });
  const refusal =
    "this host's ~/.ssh/config entry runs a command (ProxyCommand); Velmarine does not run commands from ssh config";
  const picker = (hosts: SshConfigHost[], alias: string, error = '') =>
    renderToStaticMarkup(createElement(SshConfigHostPicker, { hosts, error, alias, onChoose: ignore }));

  it('lists the aliases under their heading, and shows a chosen entry’s refusal exactly', () => {
    const hosts = [host('web'), host('proxied', refusal)];
    const listed = picker(hosts, '');
    expect(listed).toContain('From ~/.ssh/config');
    expect([...listed.matchAll(/<option value="(\w+)">/g)].map((m) => m[1])).toEqual(['web', 'proxied']);
    expect(listed).not.toContain('runs a command');
    expect(picker(hosts, 'proxied')).toContain(
      'this host&#x27;s ~/.ssh/config entry runs a command (ProxyCommand); Velmarine does not run commands from ssh config',
    );
  });

  it('is hidden without aliases, and a config that cannot be read says why', () => {
    expect(picker([], '')).toBe('');
    expect(picker([], '', '~/.ssh/config line 2: bad Port "abc"')).toContain(
      '~/.ssh/config could not be read: ~/.ssh/config line 2: bad Port &quot;abc&quot;',
    );
  });
});

describe('the host key views', () => {
  const prompt: HostKeyPrompt = {
    hostPort: 'web:22',
    keyType: 'ssh-ed25519',
    fingerprint: 'SHA256:abc',
    changed: false,
    jumpHost: false,
  };
  const view = (p: HostKeyPrompt): string => {
    const { title, body, footer } = hostKeyConfirmView({
      prompt: p,
      busy: false,
      messages: null,
      onBack: ignore,
      onAccept: ignore,
    });
    return title + renderToStaticMarkup(createElement('div', null, body, footer));
  };

  it('offers no way to accept a revoked key or one a store contradicts, and names that store', () => {
    const revoked = view({ ...prompt, revoked: true, changed: true });
    expect(revoked).toContain('host-key-revoked');
    expect(revoked).not.toContain('Accept');
    const changed = view({ ...prompt, changed: true, changedStore: '~/.ssh/known_hosts' });
    expect(changed).toContain('~/.ssh/known_hosts</span>.');
    expect(changed).not.toContain('Accept');
    expect(view({ ...prompt, changed: true })).toContain('known_hosts.yaml');
  });

  it('shows the notes on a new key beside its fingerprint', () => {
    const note = '~/.ssh/known_hosts:3: @cert-authority lines are not used';
    const shown = view({ ...prompt, notes: [note] });
    expect(shown).toContain('Accept &amp; Connect');
    expect(shown).toContain(note);
  });
});
