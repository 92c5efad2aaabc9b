import { useEffect, useState } from 'react';
import { chatVisibleStorageKey, parseChatVisible } from '../core/theme';
import { ChatPanel } from '../features/chat';
import { CommandsSidebar } from '../features/commands';
import { ConnectionDialog } from '../features/connection';
import { ScannerPanel } from '../features/scanner';
import { SettingsDialog, runConnectionCheck } from '../features/settings';
import { CopyModeDialog, TabList, TerminalView, focusActiveTerminal, installCaptureSync } from '../features/terminal';
import { WarningNotices, installWarningKeys } from '../features/warnings';
import { Button } from '../ui';
import { settingsStore, terminalStore, useSettingsStore, useTerminalStore } from '../ui/stores';
import { installFocusManagement } from './focus';
import { installShortcuts } from './shortcuts';
import { defaultWidths, loadStartupConfig } from './startup';
import { StartupGate } from './StartupGate';
import { StatusBar } from './StatusBar';

function readChatVisible(): boolean {
  try {
    return parseChatVisible(localStorage.getItem(chatVisibleStorageKey));
  } catch {
    return true;
  }
}

// A side column whose width is given in character cells of the terminal font.
function Sidebar(props: { widthCh: number; side: 'left' | 'right'; testId: string; children: React.ReactNode }) {
  return (
    <aside
      className={`flex shrink-0 flex-col bg-panel ${props.side === 'left' ? 'border-r' : 'border-l'} border-line`}
      style={{ width: `${props.widthCh}ch`, fontFamily: 'var(--font-mono)', fontSize: '13px' }}
      data-testid={props.testId}
    >
      <div className="flex min-h-0 flex-1 flex-col font-sans">{props.children}</div>
    </aside>
  );
}

export function Frame(): React.JSX.Element {
  const [widths, setWidths] = useState(defaultWidths);
  const [chatVisible, setChatVisible] = useState(readChatVisible);
  const [scannerOpen, setScannerOpen] = useState(true);
  const activeTabId = useTerminalStore((s) => s.activeTabId);
  const connectOpen = useTerminalStore((s) => s.newTerminalDialogOpen);
  const settingsOpen = useSettingsStore((s) => s.settingsOpen);

  useEffect(() => {
    const offs = [installShortcuts(), installFocusManagement(), installCaptureSync(), installWarningKeys()];
    let cancelled = false;
    void loadStartupConfig().then((w) => {
      if (!cancelled) setWidths(w);
    });
    void runConnectionCheck();
    return () => {
      cancelled = true;
      offs.forEach((off) => off());
    };
  }, []);

  const toggleChat = (): void => {
    const next = !chatVisible;
    setChatVisible(next);
    try {
      localStorage.setItem(chatVisibleStorageKey, String(next));
    } catch {
      // Without storage the choice holds for this session only.
    }
  };

  const setConnectOpen = (open: boolean): void => {
    terminalStore.getState().setNewTerminalDialogOpen(open);
    if (!open) window.setTimeout(focusActiveTerminal, 0);
  };
  const setSettingsOpen = (open: boolean): void => {
    settingsStore.getState().setSettingsOpen(open);
    if (!open) window.setTimeout(focusActiveTerminal, 0);
  };

  return (
    <div className="flex h-full flex-col bg-surface text-fg">
      <div className="flex min-h-0 flex-1">
        <Sidebar widthCh={widths.terminalsCh} side="left" testId="terminals-sidebar">
          <TabList />
          <ScannerPanel open={scannerOpen} onOpenChange={setScannerOpen} />
          <div className="border-t border-line p-2">
            <Button className="w-full" onClick={() => setConnectOpen(true)}>
              + Connect
            </Button>
          </div>
        </Sidebar>
        <main className="flex min-w-0 flex-1 flex-col">
          <section className={`relative min-h-0 ${chatVisible ? 'basis-1/2' : ''} flex-1`}>
            <TerminalView />
            <WarningNotices />
          </section>
          <section className={`flex min-h-0 flex-col ${chatVisible ? 'basis-1/2 flex-1' : ''}`}>
            <button
              type="button"
              className="h-6 w-full shrink-0 border-y border-line bg-panel text-[12px] text-muted hover:bg-hover hover:text-fg"
              onClick={toggleChat}
              aria-expanded={chatVisible}
            >
              {chatVisible ? 'Hide Velmarine' : 'Show Velmarine'}
            </button>
            <div className={chatVisible ? 'min-h-0 flex-1' : 'hidden'}>
              <ChatPanel tabId={activeTabId || null} />
            </div>
          </section>
        </main>
        <Sidebar widthCh={widths.commandsCh} side="right" testId="commands-sidebar">
          <CommandsSidebar />
        </Sidebar>
      </div>
      <StatusBar />
      <ConnectionDialog open={connectOpen} onOpenChange={setConnectOpen} />
      <SettingsDialog open={settingsOpen} onOpenChange={setSettingsOpen} />
      <CopyModeDialog />
      <StartupGate />
    </div>
  );
}
