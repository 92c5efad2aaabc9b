import { createStore } from 'zustand/vanilla';

// A warning the backend pushes with "app:warning": a stable code (e.g. WAYLAND_CLIPBOARD)
// and the text to show.
export interface AppWarning {
  code: string;
  message: string;
}

export interface WarningEntry extends AppWarning {
  id: string;
  // How often this code and message arrived; a repeat refreshes the entry instead of
  // listing it again.
  count: number;
  firstAt: number;
  lastAt: number;
  // Arrived (or came again) while the list was closed, and not seen in it since.
  unread: boolean;
  // Its notice is showing: opens on every arrival while the list is closed, closes when
  // the notice is dismissed or the list opens.
  noticeOpen: boolean;
}

export interface WarningsState {
  // Newest (most recently arrived) first, at most `limit`.
  entries: WarningEntry[];
  // Payloads that were not a warning, dropped without a trace on screen.
  ignored: number;
  // The list of warnings is open: what it shows counts as seen, so no notice opens.
  listOpen: boolean;
  receive(payload: unknown): void;
  dismiss(id: string): void;
  dismissAll(): void;
  markAllRead(): void;
  // Opens the list, which shows every warning: their notices close and all count as read.
  openList(): void;
  closeList(): void;
  clear(): void;
}

// The list keeps the latest warnings only: it is a reminder, not a log.
export const warningLimit = 20;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The warning a payload carries, or null when it is not {code: text, message: non-blank
// text}. Other keys are ignored.
export function parseWarning(payload: unknown): AppWarning | null {
  if (!isRecord(payload)) return null;
  const { code, message } = payload;
  if (typeof code !== 'string' || typeof message !== 'string' || message.trim() === '') return null;
  return { code, message };
}

export interface WarningsStoreOptions {
  limit?: number;
  now?: () => number;
  newId?: () => string;
}

function counter(): () => string {
  let next = 1;
  return () => `warning-${next++}`;
}

export function createWarningsStore({
  limit = warningLimit,
  now = Date.now,
  newId = counter(),
}: WarningsStoreOptions = {}) {
  return createStore<WarningsState>()((set) => ({
    entries: [],
    ignored: 0,
    listOpen: false,

    receive(payload) {
      const warning = parseWarning(payload);
      // A malformed warning is the backend's bug, not something the user can act on, and a
      // console error would count as a page failure: it is only counted.
      if (!warning) {
        set((s) => ({ ignored: s.ignored + 1 }));
        return;
      }
      const at = now();
      set((s) => {
        const same = s.entries.find((e) => e.code === warning.code && e.message === warning.message);
        const fresh = !s.listOpen;
        const entry: WarningEntry = same
          ? { ...same, count: same.count + 1, lastAt: at, unread: fresh, noticeOpen: fresh }
          : { id: newId(), ...warning, count: 1, firstAt: at, lastAt: at, unread: fresh, noticeOpen: fresh };
        const rest = s.entries.filter((e) => e !== same);
        return { entries: [entry, ...rest].slice(0, limit) };
      });
    },
    dismiss(id) {
      set((s) =>
        s.entries.some((e) => e.id === id && e.noticeOpen)
          ? { entries: s.entries.map((e) => (e.id === id ? { ...e, noticeOpen: false } : e)) }
          : s,
      );
    },
    dismissAll() {
      set((s) =>
        s.entries.some((e) => e.noticeOpen) ? { entries: s.entries.map((e) => ({ ...e, noticeOpen: false })) } : s,
      );
    },
    markAllRead() {
      set((s) => (s.entries.some((e) => e.unread) ? { entries: s.entries.map((e) => ({ ...e, unread: false })) } : s));
    },
    openList() {
      set((s) => ({ listOpen: true, entries: s.entries.map((e) => ({ ...e, unread: false, noticeOpen: false })) }));
    },
    closeList() {
      set({ listOpen: false });
    },
    clear() {
      set({ entries: [] });
    },
  }));
}

export type WarningsStore = ReturnType<typeof createWarningsStore>;

export const warningsStore = createWarningsStore();

// The notices on screen, newest first.
export function openNotices(state: Pick<WarningsState, 'entries'>): WarningEntry[] {
  return state.entries.filter((e) => e.noticeOpen);
}

export function unreadCount(state: Pick<WarningsState, 'entries'>): number {
  return state.entries.filter((e) => e.unread).length;
}

// "09:05:07", the local time of day of a warning.
export function warningTime(at: number): string {
  const d = new Date(at);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}
