import type {
  HostRow,
  ScanCancelledEvent,
  ScanDoneEvent,
  ScanErrorEvent,
  ScanHostEvent,
  ScanProgressEvent,
} from '../bridge/types';

// The network finder's state and how each scan event changes it.

export type ScanStatus = 'idle' | 'scanning' | 'done' | 'error' | 'cancelled';

export interface ScanState {
  activeScanID: string | null;
  status: ScanStatus;
  // A Start is on its way; the last results stay until it succeeds.
  starting: boolean;
  progress: { done: number; total: number; activeProbes: number };
  rows: HostRow[];
  stats: ScanDoneEvent['stats'] | null;
  error: string;
}

export const initialScanState: ScanState = {
  activeScanID: null,
  status: 'idle',
  starting: false,
  progress: { done: 0, total: 0, activeProbes: 0 },
  rows: [],
  stats: null,
  error: '',
};

export function scanRequested(state: ScanState): ScanState {
  return { ...state, starting: true };
}

// A scan that has started replaces the results of the last one.
export function scanStarted(_state: ScanState, scanID: string | null): ScanState {
  return { ...initialScanState, activeScanID: scanID, status: 'scanning' };
}

// A Start that failed shows why and keeps the results of the last scan.
export function scanFailedToStart(state: ScanState, error: string): ScanState {
  return { ...state, starting: false, activeScanID: null, status: 'error', error };
}

// Progress and hosts of another panel's scan are not ours; with no active id (the
// events of a scan can arrive before Start returns) they are taken.
function ours(state: ScanState, scanID: string): boolean {
  return state.activeScanID === null || state.activeScanID === scanID;
}

export function onProgress(state: ScanState, event: ScanProgressEvent): ScanState {
  if (!ours(state, event.scanID)) return state;
  return { ...state, progress: { done: event.done, total: event.total, activeProbes: event.activeProbes } };
}

export function onHost(state: ScanState, event: ScanHostEvent): ScanState {
  if (!ours(state, event.scanID)) return state;
  return { ...state, rows: [...state.rows, event.row] };
}

export function onDone(state: ScanState, event: ScanDoneEvent): ScanState {
  return { ...state, activeScanID: null, status: 'done', stats: event.stats };
}

export function onError(state: ScanState, event: ScanErrorEvent): ScanState {
  return { ...state, activeScanID: null, status: 'error', error: event.message };
}

export function onCancelled(state: ScanState, _event: ScanCancelledEvent): ScanState {
  return { ...state, activeScanID: null, status: 'cancelled' };
}

export function progressText(state: ScanState): string {
  const { done, total } = state.progress;
  return total === 0 ? `${done}/${total} scanning…` : `${done}/${total} scanned`;
}

export function summaryText(stats: ScanDoneEvent['stats']): string {
  return `${stats.total} hosts · ${stats.ssh} ssh · ${stats.filtered} filtered · ${stats.closed} closed · ${stats.durationMs}ms`;
}

// The second line of an SSH row.
export function rowDetail(row: HostRow): string {
  if (row.ssh?.software) return `${row.ssh.software} · ${row.port}`;
  if (row.ssh?.banner) return row.ssh.banner;
  return `Port ${row.port}`;
}

export function sshPort(row: HostRow): number {
  return row.ssh?.port || 22;
}
