// The assistant end to end: the real executable in browser mode, a model server speaking
// the OpenAI-compatible stream on loopback (configured as LM Studio), a real shell, a
// real sshd, and a scan of 127.0.0.1 only.
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import type { AddressInfo, Socket } from 'node:net';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  activeTabId,
  bound,
  cleanups,
  writeConfig,
  openLocalTerminal,
  passGate,
  runCleanups,
  screenshot,
  startApp,
  startSshd,
  terminalFocused,
  waitForOutput,
} from './assistantApp';
import { fakeModel, startFakeModelServer } from './fakeModelServer';

// Each case drives the whole window through several steps of the debug build.
vi.setConfig({ testTimeout: 240_000 });

afterEach(runCleanups);

const answer = [
  'The build failed because ',
  'a header is missing. Run:\n\n',
  '```sh\necho fixed-$((6*7))\n```\n',
  '\nThen retry.',
];

async function modelServer() {
  const fake = await startFakeModelServer(answer);
  cleanups.push(() => fake.close());
  return fake;
}

function llmEnv(baseUrl: string): Record<string, string> {
  return { VELMARINE_PROVIDER: 'lmstudio', VELMARINE_MODEL: fakeModel, LMSTUDIO_HOST: baseUrl };
}

async function ask(page: Page, text: string): Promise<void> {
  const input = page.getByTestId('chat-input');
  await input.fill(text);
  await input.press('Enter');
}

function lastAssistant(page: Page) {
  return page.getByTestId('assistant-message').last();
}

async function systemReply(page: Page, text: string | RegExp): Promise<void> {
  await expect
    .poll(() => page.getByTestId('chat-messages').getByText(text).count(), { timeout: 30_000 })
    .toBeGreaterThan(0);
}

describe('chat panel', () => {
  it('streams an answer about the terminal, runs its command, and reports a broken stream', async () => {
    const fake = await modelServer();
    const { page, consoleErrors } = await startApp({ env: llmEnv(fake.baseUrl) });
    const tab = await openLocalTerminal(page);
    await page.keyboard.type('echo context-$((1+1))-marker\n');
    await waitForOutput(page, tab, /context-2-marker/);

    await ask(page, 'Why did the build fail?');
    // The cursor shows while the answer streams; the finished answer is Markdown.
    await expect.poll(() => lastAssistant(page).getAttribute('data-streaming'), { timeout: 15_000 }).toBe('true');
    await expect.poll(() => lastAssistant(page).getAttribute('data-streaming'), { timeout: 15_000 }).toBe('false');
    const block = lastAssistant(page).getByTestId('code-block');
    await expect.poll(() => block.textContent()).toContain('echo fixed-$((6*7))');
    expect(await block.textContent()).toContain('sh');
    expect(await lastAssistant(page).textContent()).not.toContain('▋');
    expect(JSON.stringify(fake.requests[0]?.messages)).toContain('context-2-marker');
    await expect.poll(() => page.getByTestId('tokens').textContent()).toMatch(/Tokens: \d+/);
    await screenshot(page, 'chat-answer-dark');

    await block.getByRole('button', { name: 'Execute in Terminal' }).click();
    await waitForOutput(page, tab, /\r\nfixed-42\r\n/);
    expect(await activeTabId(page)).toBe(tab);

    fake.queue({ kind: 'cut', pieces: ['Partial ', 'answer'] });
    await ask(page, 'And now?');
    await expect.poll(() => lastAssistant(page).textContent(), { timeout: 20_000 }).toContain('(stream interrupted)');
    expect(await lastAssistant(page).textContent()).toContain('Partial answer');
    expect(await lastAssistant(page).getAttribute('data-error')).toBe('true');

    fake.queue({ kind: 'error', status: 429, message: 'Rate limit reached for fake-model on requests per min.' });
    await ask(page, 'Once more?');
    const retry = lastAssistant(page).getByRole('button', { name: 'Retry' });
    await expect.poll(() => retry.count(), { timeout: 20_000 }).toBe(1);
    await screenshot(page, 'chat-errors-dark');
    await retry.click();
    await expect.poll(() => lastAssistant(page).getByTestId('code-block').count(), { timeout: 20_000 }).toBe(1);
    expect(fake.requests.at(-1)?.messages.at(-1)?.content).toContain('Once more?');
    expect(consoleErrors).toEqual([]);
  });

  it('keeps a question typed while the answer streams, says why, and Stop ends the answer', async () => {
    const fake = await modelServer();
    const { page, consoleErrors } = await startApp({ env: llmEnv(fake.baseUrl) });
    // Provider and model come from the environment alone, and are shown and checked.
    await expect.poll(() => page.getByTestId('active-model').textContent()).toBe(`lmstudio:${fakeModel}`);
    await expect.poll(() => page.getByTestId('connection-status').textContent()).toContain('Connected');
    await openLocalTerminal(page);

    fake.queue({ kind: 'hold', pieces: ['Still ', 'thinking'] });
    await ask(page, 'What now?');
    await expect.poll(() => lastAssistant(page).textContent(), { timeout: 15_000 }).toContain('Still thinking');
    await ask(page, 'Are you there?');
    await expect
      .poll(() => page.getByTestId('chat-busy-notice').textContent())
      .toBe('Wait for the answer to finish, or press Stop');
    expect(await page.getByTestId('chat-input').inputValue()).toBe('Are you there?');
    await screenshot(page, 'chat-busy-dark');

    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await systemReply(page, 'Answer stopped.');
    expect(await lastAssistant(page).getAttribute('data-streaming')).toBe('false');
    expect(await lastAssistant(page).textContent()).toContain('Still thinking');
    await expect.poll(() => fake.held.left, { timeout: 15_000 }).toBe(1); // the model's request was dropped
    expect(await page.getByTestId('chat-busy-notice').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Stop', exact: true }).count()).toBe(0);

    // The kept question goes out now.
    await page.getByTestId('chat-input').press('Enter');
    await expect.poll(() => fake.requests.length, { timeout: 15_000 }).toBe(2);
    expect(fake.requests[1]?.messages.at(-1)?.content).toContain('Are you there?');
    await expect.poll(() => lastAssistant(page).getAttribute('data-streaming'), { timeout: 15_000 }).toBe('false');
    expect(consoleErrors).toEqual([]);
  });

  it('sends nothing while custom patterns cannot be applied or config.yaml cannot be read, and says what to do', async () => {
    const fake = await modelServer();
    const badPattern = "custom_patterns:\n  - name: bad\n    regex: '('\n    action: redact\n";
    const { server, page, consoleErrors } = await startApp({ env: llmEnv(fake.baseUrl), config: badPattern });
    const tab = await openLocalTerminal(page);
    await page.keyboard.type('echo refusal-$((2*3))-marker\n');
    await waitForOutput(page, tab, /refusal-6-marker/);

    // The answer's place shows the refusal in amber, with what to do about it.
    await ask(page, 'What does this show?');
    await expect
      .poll(() => lastAssistant(page).textContent(), { timeout: 15_000 })
      .toContain('⚠ custom redaction patterns are not applied: custom filter "bad": invalid regex: missing ): (');
    expect(await lastAssistant(page).getAttribute('data-error')).toBe('true');
    expect(await lastAssistant(page).getByTestId('chat-error-hint').textContent()).toContain(
      'Nothing was sent. Fix the pattern with /filter',
    );
    await screenshot(page, 'chat-refusal-dark');

    // A config.yaml nobody can read (a directory in its place, unreadable for root too)
    // leaves the LLM policy unknown.
    const config = join(server.home, '.velmarine', 'config.yaml');
    rmSync(config);
    mkdirSync(config);
    await ask(page, 'And now?');
    await expect
      .poll(() => lastAssistant(page).textContent(), { timeout: 15_000 })
      .toContain(`⚠ the LLM policy could not be read: ${config}: not a regular file`);
    expect(await lastAssistant(page).getByTestId('chat-error-hint').textContent()).toContain(
      'Nothing was sent. Check config.yaml',
    );
    expect(fake.requests).toEqual([]);

    // Fixed with /filter, the next question goes out with the terminal text.
    rmSync(config, { recursive: true });
    writeConfig(server, badPattern);
    await ask(page, '/filter remove bad');
    await systemReply(page, 'Removed filter pattern "bad".');
    await ask(page, 'What does this show?');
    await expect.poll(() => fake.requests.length, { timeout: 15_000 }).toBe(1);
    expect(JSON.stringify(fake.requests[0]?.messages)).toContain('refusal-6-marker');
    await expect.poll(() => lastAssistant(page).getAttribute('data-error'), { timeout: 15_000 }).toBe('false');
    expect(consoleErrors).toEqual([]);
  });

  it('runs chat commands: filter patterns reach copy mode, model, context and export', async () => {
    const fake = await modelServer();
    const { page, consoleErrors } = await startApp({ env: llmEnv(fake.baseUrl) });
    const tab = await openLocalTerminal(page);
    await ask(page, '/filter add t1 s3cr3t[0-9]+ redact');
    await systemReply(page, 'Added filter pattern "t1" (/s3cr3t[0-9]+/ redact).');
    await page.getByTestId('terminal').first().click();
    await page.keyboard.type('echo token=s3cr3t42\n');
    await waitForOutput(page, tab, /\r\ntoken=s3cr3t42\r\n/);
    await page.keyboard.press('Control+Shift+C');
    await page.getByRole('dialog').getByRole('tab', { name: 'filtered' }).click();
    const filtered = page.getByRole('dialog').getByLabel('Filtered terminal text');
    await expect.poll(() => filtered.inputValue(), { timeout: 30_000 }).toContain('token=[REDACTED:t1]');
    await page.keyboard.press('Escape');

    await ask(page, '/theme blue');
    await systemReply(page, 'Invalid theme: "blue". Use: /theme dark|light');
    await ask(page, '/context many');
    await systemReply(page, 'Usage: /context <number>');
    await ask(page, '/export csv');
    await systemReply(page, 'Usage: /export json|txt');

    if (await bound(page, 'services.SettingsService.ExportChat')) {
      await ask(page, '/export');
      await systemReply(page, /^Exported to: /);
      const reply = await page
        .getByTestId('chat-messages')
        .getByText(/^Exported to: /)
        .textContent();
      const path = reply!.replace('Exported to: ', '');
      expect(existsSync(path)).toBe(true);
      const exported = readFileSync(path, 'utf8');
      expect(exported).toContain('/filter add t1');
      expect(exported).toContain('/export csv');
    }
    if (await bound(page, 'services.SettingsService.SetModel')) {
      await ask(page, `/model lmstudio:${fakeModel}`);
      await expect.poll(() => page.getByTestId('active-model').textContent()).toBe(`lmstudio:${fakeModel}`);
      await page.getByTestId('terminal').first().click();
      await page.keyboard.type('echo early-$((2+3))-line\n');
      await waitForOutput(page, tab, /\r\nearly-5-line\r\n/);
      const replies = () => page.getByTestId('chat-messages').locator('.italic').count();
      const before = await replies();
      await ask(page, '/context 1');
      await expect.poll(replies).toBe(before + 1);
      await ask(page, 'What is on screen?');
      await expect.poll(() => fake.requests.length, { timeout: 15_000 }).toBe(1);
      // Only the prompt line went along, not the line above it.
      expect(JSON.stringify(fake.requests[0]!.messages)).not.toContain('early-5-line');
    }
    expect(consoleErrors).toEqual([]);
  });
});

async function fillSshForm(page: Page, sshd: { port: number; user: string; key: string }): Promise<void> {
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Host').fill('127.0.0.1');
  await dialog.getByLabel('Port').fill(String(sshd.port));
  await dialog.getByLabel('Username').fill(sshd.user);
  await dialog.getByLabel('Key file', { exact: true }).check();
  await dialog.getByLabel('Private key file path').fill(sshd.key);
}

describe('connection dialog', () => {
  it('opens an SSH tab on a real server, confirms a new host key when asked to, and refuses a changed one', async () => {
    const sshd = await startSshd();
    const { page, server, consoleErrors } = await startApp();
    // The dialog asks only when it can read the setting; without it the backend trusts
    // a new key on first use.
    const prompts = await bound(page, 'services.SettingsService.GetSettings');
    if (prompts) writeConfig(server, 'prompt_new_host_keys: true\n');
    await page.getByRole('button', { name: '+ Connect' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: /^Unix \/ Linux \(SSH\)/ }).click();
    await fillSshForm(page, sshd);
    await screenshot(page, 'connect-form-dark');
    await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
    if (prompts) {
      await expect
        .poll(() => page.getByTestId('host-key-fingerprint').textContent(), { timeout: 15_000 })
        .toBe(sshd.fingerprint);
      await screenshot(page, 'host-key-new-dark');
      await dialog.getByRole('button', { name: 'Reject' }).click();
      expect(await page.getByTestId('tab-row').count()).toBe(0);
      await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
      await dialog.getByRole('button', { name: 'Accept & Connect' }).click();
    }
    await expect.poll(() => page.getByTestId('tab-row').count(), { timeout: 20_000 }).toBe(1);
    await expect.poll(() => dialog.count()).toBe(0);
    const tab = await activeTabId(page);
    expect(tab.startsWith('ssh:')).toBe(true);
    expect(await page.getByTestId('tab-name').first().textContent()).toBe(`${sshd.user}@127.0.0.1`);
    // The terminal widget comes a moment after the tab; type once the keyboard is there.
    await expect.poll(() => terminalFocused(page, tab)).toBe(true);
    await page.keyboard.type('echo over-ssh-$((40+2))\n');
    await waitForOutput(page, tab, /over-ssh-42/);

    await sshd.swapKeys();
    await page.getByRole('button', { name: '+ Connect' }).click();
    await dialog.getByRole('button', { name: /^Unix \/ Linux \(SSH\)/ }).click();
    await fillSshForm(page, sshd);
    await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
    if (prompts) {
      await expect.poll(() => page.getByTestId('host-key-changed').count(), { timeout: 15_000 }).toBe(1);
      await screenshot(page, 'host-key-changed-dark');
      expect(await dialog.getByRole('button', { name: /Connect/ }).count()).toBe(0);
      await dialog.getByRole('button', { name: 'Back' }).click();
    } else {
      await expect.poll(() => dialog.getByText(/⚠/).count(), { timeout: 15_000 }).toBeGreaterThan(0);
    }
    await page.keyboard.press('Escape');
    expect(await page.getByTestId('tab-row').count()).toBe(1);
    expect(consoleErrors).toEqual([]);
  });
});

describe('connection dialog and ~/.ssh/config', () => {
  it("fills the SSH form from an alias of the user's ~/.ssh/config, and what is typed afterwards wins", async (context) => {
    const { page, server, consoleErrors } = await startApp();
    if (!(await bound(page, 'services.PTYService.ListSshConfigHosts'))) return context.skip();
    // The entry would leave a marker if anything ran its command.
    const marker = join(server.home, 'proxy-command-ran');
    mkdirSync(join(server.home, '.ssh'), { recursive: true });
    const config = join(server.home, '.ssh', 'config');
    writeFileSync(
      config,
      'Host e2e-web\n  HostName 127.0.0.1\n  Port 2222\n  User deploy\n  ProxyJump ops@127.0.0.2:22\n' +
        `Host e2e-proxied\n  ProxyCommand touch ${marker}\n`,
    );
    chmodSync(config, 0o600);
    await page.getByRole('button', { name: '+ Connect' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: /^Unix \/ Linux \(SSH\)/ }).click();
    const alias = dialog.getByLabel('From ~/.ssh/config');
    await expect.poll(() => alias.count()).toBe(1);
    await alias.selectOption('e2e-web');
    expect(await dialog.getByLabel('Host').inputValue()).toBe('127.0.0.1');
    expect(await dialog.getByLabel('Port').inputValue()).toBe('2222');
    expect(await dialog.getByLabel('Username').inputValue()).toBe('deploy');
    expect(await dialog.getByLabel('Jump via').inputValue()).toBe('ops@127.0.0.2:22');
    expect(await dialog.getByLabel('Automatic').isChecked()).toBe(true);
    await dialog.getByLabel('Username').fill('root');
    expect(await dialog.getByLabel('Username').inputValue()).toBe('root');
    await screenshot(page, 'connect-form-ssh-config-dark');

    await alias.selectOption('e2e-proxied');
    await expect
      .poll(() =>
        dialog
          .getByText(
            "this host's ~/.ssh/config entry runs a command (ProxyCommand); Velmarine does not run commands from ssh config",
          )
          .count(),
      )
      .toBe(1);
    expect(existsSync(marker)).toBe(false);
    expect(consoleErrors).toEqual([]);
  });
});

describe('host-key approval', () => {
  it('asks about a new host when config.yaml does not set the switch, and refuses a server whose key changed after it was shown', async (context) => {
    const sshd = await startSshd();
    const { page, server, consoleErrors } = await startApp();
    if (!(await bound(page, 'services.SettingsService.GetSettings'))) return context.skip();
    const knownHosts = join(server.home, '.velmarine', 'known_hosts.yaml');
    await page.getByRole('button', { name: '+ Connect' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: /^Unix \/ Linux \(SSH\)/ }).click();
    await fillSshForm(page, sshd);
    await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect
      .poll(() => page.getByTestId('host-key-fingerprint').textContent(), { timeout: 15_000 })
      .toBe(sshd.fingerprint);

    // The server the user looked at is replaced before "Accept & Connect".
    const swapped = await sshd.swapKeys();
    expect(swapped).not.toBe(sshd.fingerprint);
    await dialog.getByRole('button', { name: 'Accept & Connect' }).click();
    await expect
      .poll(() => dialog.getByText(/REMOTE HOST IDENTIFICATION HAS CHANGED/).count(), { timeout: 15_000 })
      .toBe(1);
    const shown = (await dialog.getByText(/REMOTE HOST IDENTIFICATION HAS CHANGED/).textContent()) ?? '';
    expect(shown).toContain(`previously trusted key ${sshd.fingerprint}, but the server just presented ${swapped}.`);
    await screenshot(page, 'host-key-swapped-dark');
    expect(await page.getByTestId('tab-row').count()).toBe(0);
    expect(existsSync(knownHosts) ? readFileSync(knownHosts, 'utf8') : '').not.toContain(`:${sshd.port}`);

    // Checking again shows the key now presented; accepting it connects and records it.
    await dialog.getByRole('button', { name: 'Reject' }).click();
    await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect.poll(() => page.getByTestId('host-key-fingerprint').textContent(), { timeout: 15_000 }).toBe(swapped);
    await dialog.getByRole('button', { name: 'Accept & Connect' }).click();
    await expect.poll(() => page.getByTestId('tab-row').count(), { timeout: 20_000 }).toBe(1);
    await expect.poll(() => dialog.count()).toBe(0);
    const tab = await activeTabId(page);
    await page.keyboard.type('echo approved-$((40+2))\n');
    await waitForOutput(page, tab, /approved-42/);
    expect(readFileSync(knownHosts, 'utf8')).toContain(swapped);
    expect(consoleErrors).toEqual([]);
  });
});

describe('connection dialog before its settings are read', () => {
  // Until the dialog knows whether new host keys need a look, Connect waits; pressed too
  // early it would open the session without showing the key.
  it('holds Connect until the settings are read, then shows the new host key', async (context) => {
    const sshd = await startSshd();
    const { page, server, consoleErrors } = await startApp();
    if (!(await bound(page, 'services.SettingsService.GetSettings'))) return context.skip();
    writeConfig(server, 'prompt_new_host_keys: true\n');
    let release = (): void => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route('**/bridge/call', async (route) => {
      const call = JSON.parse(route.request().postData() ?? '{}') as { method?: string };
      if (call.method === 'services.SettingsService.GetSettings') await held;
      await route.continue();
    });
    await page.getByRole('button', { name: '+ Connect' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: /^Unix \/ Linux \(SSH\)/ }).click();
    await fillSshForm(page, sshd);
    const connect = dialog.getByRole('button', { name: 'Connect', exact: true });
    expect(await connect.isDisabled()).toBe(true);
    await dialog.getByLabel('Host').press('Enter'); // nor does Enter in the form
    expect(await page.getByTestId('tab-row').count()).toBe(0);

    release();
    await expect.poll(() => connect.isEnabled()).toBe(true);
    await connect.click();
    await expect
      .poll(() => page.getByTestId('host-key-fingerprint').textContent(), { timeout: 15_000 })
      .toBe(sshd.fingerprint);
    expect(await page.getByTestId('tab-row').count()).toBe(0);
    await page.unroute('**/bridge/call');
    expect(consoleErrors).toEqual([]);
  });
});

describe('network finder and settings', () => {
  it('finds the test sshd on 127.0.0.1 and fills the connection dialog from it', async (context) => {
    const sshd = await startSshd();
    const { page, consoleErrors } = await startApp({ config: 'scanner_enabled: true\n' });
    if (!(await bound(page, 'services.SettingsService.GetSettings'))) return context.skip();
    const finder = page.getByTestId('network-finder');
    await expect.poll(() => finder.count(), { timeout: 15_000 }).toBe(1);
    await finder.getByLabel('Targets').fill('127.0.0.1');
    await finder.getByLabel('SSH Ports').fill(`${sshd.port}, 70000 50-40`);
    await finder.getByRole('button', { name: 'Search' }).click();
    await expect
      .poll(() => page.getByTestId('scan-status').textContent(), { timeout: 30_000 })
      .toMatch(/^1 hosts · 1 ssh · 0 filtered · 0 closed · \d+ms$/);
    const rows = page.getByTestId('scan-rows').getByRole('listitem');
    expect(await rows.count()).toBe(1);
    expect(await rows.first().textContent()).toContain('127.0.0.1');
    await screenshot(page, 'scan-done-dark');
    await rows.first().getByRole('button', { name: 'Add to hosts' }).click();
    const dialog = page.getByRole('dialog');
    await expect.poll(() => dialog.getByLabel('Host').inputValue()).toBe('127.0.0.1');
    expect(await dialog.getByLabel('Port').inputValue()).toBe(String(sshd.port));
    await page.keyboard.press('Escape');

    await finder.getByLabel('Targets').fill('not a target');
    await finder.getByRole('button', { name: 'Search' }).click();
    await expect.poll(() => page.getByTestId('scan-status').locator('.text-warn').count(), { timeout: 15_000 }).toBe(1);
    expect(consoleErrors).toEqual([]);
  });

  // config.yaml holds the quick-select chord empty, as a hand edit may leave it; the page
  // then uses the platform's chord, and the tab shows and keeps that one.
  it('saves the Hotkeys tab without moving quick select off the Linux chord', async (context) => {
    const { page, server, consoleErrors } = await startApp({ config: "hotkey_quick_select: ''\n" });
    if (!(await bound(page, 'services.SettingsService.SaveSettings'))) return context.skip();
    const file = join(server.home, '.velmarine', 'config.yaml');
    await page.getByRole('button', { name: 'Settings' }).click();
    const dialog = page.getByTestId('settings-dialog');
    await dialog.getByRole('tab', { name: 'Hotkeys' }).click();
    const quick = dialog.getByLabel('Quick Select', { exact: true });
    await expect.poll(() => quick.inputValue()).toBe('Ctrl+Shift');
    await dialog.getByLabel('New Terminal', { exact: true }).click();
    await page.keyboard.press('F2');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => dialog.getByRole('button', { name: 'Saved!' }).count()).toBe(1);
    const saved = readFileSync(file, 'utf8');
    expect(saved).toMatch(/^hotkey_new_terminal: "F2"$/m);
    expect(saved).not.toContain('Ctrl+Alt');

    await dialog.getByRole('button', { name: 'Reset Quick Select' }).click();
    await expect.poll(() => dialog.getByRole('button', { name: 'Saved!' }).count()).toBe(0);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => dialog.getByRole('button', { name: 'Saved!' }).count()).toBe(1);
    expect(readFileSync(file, 'utf8')).toMatch(/^hotkey_quick_select: "Ctrl\+Shift"$/m);
    expect(consoleErrors).toEqual([]);
  });

  it('saves settings that survive a reload, and a disabled finder refuses to scan', async (context) => {
    const { page, consoleErrors } = await startApp({ config: 'scanner_enabled: true\n' });
    if (!(await bound(page, 'services.SettingsService.SaveSettings'))) return context.skip();
    await page.getByRole('button', { name: 'Settings' }).click();
    const dialog = page.getByTestId('settings-dialog');
    await screenshot(page, 'settings-llm-dark');
    await dialog.getByRole('tab', { name: 'Terminals' }).click();
    const width = dialog.getByLabel('Terminals List Width (characters)');
    await width.fill('5');
    await width.blur();
    expect(await width.inputValue()).toBe('10');
    await dialog.getByLabel('Network Finder').uncheck();
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => dialog.getByRole('button', { name: 'Saved!' }).count()).toBe(1);
    await dialog.getByRole('tab', { name: 'Prompts' }).click();
    await dialog.getByLabel('Custom Prompt Extension').fill('Prefer POSIX sh.');
    // The first save's transient label must be gone, or it would stand for this save too.
    await expect.poll(() => dialog.getByRole('button', { name: 'Saved!' }).count()).toBe(0);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => dialog.getByRole('button', { name: 'Saved!' }).count()).toBe(1);
    const refused = await page.evaluate(() =>
      window
        .velmarineBridge!.call('scanner.ScanService.Start', { targets: ['127.0.0.1'], ports: [22], maxProbes: 16 })
        .then(
          () => '',
          (e: Error) => e.message,
        ),
    );
    expect(refused).toBe('network scanning is disabled in settings');

    await page.reload();
    // A new page asks for the master password again before it uses stored secrets.
    await passGate(page);
    await expect.poll(() => page.getByTestId('status-bar').count(), { timeout: 30_000 }).toBe(1);
    expect(await page.getByTestId('network-finder').count()).toBe(0);
    await page.getByRole('button', { name: 'Settings' }).click();
    await dialog.getByRole('tab', { name: 'Terminals' }).click();
    expect(await dialog.getByLabel('Terminals List Width (characters)').inputValue()).toBe('10');
    expect(await dialog.getByLabel('Network Finder').isChecked()).toBe(false);
    await dialog.getByRole('tab', { name: 'Prompts' }).click();
    // The tab loads the settings when it opens.
    await expect.poll(() => dialog.getByLabel('Custom Prompt Extension').inputValue()).toBe('Prefer POSIX sh.');
    expect(consoleErrors).toEqual([]);
  });
});

describe('connection test', () => {
  it('a test of a server that never answers ends when the settings dialog closes', async (context) => {
    // Accepts and never answers; notes when the app drops the connection.
    const sockets: Socket[] = [];
    let dropped = 0;
    const silent = createServer((socket) => {
      sockets.push(socket);
      socket.on('close', () => dropped++);
      socket.resume(); // read what comes, so that the end of the stream is seen
    });
    await new Promise<void>((resolve) => silent.listen(0, '127.0.0.1', resolve));
    cleanups.push(
      () =>
        new Promise<void>((resolve) => {
          sockets.forEach((socket) => socket.destroy());
          silent.close(() => resolve());
        }),
    );
    const port = (silent.address() as AddressInfo).port;
    const { page, consoleErrors } = await startApp({});
    if (!(await bound(page, 'services.SettingsService.CancelTestConnection'))) return context.skip();
    await page.getByRole('button', { name: 'Settings' }).click();
    const dialog = page.getByTestId('settings-dialog');
    await expect.poll(() => dialog.getByLabel('Provider').isEnabled()).toBe(true);
    await dialog.getByLabel('Provider').selectOption('ollama');
    await dialog.getByLabel('Server URL').fill(`http://127.0.0.1:${port}`);
    await dialog.getByRole('button', { name: 'Test Connection' }).click();
    await expect.poll(() => dialog.getByRole('button', { name: 'Testing...' }).count()).toBe(1);
    await expect.poll(() => sockets.length).toBeGreaterThan(0);
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByTestId('settings-dialog').count()).toBe(0);
    // Well before the 30-second deadline.
    await expect.poll(() => dropped, { timeout: 3_000 }).toBe(sockets.length);
    expect(consoleErrors).toEqual([]);
  });
});

describe('look', () => {
  it.each(['dark', 'light'] as const)('main states in the %s theme, in a large and a small window', async (theme) => {
    const fake = await modelServer();
    const { page, consoleErrors } = await startApp({
      env: llmEnv(fake.baseUrl),
      theme,
      config: 'scanner_enabled: true\n',
    });
    expect(await page.evaluate(() => document.documentElement.className)).toContain(theme);
    await openLocalTerminal(page);
    await ask(page, 'Why did the build fail?');
    await expect.poll(() => page.locator('.chat-code').count(), { timeout: 20_000 }).toBe(1);
    for (const [size, viewport] of [
      ['large', { width: 1400, height: 900 }],
      ['small', { width: 1024, height: 640 }],
    ] as const) {
      await page.setViewportSize(viewport);
      await screenshot(page, `look-chat-${theme}-${size}`);
      await page.getByRole('button', { name: '+ Connect' }).click();
      const dialog = page.getByRole('dialog');
      await screenshot(page, `look-connect-${theme}-${size}`);
      await dialog.getByRole('button', { name: /^Remote Windows \(WinRM\)/ }).click();
      await dialog.getByLabel('Use TLS').uncheck();
      expect(await dialog.getByLabel('Port').inputValue()).toBe('5985');
      await screenshot(page, `look-winrm-${theme}-${size}`);
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Settings' }).click();
      const settings = page.getByTestId('settings-dialog');
      await screenshot(page, `look-settings-llm-${theme}-${size}`);
      for (const tab of ['Terminals', 'Hotkeys', 'Security']) {
        await settings.getByRole('tab', { name: tab }).click();
        await screenshot(page, `look-settings-${tab.toLowerCase()}-${theme}-${size}`);
      }
      await page.keyboard.press('Escape');
      await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    }
    expect(consoleErrors).toEqual([]);
  });
});
