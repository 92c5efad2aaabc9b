import { describe, expect, it } from 'vitest';
import { commandLabel, createCommandStore } from './commandStore';

function storeWith(texts: { text: string; pinned?: boolean }[]) {
  let n = 0;
  const store = createCommandStore(() => `id${n++}`);
  for (const { text, pinned } of texts) {
    if (pinned) store.getState().addPinnedCommand('', { command: text });
    else store.getState().addCommand('tab', { command: text });
  }
  return store;
}

const order = (store: ReturnType<typeof storeWith>) => store.getState().commands.map((c) => c.command);

describe('command store', () => {
  it('adds a command with a name only when one is given', () => {
    const store = storeWith([]);
    store.getState().addCommand('tab-1', { command: 'ls', originalQuestion: 'what is here?' });
    store.getState().addCommand('tab-1', { command: 'df -h', name: 'Disk' });
    const [plain, named] = store.getState().commands;
    expect(plain).toMatchObject({ command: 'ls', originalQuestion: 'what is here?', tabId: 'tab-1', pinned: false });
    expect(plain).not.toHaveProperty('name');
    expect(named).toMatchObject({ command: 'df -h', name: 'Disk', originalQuestion: '' });
  });

  it('keeps one pinned command when the same text is pinned twice', () => {
    const store = storeWith([{ text: 'uptime', pinned: true }, { text: 'uptime', pinned: true }, { text: 'uptime' }]);
    expect(store.getState().commands.map((c) => [c.command, c.pinned])).toEqual([
      ['uptime', true],
      ['uptime', false],
    ]);
  });

  it('uses a one-off edit once, then the command again', () => {
    const store = storeWith([{ text: 'systemctl status nginx' }]);
    const id = store.getState().commands[0]!.id;
    store.getState().editForNextUse(id, 'systemctl status nginx --no-pager');
    expect(commandLabel(store.getState().commands[0]!)).toBe('systemctl status nginx --no-pager');
    expect(store.getState().consumeCommandText(id)).toBe('systemctl status nginx --no-pager');
    expect(commandLabel(store.getState().commands[0]!)).toBe('systemctl status nginx');
    expect(store.getState().consumeCommandText(id)).toBe('systemctl status nginx');
    expect(store.getState().consumeCommandText('missing')).toBeUndefined();
  });

  it('a permanent edit replaces the text and drops a pending one-off edit', () => {
    const store = storeWith([{ text: 'ls' }]);
    const id = store.getState().commands[0]!.id;
    store.getState().editForNextUse(id, 'ls -la');
    store.getState().editCommand(id, 'ls -l');
    expect(store.getState().commands[0]).not.toHaveProperty('tempOverride');
    expect(store.getState().consumeCommandText(id)).toBe('ls -l');
  });

  it('renames, and an empty name removes the name', () => {
    const store = storeWith([{ text: 'ls' }]);
    const id = store.getState().commands[0]!.id;
    store.getState().renameCommand(id, 'List');
    expect(commandLabel(store.getState().commands[0]!)).toBe('List');
    store.getState().renameCommand(id, '');
    expect(store.getState().commands[0]).not.toHaveProperty('name');
  });

  it('removing unpinned keeps the pinned commands in order', () => {
    const store = storeWith([{ text: 'a', pinned: true }, { text: 'b' }, { text: 'c', pinned: true }]);
    store.getState().clearAll();
    expect(order(store)).toEqual(['a', 'c']);
  });

  it.each([
    ['moves a later command before the target', 'id2', 'id0', ['c', 'a', 'b']],
    ['moves an earlier command before the target', 'id0', 'id2', ['b', 'a', 'c']],
    ['leaves the list alone when dragged onto itself', 'id1', 'id1', ['a', 'b', 'c']],
    ['leaves the list alone for a missing dragged id', 'nope', 'id1', ['a', 'b', 'c']],
    ['leaves the list alone for a missing target', 'id1', 'nope', ['a', 'b', 'c']],
  ])('reorderPinned %s', (_, dragged, target, want) => {
    const store = storeWith([
      { text: 'a', pinned: true },
      { text: 'b', pinned: true },
      { text: 'c', pinned: true },
    ]);
    const before = store.getState().commands;
    store.getState().reorderPinned(dragged, target);
    expect(order(store)).toEqual(want);
    if (want.join() === 'a,b,c') expect(store.getState().commands).toBe(before);
  });

  it('toggles a pin and removes a command', () => {
    const store = storeWith([{ text: 'a' }, { text: 'b' }]);
    store.getState().togglePin('id0');
    store.getState().removeCommand('id1');
    expect(store.getState().commands.map((c) => [c.command, c.pinned])).toEqual([['a', true]]);
  });
});
