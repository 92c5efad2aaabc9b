import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';
import { redrawSequence } from './redraw';
import { localTmuxHost, remoteTabHost, shellWord } from './savedHosts';
import { readBufferText } from './text';
import { connectParams, emptyForm, formFromHost, tabDetails } from '../connection/connectionForm';
import { noApprovals } from '../connection/connectPrompts';

// A real xterm terminal (it runs without a page until it is opened), fed `data`.
async function terminal(cols: number, rows: number, data: string): Promise<Terminal> {
  const term = new Terminal({ cols, rows, scrollback: 1000 });
  await new Promise<void>((resolve) => term.write(data, resolve));
  return term;
}

function text(term: Terminal, lines?: number): string {
  return readBufferText(term.buffer.active, term.cols, lines);
}

describe('reading a terminal', () => {
  it.each([
    [undefined, '$ ls\na  b\n$'],
    [2, ''],
    [3, '$'],
    [4, 'a  b\n$'],
    [100, '$ ls\na  b\n$'],
    [0, ''],
  ])('the last %s lines', async (lines, want) => {
    // Rows '$ ls', 'a  b', '$' and two blank ones.
    const term = await terminal(10, 5, '$ ls\r\na  b\r\n$');
    expect(text(term, lines)).toBe(want);
  });

  const a19 = 'a'.repeat(19);
  it.each([
    ['a line longer than the row', 'x'.repeat(30) + '\r\nnext', 'x'.repeat(30) + '\nnext'],
    ['a line over three rows', 'k'.repeat(50), 'k'.repeat(50)],
    ['a line exactly as wide as the row', 'x'.repeat(20) + '\r\ny', 'x'.repeat(20) + '\ny'],
    ['blanks at the wrap', `${a19} bbb  c`, `${a19} bbb  c`],
    ['a blank first cell after the wrap', `${a19}b cc`, `${a19}b cc`],
    ['a wide character that did not fit', `${a19}日本`, `${a19}日本`],
    ['a wide character that fit', `${'a'.repeat(18)}日本`, `${'a'.repeat(18)}日本`],
    ['trailing blanks of a wrapped line', `${a19}b   \r\n$`, `${a19}b\n$`],
  ])('joins wrapped rows: %s', async (_name, data, want) => {
    const term = await terminal(20, 6, data);
    expect(text(term)).toBe(want);
  });

  it('counts wrapped rows as one line and never starts inside a line', async () => {
    // As many rows as the text fills: blank rows below it would count as lines too.
    const term = await terminal(20, 5, `one\r\n${'x'.repeat(45)}\r\nlast`);
    expect(text(term, 1)).toBe('last');
    expect(text(term, 2)).toBe(`${'x'.repeat(45)}\nlast`);
    expect(text(term, 3)).toBe(`one\n${'x'.repeat(45)}\nlast`);
    const wrappedLast = await terminal(20, 4, `one\r\n${'y'.repeat(45)}`);
    expect(text(wrappedLast, 1)).toBe('y'.repeat(45));
  });

  it('joins a line whose first rows have scrolled into the scroll-back', async () => {
    const term = await terminal(20, 3, `${'z'.repeat(70)}\r\n$`);
    expect(term.buffer.active.length).toBeGreaterThan(3);
    expect(text(term)).toBe(`${'z'.repeat(70)}\n$`);
  });

  it('reads a key printed in an 80-column terminal as one line', async () => {
    const key = 'sk-proj-' + 'Ab3_-'.repeat(31) + 'x';
    const term = await terminal(80, 24, `$ echo $OPENAI_API_KEY\r\n${key}\r\n$ `);
    expect(text(term).split('\n')).toEqual(['$ echo $OPENAI_API_KEY', key, '$']);
  });
});

describe('redrawing a screen', () => {
  it('homes the cursor, clears each row, writes its line and erases the rest of the screen', () => {
    expect(redrawSequence('one\ntwo\r\nthree\n\n  ')).toBe(
      '\x1b[?7h\x1b[H\x1b[Kone\x1b[K\r\n\x1b[Ktwo\x1b[K\r\n\x1b[Kthree\x1b[K\x1b[J',
    );
    expect(redrawSequence('')).toBe('\x1b[?7h\x1b[H\x1b[K\x1b[K\x1b[J');
  });

  it('shows a line wider than the widget whole, and reading joins it back', async () => {
    const line = 'w'.repeat(50);
    const term = await terminal(20, 8, redrawSequence(`top\n${line}\nend`));
    expect(term.buffer.active.getLine(2)?.isWrapped).toBe(true);
    expect(text(term)).toBe(`top\n${line}\nend`);
  });

  it.each([
    ['short lines over wrapped ones', `${'a'.repeat(50)}\n${'b'.repeat(30)}`, 'one\ntwo\nthree\nfour\nfive'],
    ['a wrapped line over short ones', 'one\ntwo\nthree\nfour', `x\n${'c'.repeat(45)}`],
    ['an empty screen over a full one', 'one\n' + 'd'.repeat(100), ''],
  ])('a redraw leaves nothing of the screen before: %s', async (_name, before, after) => {
    const term = await terminal(20, 8, redrawSequence(before));
    await new Promise<void>((resolve) => term.write(redrawSequence(after), resolve));
    expect(text(term)).toBe(after);
  });

  it('starts its first line on a row of its own, even where a wrapped line left the screen top', async () => {
    // Ten rows of text on an eight-row screen: the screen's top row continues a row above it.
    const term = await terminal(20, 8, redrawSequence('q'.repeat(200)));
    await new Promise<void>((resolve) => term.write(redrawSequence('one\ntwo'), resolve));
    expect(text(term).split('\n').slice(-2)).toEqual(['one', 'two']);
  });
});

describe('saving tabs', () => {
  it('saves a local tab as a tmux session with every other field empty', () => {
    expect(localTmuxHost({ id: 'x', name: 'Terminal 1', kind: 'local', savedHostId: 'h1' }, 'ops')).toEqual({
      ID: 'h1',
      Kind: 'local',
      Name: 'ops',
      Host: '',
      Port: 0,
      Username: '',
      AuthType: '',
      PrivateKeyPath: '',
      LastUsed: '',
      UseTmux: false,
      TmuxSessionName: 'ops',
      UseTLS: false,
      InsecureSkipVerify: false,
    });
  });

  it('saves a remote tab from its connection details', () => {
    const host = remoteTabHost({
      id: 'ssh:1',
      name: 'web01',
      kind: 'ssh',
      remote: {
        host: '127.0.0.2',
        port: 2222,
        username: 'admin',
        authType: 'privatekey',
        privateKeyPath: '/k',
        useTmux: true,
        tmuxSessionName: 'ops',
        useTls: false,
        insecureSkipVerify: false,
        jumpHosts: 'ops@bastion:22',
        sshConfigAlias: 'web01',
      },
    });
    expect(host).toMatchObject({
      ID: '',
      Kind: 'ssh',
      Name: 'web01',
      Host: '127.0.0.2',
      Port: 2222,
      Username: 'admin',
      AuthType: 'privatekey',
      PrivateKeyPath: '/k',
      UseTmux: true,
      TmuxSessionName: 'ops',
      UseTLS: false,
      InsecureSkipVerify: false,
      JumpHosts: 'ops@bastion:22',
      SSHConfigAlias: 'web01',
    });
    expect(host.LastUsed).toBe('');
  });

  // A WinRM tab, saved from the tab list, is opened again as it was: over HTTPS with its
  // certificate settings or over HTTP, on its port, with its authentication settings.
  it.each([
    { useTls: true, insecureSkipVerify: true, port: 5986 },
    {
      useTls: true,
      insecureSkipVerify: false,
      port: 15986,
      winrmAuth: 'kerberos' as const,
      winrmRealm: 'CORP.EXAMPLE.COM',
      winrmSpn: 'HTTP/dc01.corp.example.com',
      caBundlePath: '/etc/corp/ca.pem',
    },
    { useTls: false, insecureSkipVerify: false, port: 5985, winrmAuth: 'basic' as const, allowBasicOverHttp: true },
  ])('a saved WinRM tab reconnects as it was opened: %o', (opened) => {
    const form = { ...emptyForm, kind: 'winrm' as const, host: '127.0.0.2', username: 'admin', ...opened };
    const tab = { id: 'winrm:1', name: 'dc01', kind: 'winrm' as const, remote: tabDetails(form) };
    const saved = remoteTabHost(tab);
    expect(saved).toMatchObject({ Kind: 'winrm', Port: opened.port, UseTLS: opened.useTls });
    expect(saved.InsecureSkipVerify).toBe(opened.insecureSkipVerify);
    const params = connectParams(formFromHost({ ...saved, ID: 'h1' }), 'h1', noApprovals);
    expect(params).toEqual(connectParams(form, 'h1', noApprovals));
    expect(params).toMatchObject({
      kind: 'winrm',
      host: '127.0.0.2',
      port: opened.port,
      useTls: opened.useTls,
      insecureSkipVerify: opened.insecureSkipVerify,
      winrmAuth: opened.winrmAuth ?? 'auto',
      savedHostId: 'h1',
    });
  });

  it.each([
    ['ops', 'ops'],
    ['my-session.1', 'my-session.1'],
    ['my session', "'my session'"],
    ["it's", "'it'\\''s'"],
    ['a;rm -rf ~', "'a;rm -rf ~'"],
  ])('types the session name %j as %s', (name, want) => {
    expect(shellWord(name)).toBe(want);
  });
});
