import { createStore } from 'zustand/vanilla';
import { randomUUID } from '../uuid';

export interface Command {
  id: string;
  command: string;
  originalQuestion: string;
  timestamp: number;
  tabId: string;
  pinned: boolean;
  name?: string;
  // Replaces `command` for the next use only.
  tempOverride?: string;
}

export interface NewCommand {
  command: string;
  originalQuestion?: string;
  name?: string;
}

export interface CommandState {
  commands: Command[];
  addCommandDialogOpen: boolean;
  addCommand(tabId: string, entry: NewCommand): void;
  addPinnedCommand(tabId: string, entry: NewCommand): void;
  clearAll(): void;
  togglePin(id: string): void;
  removeCommand(id: string): void;
  editCommand(id: string, text: string): void;
  editForNextUse(id: string, text: string): void;
  consumeCommandText(id: string): string | undefined;
  reorderPinned(draggedId: string, targetId: string): void;
  renameCommand(id: string, name: string): void;
  setAddCommandDialogOpen(open: boolean): void;
}

// The text a card shows: its name, else the one-off edit, else the command.
export function commandLabel(c: Command): string {
  return c.name || c.tempOverride || c.command;
}

// The text the next use types.
export function commandTextToUse(c: Command): string {
  return c.tempOverride ?? c.command;
}

function make(tabId: string, entry: NewCommand, pinned: boolean, newId: () => string): Command {
  const c: Command = {
    id: newId(),
    command: entry.command,
    originalQuestion: entry.originalQuestion ?? '',
    timestamp: Date.now(),
    tabId,
    pinned,
  };
  if (entry.name) c.name = entry.name;
  return c;
}

function update(commands: Command[], id: string, change: (c: Command) => Command): Command[] {
  return commands.map((c) => (c.id === id ? change(c) : c));
}

function without<K extends keyof Command>(c: Command, key: K): Command {
  const copy = { ...c };
  delete copy[key];
  return copy;
}

export function createCommandStore(newId: () => string = randomUUID) {
  return createStore<CommandState>()((set, get) => ({
    commands: [],
    addCommandDialogOpen: false,

    addCommand(tabId, entry) {
      set((s) => ({ commands: [...s.commands, make(tabId, entry, false, newId)] }));
    },
    addPinnedCommand(tabId, entry) {
      set((s) => {
        if (s.commands.some((c) => c.pinned && c.command === entry.command)) return s;
        return { commands: [...s.commands, make(tabId, entry, true, newId)] };
      });
    },
    clearAll() {
      set((s) => ({ commands: s.commands.filter((c) => c.pinned) }));
    },
    togglePin(id) {
      set((s) => ({ commands: update(s.commands, id, (c) => ({ ...c, pinned: !c.pinned })) }));
    },
    removeCommand(id) {
      set((s) => ({ commands: s.commands.filter((c) => c.id !== id) }));
    },
    editCommand(id, text) {
      set((s) => ({ commands: update(s.commands, id, (c) => ({ ...without(c, 'tempOverride'), command: text })) }));
    },
    editForNextUse(id, text) {
      set((s) => ({ commands: update(s.commands, id, (c) => ({ ...c, tempOverride: text })) }));
    },
    consumeCommandText(id) {
      const c = get().commands.find((x) => x.id === id);
      if (!c) return undefined;
      if (c.tempOverride !== undefined) {
        set((s) => ({ commands: update(s.commands, id, (x) => without(x, 'tempOverride')) }));
      }
      return commandTextToUse(c);
    },
    reorderPinned(draggedId, targetId) {
      if (draggedId === targetId) return;
      set((s) => {
        const dragged = s.commands.find((c) => c.id === draggedId);
        if (!dragged || !s.commands.some((c) => c.id === targetId)) return s;
        const rest = s.commands.filter((c) => c.id !== draggedId);
        const at = rest.findIndex((c) => c.id === targetId);
        return { commands: [...rest.slice(0, at), dragged, ...rest.slice(at)] };
      });
    },
    renameCommand(id, name) {
      set((s) => ({ commands: update(s.commands, id, (c) => (name ? { ...c, name } : without(c, 'name'))) }));
    },
    setAddCommandDialogOpen(open) {
      set({ addCommandDialogOpen: open });
    },
  }));
}

export const commandStore = createCommandStore();
