import { createStore } from 'zustand/vanilla';
import type { WinRMSettings } from '../connection/winrmSettings';

// Connection details a remote tab keeps so that it can be saved later (never a password);
// a WinRM tab keeps its authentication settings too.
export interface RemoteDetails extends Partial<WinRMSettings> {
  host: string;
  port: number;
  username: string;
  authType: string;
  privateKeyPath: string;
  useTmux: boolean;
  tmuxSessionName: string;
  // WinRM: HTTPS, and whether its certificate goes unchecked.
  useTls: boolean;
  insecureSkipVerify: boolean;
  // SSH: the jump hosts and the ~/.ssh/config alias, when the tab has them.
  jumpHosts?: string;
  sshConfigAlias?: string;
}

export type TabKind = 'local' | 'ssh' | 'winrm';

export interface Tab {
  id: string;
  name: string;
  degraded?: boolean;
  degradedMsg?: string;
  // Absent for capture panes.
  kind?: TabKind;
  savedHostId?: string;
  host?: string;
  port?: number;
  remote?: RemoteDetails;
}

// What the page holds for each tab's live terminal widget; the store only keeps the map.
export interface TermRef {
  focus(): void;
  // The last `lines` lines of the whole buffer as text, or all of it.
  text(lines?: number): string;
  // Repaints the whole screen with `content`.
  redraw(content: string): void;
}

export interface TerminalState {
  tabs: Tab[];
  activeTabId: string;
  nextTabNumber: number;
  newTerminalDialogOpen: boolean;
  copyModeOpen: boolean;

  addTab(tab: Tab): void;
  removeTab(id: string): void;
  renameTab(id: string, name: string): void;
  setActiveTab(id: string): void;
  setSavedHostId(id: string, savedHostId: string): void;
  setTabSession(id: string, tmuxSessionName: string): void;
  clearTabs(): void;
  setTermRef(id: string, ref: TermRef | null): void;
  getTermRef(id: string): TermRef | undefined;
  takeNextTabNumber(): number;
  setNewTerminalDialogOpen(open: boolean): void;
  setCopyModeOpen(open: boolean): void;
  reconcileCaptureTabs(listed: { id: string; name: string; degraded?: boolean; degradedMsg?: string }[]): void;
}

// Ids the capture manager owns: its lists are authoritative for these and only these.
export function isCaptureTabId(id: string): boolean {
  return id.startsWith('tmux:') || id.startsWith('windows:');
}

// The tmux session of a capture pane, from its "session:window.pane" display name.
function paneSession(name: string): string {
  const colon = name.lastIndexOf(':');
  return colon < 0 ? name : name.slice(0, colon);
}

export function createTerminalStore() {
  // Widgets stay outside the reactive state: they change nothing a component renders.
  const refs = new Map<string, TermRef>();
  return createStore<TerminalState>()((set, get) => ({
    tabs: [],
    activeTabId: '',
    nextTabNumber: 1,
    newTerminalDialogOpen: false,
    copyModeOpen: false,

    addTab(tab) {
      set((state) => {
        if (state.tabs.some((t) => t.id === tab.id)) return state;
        const becomesActive = state.tabs.length === 0 && !tab.degraded;
        return { tabs: [...state.tabs, tab], activeTabId: becomesActive ? tab.id : state.activeTabId };
      });
    },
    removeTab(id) {
      set((state) => {
        if (!state.tabs.some((t) => t.id === id)) return state;
        const tabs = state.tabs.filter((t) => t.id !== id);
        const activeTabId = state.activeTabId === id ? (tabs[0]?.id ?? '') : state.activeTabId;
        return { tabs, activeTabId };
      });
    },
    renameTab(id, name) {
      set((state) => ({ tabs: state.tabs.map((t) => (t.id === id ? { ...t, name } : t)) }));
    },
    setActiveTab(id) {
      set({ activeTabId: id });
    },
    setSavedHostId(id, savedHostId) {
      set((state) => ({ tabs: state.tabs.map((t) => (t.id === id ? { ...t, savedHostId } : t)) }));
    },
    setTabSession(id, tmuxSessionName) {
      set((state) => ({
        tabs: state.tabs.map((t) =>
          t.id === id
            ? {
                ...t,
                remote: {
                  ...(t.remote ?? {
                    host: '',
                    port: 0,
                    username: '',
                    authType: '',
                    privateKeyPath: '',
                    useTmux: false,
                    useTls: false,
                    insecureSkipVerify: false,
                  }),
                  tmuxSessionName,
                },
              }
            : t,
        ),
      }));
    },
    clearTabs() {
      set({ tabs: [], activeTabId: '' });
    },
    setTermRef(id, ref) {
      if (ref) refs.set(id, ref);
      else refs.delete(id);
    },
    getTermRef(id) {
      return refs.get(id);
    },
    takeNextTabNumber() {
      const n = get().nextTabNumber;
      set({ nextTabNumber: n + 1 });
      return n;
    },
    setNewTerminalDialogOpen(open) {
      set({ newTerminalDialogOpen: open });
    },
    setCopyModeOpen(open) {
      set({ copyModeOpen: open });
    },
    reconcileCaptureTabs(listed) {
      const state = get();
      // A session that a local tmux tab of this window attached is already on screen.
      const attached = new Set(
        state.tabs.filter((t) => t.kind === 'local' && t.remote?.tmuxSessionName).map((t) => t.remote!.tmuxSessionName),
      );
      const shown = listed.filter((p) => !attached.has(paneSession(p.name)));
      const ids = new Set(shown.map((p) => p.id));
      for (const tab of state.tabs) {
        if (isCaptureTabId(tab.id) && !ids.has(tab.id)) get().removeTab(tab.id);
      }
      for (const pane of shown) {
        const tab: Tab = { id: pane.id, name: pane.name };
        if (pane.degraded) tab.degraded = true;
        if (pane.degradedMsg) tab.degradedMsg = pane.degradedMsg;
        get().addTab(tab);
      }
    },
  }));
}

export const terminalStore = createTerminalStore();
