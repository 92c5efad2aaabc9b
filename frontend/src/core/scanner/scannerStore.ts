import { createStore } from 'zustand/vanilla';
import type { ScanService } from '../bridge/bindings';
import type {
  ScanCancelledEvent,
  ScanDoneEvent,
  ScanErrorEvent,
  ScanHostEvent,
  ScanProgressEvent,
} from '../bridge/types';
import { failureText } from '../chat/chatCommands';
import { maxProbes } from './scanInput';
import * as scan from './scanState';
import type { ScanState } from './scanState';

export interface ScannerState extends ScanState {
  startScan: (targets: string[], ports: number[]) => Promise<void>;
  stopScan: () => Promise<void>;
  handleProgress: (event: ScanProgressEvent) => void;
  handleHost: (event: ScanHostEvent) => void;
  handleDone: (event: ScanDoneEvent) => void;
  handleError: (event: ScanErrorEvent) => void;
  handleCancelled: (event: ScanCancelledEvent) => void;
  reset: () => void;
}

// A scan event held back while a Start is on its way.
interface HeldEvent {
  scanID: string;
  apply: (state: ScanState) => ScanState;
}

// The network finder's store; `service` is the bound scan service.
export function createScannerStore(service: ScanService) {
  // The events of a scan can arrive before Start has returned its id (an invalid target
  // fails at once). While a Start is on its way they are held, and applied after the new
  // scan has replaced the last one's results; a failed Start drops them and keeps the
  // results.
  let held: HeldEvent[] | null = null;
  return createStore<ScannerState>()((set, get) => {
    const apply = (scanID: string, change: (state: ScanState) => ScanState): void => {
      if (held) held.push({ scanID, apply: change });
      else set(change);
    };
    return {
      ...scan.initialScanState,
      async startScan(targets, ports) {
        const mine: HeldEvent[] = [];
        held = mine;
        set((s) => scan.scanRequested(s));
        try {
          const id = await service.Start({ targets, ports, maxProbes });
          if (held === mine) held = null;
          set((s) => mine.filter((e) => e.scanID === id).reduce((state, e) => e.apply(state), scan.scanStarted(s, id)));
        } catch (error) {
          if (held === mine) held = null;
          set((s) => scan.scanFailedToStart(s, failureText(error)));
        }
      },
      async stopScan() {
        const id = get().activeScanID;
        if (!id) return;
        try {
          await service.Stop(id);
        } catch {
          // The scan ended on its own meanwhile; its final event says how.
        }
      },
      handleProgress: (event) => apply(event.scanID, (s) => scan.onProgress(s, event)),
      handleHost: (event) => apply(event.scanID, (s) => scan.onHost(s, event)),
      handleDone: (event) => apply(event.scanID, (s) => scan.onDone(s, event)),
      handleError: (event) => apply(event.scanID, (s) => scan.onError(s, event)),
      handleCancelled: (event) => apply(event.scanID, (s) => scan.onCancelled(s, event)),
      reset: () => {
        held = null;
        set({ ...scan.initialScanState });
      },
    };
  });
}

export type ScannerStore = ReturnType<typeof createScannerStore>;
