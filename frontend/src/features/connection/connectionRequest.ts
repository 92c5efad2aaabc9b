import { create } from 'zustand';
import { terminalStore } from '../../ui/stores';

// A request to open the connection dialog already filled in (the network finder's "Add to
// hosts"). The frame opens the dialog; the dialog starts from the request when it opens and
// then drops it.
export interface InitialConnection {
  kind: 'ssh';
  host: string;
  port: number;
}

export const useConnectionRequest = create<{ initial: InitialConnection | null }>()(() => ({ initial: null }));

export function openConnectionDialog(initial: InitialConnection): void {
  useConnectionRequest.setState({ initial });
  terminalStore.getState().setNewTerminalDialogOpen(true);
}

export function pendingConnectionRequest(): InitialConnection | null {
  return useConnectionRequest.getState().initial;
}

export function clearConnectionRequest(): void {
  useConnectionRequest.setState({ initial: null });
}
