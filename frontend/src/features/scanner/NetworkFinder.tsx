import { ChevronDown, ChevronRight } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { bridge, services } from '../../bridge';
import { createScannerStore } from '../../core/scanner/scannerStore';
import { parsePorts, parseTargets } from '../../core/scanner/scanInput';
import { progressText, rowDetail, sshPort, summaryText } from '../../core/scanner/scanState';
import { Button, Input, Tip } from '../../ui';

export const scannerStore = createScannerStore(services.ScanService);

// What "Add to hosts" asks for: the connection dialog filled in for this server.
export interface AddHostRequest {
  kind: 'ssh';
  host: string;
  port: number;
}

// Present only while network scanning is allowed; the setting is read once, when the
// panel is first shown.
function useScannerEnabled(): boolean {
  const [enabled, setEnabled] = useState(false);
  useEffect(() => {
    let live = true;
    services.SettingsService.GetSettings().then(
      (config) => live && setEnabled(config.ScannerEnabled === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return enabled;
}

function useScanEvents(): void {
  useEffect(() => {
    const s = scannerStore.getState();
    const offs = [
      bridge.on('scan:progress', s.handleProgress),
      bridge.on('scan:host', s.handleHost),
      bridge.on('scan:done', s.handleDone),
      bridge.on('scan:error', s.handleError),
      bridge.on('scan:cancelled', s.handleCancelled),
    ];
    return () => offs.forEach((off) => off());
  }, []);
}

// The network finder: a collapsible panel that scans for SSH servers and offers each one
// found as a new connection.
export function NetworkFinder(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onAddHost: (request: AddHostRequest) => void;
}): React.JSX.Element | null {
  const enabled = useScannerEnabled();
  useScanEvents();
  const state = useStore(scannerStore);
  const [targets, setTargets] = useState('');
  const [ports, setPorts] = useState('');
  if (!enabled) return null;
  const scanning = state.status === 'scanning';
  const busy = scanning || state.starting;
  const search = (): void => void state.startScan(parseTargets(targets), parsePorts(ports));
  const searchOnEnter = (e: React.KeyboardEvent): void => {
    if (e.key === 'Enter' && !busy) search();
  };
  const sshRows = state.rows.filter((r) => r.state === 'ssh');
  return (
    <section className="flex min-h-0 flex-col border-t border-line" data-testid="network-finder">
      <button
        type="button"
        className="flex h-7 items-center gap-1 px-2 text-left text-[12px] font-semibold tracking-wide text-muted uppercase hover:text-fg"
        onClick={() => props.onOpenChange(!props.open)}
        aria-expanded={props.open}
      >
        {props.open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        Network Finder
      </button>
      {props.open ? (
        <div className="flex min-h-0 flex-col gap-1.5 px-2 pb-2">
          <Input
            aria-label="Targets"
            placeholder="Targets (blank = local /24s)"
            value={targets}
            onChange={(e) => setTargets(e.target.value)}
            onKeyDown={searchOnEnter}
          />
          <Tip content="Comma/space-separated ports and ranges, e.g. 22,2222 or 22241-22250. Blank = default (22).">
            <Input
              aria-label="SSH Ports"
              placeholder="SSH Ports (22)"
              value={ports}
              onChange={(e) => setPorts(e.target.value)}
              onKeyDown={searchOnEnter}
            />
          </Tip>
          <Button variant="primary" disabled={busy} onClick={search}>
            {busy ? 'Searching…' : 'Search'}
          </Button>
          <div className="text-[12px] text-muted" data-testid="scan-status">
            {scanning ? (
              <div className="flex items-center gap-2">
                <span>{progressText(state)}</span>
                <Button
                  size="sm"
                  className="ml-auto"
                  onClick={() => void state.stopScan()}
                  disabled={!state.activeScanID}
                >
                  Stop
                </Button>
              </div>
            ) : state.status === 'done' && state.stats ? (
              summaryText(state.stats)
            ) : state.status === 'error' ? (
              <span className="text-warn">{state.error}</span>
            ) : null}
          </div>
          {sshRows.length > 0 ? (
            <ul className="flex max-h-48 flex-col gap-1 overflow-y-auto" data-testid="scan-rows">
              {sshRows.map((row) => (
                <li key={`${row.ip}:${row.port}`} className="rounded border border-line bg-raised px-2 py-1">
                  <div className="flex items-center gap-2">
                    <span className="truncate font-mono text-[12px] text-fg">{row.ip}</span>
                    <span className="text-[11px] text-ok">{row.state}</span>
                  </div>
                  <div className="truncate text-[11px] text-muted">{rowDetail(row)}</div>
                  <Button
                    size="sm"
                    className="mt-1 w-full"
                    onClick={() => props.onAddHost({ kind: 'ssh', host: row.ip, port: sshPort(row) })}
                  >
                    Add to hosts
                  </Button>
                </li>
              ))}
            </ul>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
