import * as Tabs from '@radix-ui/react-tabs';
import { useState } from 'react';
import { DialogShell } from '../../ui';
import { AppearanceTab, HotkeysTab, PromptsTab, TerminalsTab } from './GeneralTabs';
import { AboutTab, AuditForwardingTab, RetrievalTab, SecurityTab } from './InfoTabs';
import { LlmConfigTab } from './LlmConfigTab';

const tabs = [
  'LLM Config',
  'Audit forwarding',
  'Retrieval',
  'Prompts',
  'Terminals',
  'Hotkeys',
  'Appearance',
  'Security',
  'About',
] as const;

type TabName = (typeof tabs)[number];

// The modal settings dialog. Each tab loads what it shows when it is first displayed and
// then stays mounted (hidden) so that edits survive a look at another tab; each saves
// on its own.
export function SettingsTabs(props: { open: boolean; onOpenChange: (open: boolean) => void }): React.JSX.Element {
  const [visited, setVisited] = useState<ReadonlySet<TabName>>(new Set(['LLM Config']));
  const openChange = (open: boolean): void => {
    if (!open) setVisited(new Set(['LLM Config']));
    props.onOpenChange(open);
  };
  const close = (): void => openChange(false);
  const content: Record<TabName, React.JSX.Element> = {
    'LLM Config': <LlmConfigTab close={close} />,
    'Audit forwarding': <AuditForwardingTab />,
    Retrieval: <RetrievalTab />,
    Prompts: <PromptsTab />,
    Terminals: <TerminalsTab />,
    Hotkeys: <HotkeysTab />,
    Appearance: <AppearanceTab />,
    Security: <SecurityTab />,
    About: <AboutTab />,
  };
  return (
    <DialogShell open={props.open} onOpenChange={openChange} title="Settings" width="46rem" testId="settings-dialog">
      <Tabs.Root
        defaultValue="LLM Config"
        onValueChange={(v) => setVisited((seen) => new Set([...seen, v as TabName]))}
        orientation="vertical"
        className="flex h-[min(36rem,calc(100vh-8rem))] gap-4"
      >
        <Tabs.List
          aria-label="Settings sections"
          className="flex w-40 shrink-0 flex-col gap-0.5 border-r border-line pr-2"
        >
          {tabs.map((t) => (
            <Tabs.Trigger
              key={t}
              value={t}
              className="h-7 rounded px-2 text-left text-[13px] text-muted hover:bg-hover hover:text-fg focus-visible:outline focus-visible:outline-accent data-[state=active]:bg-raised data-[state=active]:text-fg"
            >
              {t}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        {tabs
          .filter((t) => visited.has(t))
          .map((t) => (
            <Tabs.Content
              key={t}
              value={t}
              forceMount
              className="min-w-0 flex-1 overflow-y-auto pr-1 focus:outline-none data-[state=inactive]:hidden"
            >
              {content[t]}
            </Tabs.Content>
          ))}
      </Tabs.Root>
    </DialogShell>
  );
}
