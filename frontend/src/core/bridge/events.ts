import type {
  AppConfig,
  ChatTokenEvent,
  PTYOutputEvent,
  ScanCancelledEvent,
  ScanDoneEvent,
  ScanErrorEvent,
  ScanHostEvent,
  ScanProgressEvent,
  TerminalTabsEvent,
  TerminalUpdateEvent,
} from './types';

// Every event the backend pushes, with its one payload.
export interface EventMap {
  'llm:chunk': ChatTokenEvent;
  'llm:done': ChatTokenEvent;
  'llm:error': ChatTokenEvent;
  'pty:output': PTYOutputEvent;
  'pty:closed': { tabId: string };
  'terminal:tabs': TerminalTabsEvent;
  'terminal:update': TerminalUpdateEvent;
  'terminal:rename': { tabId: string; label: string };
  'remote:hosts-changed': null;
  'settings:changed': AppConfig;
  'settings:model-changed': string;
  'scan:progress': ScanProgressEvent;
  'scan:host': ScanHostEvent;
  'scan:done': ScanDoneEvent;
  'scan:error': ScanErrorEvent;
  'scan:cancelled': ScanCancelledEvent;
  'app:warning': { code: string; message: string };
}

export type EventName = keyof EventMap;
