import { useEffect, useState } from 'react';
import { bridge, services } from '../../bridge';
import { useTheme } from '../../ui/theme';
import type { AppConfig } from '../../core/bridge/types';
import { clamp, clipboardClearScope, shortcutText } from '../../core/settings/settingsRules';
import { hotkeyChanges, hotkeyDefaults, hotkeyFields, shownHotkey } from '../../core/settings/hotkeys';
import type { HotkeyEdits, HotkeyKey } from '../../core/settings/hotkeys';
import { Button, Input, TextArea } from '../../ui';
import { Footer, Hint, Row, SaveButton, Section, Toggle, mergeSave } from './settingsParts';

// The configuration as it was when the tab was first shown (null until it arrives), and
// the failure text when it could not be read.
export function useConfig(): { config: AppConfig | null; error: string } {
  const [config, setConfig] = useState<AppConfig | null>(null);
  const [error, setError] = useState('');
  useEffect(() => {
    let live = true;
    services.SettingsService.GetSettings().then(
      (c) => live && setConfig(c),
      (e: unknown) =>
        live && setError(`Could not load settings: ${(e instanceof Error && e.message) || 'unknown error'}`),
    );
    return () => {
      live = false;
    };
  }, []);
  return { config, error };
}

function LoadError(props: { error: string }): React.JSX.Element | null {
  return props.error ? <Hint warn>⚠ {props.error}</Hint> : null;
}

const builtInPrompt = [
  'You are Velmarine, an AI assistant that helps sysadmins work in the terminal.',
  "You can see the user's terminal output and help them understand what's happening, diagnose issues, and suggest commands.",
  'Always provide clear, concise explanations and practical command suggestions.',
  'When suggesting commands, explain what they do and any potential risks.',
].join('\n');

export function PromptsTab(): React.JSX.Element {
  const { config, error } = useConfig();
  const [custom, setCustom] = useState<string | null>(null);
  const text = custom ?? config?.CustomPrompt ?? '';
  return (
    <Section>
      <LoadError error={error} />
      <Row label="Built-in System Prompt (read-only)">
        <pre className="rounded border border-line bg-raised p-2 font-mono text-[12px] whitespace-pre-wrap text-muted">
          {builtInPrompt}
        </pre>
      </Row>
      <Row label="Custom Prompt Extension" htmlFor="settings-custom-prompt">
        <TextArea
          id="settings-custom-prompt"
          rows={6}
          value={text}
          placeholder="Add custom instructions to extend the system prompt..."
          onChange={(e) => setCustom(e.target.value)}
        />
      </Row>
      <Footer>
        <SaveButton disabled={!config} save={() => mergeSave({ CustomPrompt: text })} />
      </Footer>
    </Section>
  );
}

interface Bounded {
  label: string;
  key: 'ATSPIPollingMs' | 'ClipboardClearSecs' | 'TerminalsSidebarWidthCh' | 'CommandsSidebarWidthCh';
  fallback: number;
  min: number;
  max: number;
  hint?: string;
}

// The clipboard is cleared after 60 s when the value is 0, so 0 does not disable it.
const boundedFields = [
  {
    label: 'AT-SPI2 Polling Interval (ms)',
    key: 'ATSPIPollingMs',
    fallback: 500,
    min: 100,
    max: 5000,
    hint: 'Min: 100ms, Max: 5000ms.',
  },
  {
    label: 'Clipboard Auto-Clear Interval (seconds)',
    key: 'ClipboardClearSecs',
    fallback: 60,
    min: 0,
    max: 600,
    hint: '0 uses the default of 60 seconds. Max: 600 seconds.',
  },
  { label: 'Terminals List Width (characters)', key: 'TerminalsSidebarWidthCh', fallback: 20, min: 10, max: 80 },
  { label: 'Commands List Width (characters)', key: 'CommandsSidebarWidthCh', fallback: 30, min: 10, max: 80 },
] as const satisfies readonly Bounded[];

type BoundedKey = (typeof boundedFields)[number]['key'];

export function TerminalsTab(): React.JSX.Element | null {
  const { config, error } = useConfig();
  if (!config) return error ? <LoadError error={error} /> : <Hint>Loading…</Hint>;
  return <TerminalsForm config={config} />;
}

// The tab's fields, starting from the configuration as it was read.
function TerminalsForm({ config }: { config: AppConfig }): React.JSX.Element {
  const [values, setValues] = useState(() => {
    const v = {} as Record<BoundedKey, string>;
    for (const f of boundedFields) v[f.key] = String(config[f.key] || f.fallback);
    return v;
  });
  const [promptKeys, setPromptKeys] = useState(config.PromptNewHostKeys !== false);
  const [scanner, setScanner] = useState(config.ScannerEnabled !== false);
  const bounded = (f: (typeof boundedFields)[number]): number =>
    clamp(Number.parseInt(values[f.key], 10), f.min, f.max);
  const save = (): Promise<void> => {
    const change: Partial<AppConfig> = { PromptNewHostKeys: promptKeys, ScannerEnabled: scanner };
    const shown = { ...values };
    for (const f of boundedFields) {
      change[f.key] = bounded(f);
      shown[f.key] = String(bounded(f));
    }
    setValues(shown);
    return mergeSave(change);
  };
  // A number field, kept within its bounds when it loses the focus.
  const field = (f: (typeof boundedFields)[number]): React.JSX.Element => (
    <Row key={f.key} label={f.label} htmlFor={`settings-${f.key}`} hint={'hint' in f ? f.hint : undefined}>
      <Input
        id={`settings-${f.key}`}
        type="number"
        min={f.min}
        max={f.max}
        value={values[f.key]}
        onChange={(e) => setValues({ ...values, [f.key]: e.target.value })}
        onBlur={() => setValues({ ...values, [f.key]: String(bounded(f)) })}
      />
    </Row>
  );
  return (
    <div className="flex flex-col gap-4">
      <Section>
        {boundedFields.slice(0, 2).map(field)}
        <Hint>
          Clipboard auto-clear applies to the next copy. The AT-SPI polling interval takes effect after restarting the
          app.
        </Hint>
        <Hint>{clipboardClearScope(bridge.kind)}</Hint>
      </Section>
      <Section>
        {boundedFields.slice(2).map(field)}
        <Hint>
          The Terminals and Commands sidebars are a fixed width rather than a live drag-resizable one, to avoid an extra
          source of layout bugs. Set your preferred width here instead — takes effect after restarting the app.
        </Hint>
      </Section>
      <Section>
        <Toggle label="Prompt to accept new SSH host keys" checked={promptKeys} onChange={setPromptKeys} />
        <Hint>
          On by default: before the first connection to a new host, Velmarine shows the fingerprint of the key the host
          presents and connects only after you accept it — and only to a server that still presents that key, so your
          credentials never go to another machine. When off, the first connection to a new host trusts and remembers its
          key without asking. Either way, a later connection presenting a different key is always refused.
        </Hint>
        <Toggle label="Network Finder" checked={scanner} onChange={setScanner} />
        <Hint>
          Velmarine can search local networks for SSH hosts. Turn this off to hide the panel and its entry point
          entirely. Only displayed/available when this checkbox is enabled.
        </Hint>
        <Hint>These apply to the next connection (host keys) and immediately (Network Finder).</Hint>
      </Section>
      <Footer>
        <SaveButton save={save} />
      </Footer>
    </div>
  );
}

// The defaults this platform's backend uses, shown for chords not configured and put
// back by "Reset".
const defaultHotkeys = hotkeyDefaults(navigator.userAgent);

function CaptureField(props: { id: string; value: string; onChange: (v: string) => void }): React.JSX.Element {
  const [capturing, setCapturing] = useState(false);
  return (
    <input
      id={props.id}
      readOnly
      data-hotkey-capture
      value={capturing ? 'Press a key combination...' : props.value || 'Not set'}
      onFocus={() => setCapturing(true)}
      onBlur={() => setCapturing(false)}
      onKeyDown={(e) => {
        if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) return;
        e.preventDefault();
        e.stopPropagation();
        props.onChange(shortcutText(e));
        e.currentTarget.blur();
      }}
      className="h-7 w-full cursor-pointer rounded border border-line bg-raised px-2 font-mono text-[13px] text-fg focus:border-accent focus:outline-none"
    />
  );
}

export function HotkeysTab(): React.JSX.Element {
  const { config, error } = useConfig();
  const [edits, setEdits] = useState<HotkeyEdits>({});
  const edit = (key: HotkeyKey, value: string): void => setEdits((e) => ({ ...e, [key]: value }));
  return (
    <Section>
      <Hint>In-app keyboard shortcuts (window must be focused). Global hotkeys are not supported.</Hint>
      <LoadError error={error} />
      {hotkeyFields.map((h) => (
        <Row key={h.key} label={h.label} htmlFor={`settings-${h.key}`} hint={h.hint}>
          <div className="flex gap-2">
            <CaptureField
              id={`settings-${h.key}`}
              value={shownHotkey(h.key, edits, config, defaultHotkeys)}
              onChange={(v) => edit(h.key, v)}
            />
            <Button size="sm" aria-label={`Reset ${h.label}`} onClick={() => edit(h.key, defaultHotkeys[h.key])}>
              Reset
            </Button>
          </div>
        </Row>
      ))}
      <Footer>
        <SaveButton disabled={!config} save={() => mergeSave(hotkeyChanges(edits, config!))} />
      </Footer>
    </Section>
  );
}

export function AppearanceTab(): React.JSX.Element {
  const { config, error } = useConfig();
  const { theme, setTheme } = useTheme();
  const [size, setSize] = useState<string | null>(null);
  const shown = size ?? String(config?.FontSize || 14);
  const bounded = (): number => clamp(Number.parseInt(shown, 10), 10, 24);
  return (
    <Section>
      <LoadError error={error} />
      <Row label="Theme">
        <div className="flex gap-2">
          {(['dark', 'light'] as const).map((t) => (
            <button
              key={t}
              type="button"
              aria-pressed={theme === t}
              onClick={() => setTheme(t)}
              className={`h-7 rounded border px-3 text-[13px] ${theme === t ? 'border-accent bg-accent text-accent-fg' : 'border-line bg-raised text-fg hover:bg-hover'}`}
            >
              {t === 'dark' ? 'Dark' : 'Light'}
            </button>
          ))}
        </div>
      </Row>
      <Row label="Font Size (px)" htmlFor="settings-font-size" hint="Min: 10px, Max: 24px. Default: 14px.">
        <Input
          id="settings-font-size"
          type="number"
          min={10}
          max={24}
          value={shown}
          onChange={(e) => setSize(e.target.value)}
          onBlur={() => setSize(String(bounded()))}
        />
      </Row>
      <Footer>
        <SaveButton
          disabled={!config}
          save={() => {
            setSize(String(bounded()));
            return mergeSave({ Theme: theme, FontSize: bounded() });
          }}
        />
      </Footer>
    </Section>
  );
}
