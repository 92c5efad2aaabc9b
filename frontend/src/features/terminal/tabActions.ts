import { services } from '../../bridge';
import { terminalStore } from '../../core/stores/terminalStore';
import type { Tab } from '../../core/stores/terminalStore';
import { localTmuxHost, remoteTabHost, shellWord } from '../../core/terminal/savedHosts';

function logFailure(what: string): (error: unknown) => void {
  return (error) => console.warn(`${what}: ${error instanceof Error ? error.message : String(error)}`);
}

// Closes the backend session; the tab goes either way.
export async function closeTab(id: string): Promise<void> {
  try {
    await services.PTYService.CloseTerminal(id);
  } catch (error) {
    logFailure('close terminal')(error);
  }
  terminalStore.getState().removeTab(id);
}

export function renameTab(tab: Tab, text: string): void {
  const name = text.trim();
  if (!name) return;
  terminalStore.getState().renameTab(tab.id, name);
  if (tab.savedHostId) {
    services.RemoteService.RenameRemoteHost(tab.savedHostId, name).catch(logFailure('rename saved host'));
  }
}

// Renames the tab, attaches its shell to a tmux session of that name and saves it as a
// local host so the session can be reopened later.
export async function renameAndSaveTmux(tab: Tab, text: string): Promise<void> {
  const name = text.trim();
  if (!name) return;
  const store = terminalStore.getState();
  store.renameTab(tab.id, name);
  store.setTabSession(tab.id, name);
  services.PTYService.WriteInput(tab.id, `tmux new-session -A -s ${shellWord(name)}\r`).catch(
    logFailure('type tmux command'),
  );
  try {
    const saved = await services.RemoteService.SaveRemoteHost(localTmuxHost(tab, name), '', '');
    if (saved?.ID) terminalStore.getState().setSavedHostId(tab.id, saved.ID);
  } catch (error) {
    logFailure('save tmux session')(error);
  }
}

export async function saveRemoteTab(tab: Tab): Promise<void> {
  try {
    const saved = await services.RemoteService.SaveRemoteHost(remoteTabHost(tab), '', '');
    if (saved?.ID) terminalStore.getState().setSavedHostId(tab.id, saved.ID);
  } catch (error) {
    logFailure('save terminal')(error);
  }
}
