import { describe, expect, it } from 'vitest';
import { redrawSequence } from './redraw';
import { localTmuxHost, remoteTabHost, shellWord } from './savedHosts';
import { readBufferText } from './text';

// A buffer of fixed-width rows padded with blanks, as a terminal holds them.
function buffer(rows: string[]) {
  return {
    length: rows.length,
    getLine: (i: number) => {
      const row = rows[i];
      return row === undefined
        ? undefined
        : { translateToString: (trimRight?: boolean) => (trimRight ? row.replace(/ +$/, '') : row) };
    },
  };
}

describe('reading a terminal', () => {
  const rows = ['$ ls      ', 'a  b      ', '$         ', '          ', '          '];
  it.each([
    [undefined, '$ ls\na  b\n$'],
    [2, ''],
    [3, '$'],
    [4, 'a  b\n$'],
    [100, '$ ls\na  b\n$'],
    [0, ''],
  ])('the last %s lines', (lines, want) => {
    expect(readBufferText(buffer(rows), lines)).toBe(want);
  });
});

describe('redrawing a screen', () => {
  it('turns off wrap, homes the cursor, erases each line end and the rest of the screen', () => {
    expect(redrawSequence('one\ntwo\r\nthree\n\n  ')).toBe('\x1b[?7l\x1b[Hone\x1b[K\r\ntwo\x1b[K\r\nthree\x1b[K\x1b[J');
    expect(redrawSequence('')).toBe('\x1b[?7l\x1b[H\x1b[K\x1b[J');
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
      id: 'winrm:1',
      name: 'dc01',
      kind: 'winrm',
      remote: {
        host: '127.0.0.2',
        port: 5986,
        username: 'admin',
        authType: 'password',
        privateKeyPath: '',
        useTmux: false,
        tmuxSessionName: '',
      },
    });
    expect(host).toMatchObject({
      ID: '',
      Kind: 'winrm',
      Name: 'dc01',
      Host: '127.0.0.2',
      Port: 5986,
      Username: 'admin',
    });
    expect(host.LastUsed).toBe('');
    expect(host.UseTLS).toBe(false);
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
