import { describe, expect, it } from 'vitest';
import {
  createWarningsStore,
  openNotices,
  parseWarning,
  unreadCount,
  warningLimit,
  warningTime,
} from './warningsStore';

const wayland = {
  code: 'WAYLAND_CLIPBOARD',
  message:
    'Wayland detected but wl-clipboard not found. Clipboard copy will not work. Install with: sudo apt install wl-clipboard',
};
const audit = { code: 'AUDIT_WRITE', message: 'the audit log could not be written' };

// A store on a clock the test moves: each arrival is one second after the one before.
function storeAt(start = 1_000) {
  let clock = start;
  const store = createWarningsStore({ now: () => (clock += 1_000) });
  return store;
}

const listed = (store: ReturnType<typeof storeAt>) => store.getState().entries.map((e) => [e.code, e.message, e.count]);

describe('parseWarning', () => {
  it.each([
    ['the Wayland warning', wayland, wayland],
    ['a warning with an empty code', { code: '', message: 'm' }, { code: '', message: 'm' }],
    ['a warning with more keys, which are dropped', { ...audit, level: 'high' }, audit],
    ['null', null, null],
    ['a text', 'WAYLAND_CLIPBOARD', null],
    ['a list', [wayland.code, wayland.message], null],
    ['an object without a message', { code: 'X' }, null],
    ['an object without a code', { message: 'm' }, null],
    ['a numeric code', { code: 7, message: 'm' }, null],
    ['a message that is not text', { code: 'X', message: { text: 'm' } }, null],
    ['an empty message', { code: 'X', message: '' }, null],
    ['a blank message', { code: 'X', message: ' \n\t' }, null],
  ])('%s', (_, payload, want) => {
    expect(parseWarning(payload)).toEqual(want);
  });
});

describe('warnings store', () => {
  it('lists a new warning with its notice open and unread', () => {
    const store = storeAt();
    store.getState().receive(wayland);
    const [entry] = store.getState().entries;
    expect(entry).toMatchObject({
      ...wayland,
      count: 1,
      firstAt: 2_000,
      lastAt: 2_000,
      unread: true,
      noticeOpen: true,
    });
    expect(entry!.id).toBeTruthy();
    expect(openNotices(store.getState())).toEqual([entry]);
    expect(unreadCount(store.getState())).toBe(1);
  });

  it('lists the newest first', () => {
    const store = storeAt();
    store.getState().receive(wayland);
    store.getState().receive(audit);
    expect(listed(store)).toEqual([
      [audit.code, audit.message, 1],
      [wayland.code, wayland.message, 1],
    ]);
  });

  it('does not list a repeat twice: it counts it, refreshes its time and moves it to the top', () => {
    const store = storeAt();
    store.getState().receive(wayland);
    const id = store.getState().entries[0]!.id;
    store.getState().receive(audit);
    store.getState().receive({ ...wayland });
    expect(listed(store)).toEqual([
      [wayland.code, wayland.message, 2],
      [audit.code, audit.message, 1],
    ]);
    expect(store.getState().entries[0]).toMatchObject({ id, firstAt: 2_000, lastAt: 4_000 });
  });

  it.each([
    ['same code, other message', { code: wayland.code, message: 'wl-copy failed' }],
    ['same message, other code', { code: 'OTHER', message: wayland.message }],
  ])('lists a warning with the %s separately', (_, other) => {
    const store = storeAt();
    store.getState().receive(wayland);
    store.getState().receive(other);
    expect(store.getState().entries).toHaveLength(2);
  });

  it.each([null, undefined, 'text', 42, [], {}, { code: 'X' }, { code: 'X', message: '  ' }])(
    'ignores the malformed payload %j without listing it',
    (payload) => {
      const store = storeAt();
      store.getState().receive(wayland);
      const before = store.getState().entries;
      store.getState().receive(payload);
      expect(store.getState().entries).toBe(before);
      expect(store.getState().ignored).toBe(1);
    },
  );

  it(`keeps the latest ${warningLimit} warnings and drops the oldest`, () => {
    const store = storeAt();
    for (let i = 1; i <= warningLimit + 3; i++) store.getState().receive({ code: `W${i}`, message: `warning ${i}` });
    const codes = store.getState().entries.map((e) => e.code);
    expect(codes).toHaveLength(warningLimit);
    expect(codes[0]).toBe(`W${warningLimit + 3}`);
    expect(codes[warningLimit - 1]).toBe('W4');
    expect(codes).not.toContain('W3');
  });

  it('a repeat of a listed warning at the cap drops nothing', () => {
    const store = createWarningsStore({ limit: 3 });
    for (const code of ['A', 'B', 'C']) store.getState().receive({ code, message: code });
    store.getState().receive({ code: 'A', message: 'A' });
    expect(store.getState().entries.map((e) => e.code)).toEqual(['A', 'C', 'B']);
  });

  it('dismissing closes one notice and keeps the warning listed and unread', () => {
    const store = storeAt();
    store.getState().receive(wayland);
    store.getState().receive(audit);
    const waylandId = store.getState().entries[1]!.id;
    store.getState().dismiss(waylandId);
    expect(openNotices(store.getState()).map((e) => e.code)).toEqual([audit.code]);
    expect(store.getState().entries).toHaveLength(2);
    expect(unreadCount(store.getState())).toBe(2);
  });

  it('dismissing an unknown or closed notice changes nothing', () => {
    const store = storeAt();
    store.getState().receive(wayland);
    const id = store.getState().entries[0]!.id;
    store.getState().dismiss(id);
    const before = store.getState();
    store.getState().dismiss(id);
    store.getState().dismiss('nope');
    expect(store.getState()).toBe(before);
  });

  it('a dismissed warning that comes again opens its notice again', () => {
    const store = storeAt();
    store.getState().receive(wayland);
    store.getState().dismiss(store.getState().entries[0]!.id);
    store.getState().markAllRead();
    store.getState().receive(wayland);
    expect(store.getState().entries[0]).toMatchObject({ count: 2, noticeOpen: true, unread: true });
  });

  it('dismissAll closes every notice; markAllRead marks the list seen; clear empties it', () => {
    const store = storeAt();
    store.getState().receive(wayland);
    store.getState().receive(audit);
    store.getState().dismissAll();
    expect(openNotices(store.getState())).toEqual([]);
    expect(unreadCount(store.getState())).toBe(2);
    store.getState().markAllRead();
    expect(unreadCount(store.getState())).toBe(0);
    expect(store.getState().entries).toHaveLength(2);
    store.getState().clear();
    expect(store.getState().entries).toEqual([]);
    store.getState().receive(wayland);
    expect(store.getState().entries[0]).toMatchObject({ count: 1, noticeOpen: true });
  });
});

describe('the list of warnings', () => {
  it('opening it closes every notice and marks all read; closing it keeps them listed', () => {
    const store = storeAt();
    store.getState().receive(wayland);
    store.getState().receive(audit);
    store.getState().openList();
    expect(store.getState().listOpen).toBe(true);
    expect(openNotices(store.getState())).toEqual([]);
    expect(unreadCount(store.getState())).toBe(0);
    store.getState().closeList();
    expect(store.getState().listOpen).toBe(false);
    expect(listed(store)).toHaveLength(2);
  });

  it('a warning that arrives while it is open is listed as seen, with no notice', () => {
    const store = storeAt();
    store.getState().receive(wayland);
    store.getState().openList();
    store.getState().receive(audit);
    store.getState().receive(wayland);
    expect(store.getState().entries.map((e) => [e.code, e.count, e.unread, e.noticeOpen])).toEqual([
      [wayland.code, 2, false, false],
      [audit.code, 1, false, false],
    ]);
    store.getState().closeList();
    store.getState().receive(audit);
    expect(store.getState().entries[0]).toMatchObject({ code: audit.code, count: 2, unread: true, noticeOpen: true });
  });
});

describe('warningTime', () => {
  it.each([
    [new Date(2024, 0, 2, 9, 5, 7), '09:05:07'],
    [new Date(2024, 11, 31, 23, 59, 59), '23:59:59'],
    [new Date(2024, 5, 1, 0, 0, 0), '00:00:00'],
  ])('%s shows as %s', (date, want) => {
    expect(warningTime(date.getTime())).toBe(want);
  });
});
