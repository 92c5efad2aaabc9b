import { describe, expect, it } from 'vitest';
import { createTerminalStore } from './terminalStore';
import type { Tab } from './terminalStore';

const ids = (store: ReturnType<typeof createTerminalStore>) => store.getState().tabs.map((t) => t.id);

describe('terminal store', () => {
  it('makes the first tab active unless it is degraded, and ignores a known id', () => {
    const store = createTerminalStore();
    store.getState().addTab({ id: 'windows:1', name: 'console', degraded: true });
    expect(store.getState().activeTabId).toBe('');
    store.getState().removeTab('windows:1');
    store.getState().addTab({ id: 'a', name: 'Terminal 1', kind: 'local' });
    store.getState().addTab({ id: 'b', name: 'Terminal 2', kind: 'local' });
    store.getState().addTab({ id: 'a', name: 'again' });
    expect(ids(store)).toEqual(['a', 'b']);
    expect(store.getState().tabs[0]!.name).toBe('Terminal 1');
    expect(store.getState().activeTabId).toBe('a');
  });

  it('closing the active tab activates the first remaining one', () => {
    const store = createTerminalStore();
    for (const id of ['a', 'b', 'c']) store.getState().addTab({ id, name: id });
    store.getState().setActiveTab('c');
    store.getState().removeTab('c');
    expect(store.getState().activeTabId).toBe('a');
    store.getState().removeTab('b');
    expect(store.getState().activeTabId).toBe('a');
    store.getState().removeTab('a');
    expect(store.getState().activeTabId).toBe('');
  });

  it('removing an unknown tab changes nothing', () => {
    const store = createTerminalStore();
    store.getState().addTab({ id: 'a', name: 'a' });
    const before = store.getState();
    store.getState().removeTab('zzz');
    expect(store.getState()).toBe(before);
  });

  it('hands out tab numbers in turn', () => {
    const store = createTerminalStore();
    expect([store.getState().takeNextTabNumber(), store.getState().takeNextTabNumber()]).toEqual([1, 2]);
    expect(store.getState().nextTabNumber).toBe(3);
  });

  it('follows capture lists for capture ids only', () => {
    const store = createTerminalStore();
    const own: Tab[] = [
      { id: 'uuid-1', name: 'Terminal 1', kind: 'local' },
      { id: 'ssh:uuid-2', name: 'web', kind: 'ssh', host: '127.0.0.1', port: 22 },
    ];
    own.forEach((t) => store.getState().addTab(t));
    store.getState().reconcileCaptureTabs([
      { id: 'tmux:%1', name: 'work:0.0' },
      { id: 'windows:42', name: 'console', degraded: true, degradedMsg: 'no text' },
    ]);
    expect(ids(store)).toEqual(['uuid-1', 'ssh:uuid-2', 'tmux:%1', 'windows:42']);
    expect(store.getState().tabs[3]).toMatchObject({ degraded: true, degradedMsg: 'no text' });
    store.getState().reconcileCaptureTabs([{ id: 'tmux:%2', name: 'work:1.0' }]);
    expect(ids(store)).toEqual(['uuid-1', 'ssh:uuid-2', 'tmux:%2']);
    store.getState().reconcileCaptureTabs([]);
    expect(ids(store)).toEqual(['uuid-1', 'ssh:uuid-2']);
  });

  it('does not list a pane of a tmux session that a local tab of this window attached', () => {
    const store = createTerminalStore();
    store.getState().addTab({ id: 'local:1', name: 'ops', kind: 'local' });
    store.getState().setTabSession('local:1', 'ops');
    store.getState().reconcileCaptureTabs([
      { id: 'tmux:%1', name: 'ops:0.0' },
      { id: 'tmux:%2', name: 'other:0.0' },
    ]);
    expect(ids(store)).toEqual(['local:1', 'tmux:%2']);
  });

  it('keeps widgets outside the reactive state', () => {
    const store = createTerminalStore();
    const before = store.getState();
    const widget = { focus() {}, text: () => '', redraw() {} };
    store.getState().setTermRef('a', widget);
    expect(store.getState()).toBe(before);
    expect(store.getState().getTermRef('a')).toBe(widget);
    store.getState().setTermRef('a', null);
    expect(store.getState().getTermRef('a')).toBeUndefined();
  });
});
