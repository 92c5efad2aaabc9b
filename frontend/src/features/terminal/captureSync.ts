import { bridge } from '../../bridge';
import { terminalStore } from '../../core/stores/terminalStore';
import { holdEarlyScreen } from './earlyOutput';

// The capture manager's tab lists and pane contents, and closed sessions, for the life of
// the window.
export function installCaptureSync(): () => void {
  const offs = [
    bridge.on('terminal:tabs', (event) => terminalStore.getState().reconcileCaptureTabs(event.tabs ?? [])),
    bridge.on('terminal:update', (event) => {
      const widget = terminalStore.getState().getTermRef(event.paneId);
      if (widget) widget.redraw(event.content);
      else holdEarlyScreen(event.paneId, event.content);
    }),
    bridge.on('pty:closed', (event) => terminalStore.getState().removeTab(event.tabId)),
  ];
  return () => offs.forEach((off) => off());
}
