import { useEffect, useRef, useState } from 'react';
import { services } from '../../bridge';
import { settingsStore } from '../../ui/stores';
import { runConnectionCheck } from './connectionCheck';
import type { CatalogProviderView, LLMPolicyStatusView } from '../../core/bridge/types';
import {
  emptyPolicy,
  isLocalAddress,
  modelLocked,
  modelTags,
  policyNotes,
  providerLocked,
  suggestModels,
  testConnectionProblem,
} from '../../core/settings/settingsRules';
import { randomUUID } from '../../core/uuid';
import { Button, Input } from '../../ui';
import { Footer, Hint, Row, SaveButton, mergeSave } from './settingsParts';

const storedMarker = '•••••••• (stored)';
const serverPlaceholder: Record<string, string> = {
  lmstudio: 'http://localhost:1234/v1',
  ollama: 'http://localhost:11434',
};

function failure(error: unknown, fallback: string): string {
  return (error instanceof Error && error.message) || fallback;
}

// Provider, model, server and key of the chat model.
export function LlmConfigTab(props: { close(): void }): React.JSX.Element {
  const [loaded, setLoaded] = useState(false);
  const [provider, setProvider] = useState('openai');
  const [model, setModel] = useState('');
  const [ollamaHost, setOllamaHost] = useState('');
  const [lmStudioHost, setLmStudioHost] = useState('');
  const [catalog, setCatalog] = useState<CatalogProviderView[]>([]);
  const [policy, setPolicy] = useState<LLMPolicyStatusView>(emptyPolicy);
  const [keyStored, setKeyStored] = useState(false);
  const [key, setKey] = useState('');
  const [suggesting, setSuggesting] = useState(false);
  const [test, setTest] = useState<{ busy: boolean; text: string; ok: boolean }>({ busy: false, text: '', ok: false });
  const [loadError, setLoadError] = useState('');
  const hideTimer = useRef<number | undefined>(undefined);
  // The connection test running now; it is cancelled when the dialog closes.
  const runningTest = useRef<string | null>(null);

  useEffect(() => {
    let live = true;
    void Promise.allSettled([
      services.SettingsService.GetSettings().then(
        (c) => {
          if (!live) return;
          setProvider(c.Provider || 'openai');
          setModel(c.Model);
          setOllamaHost(c.OllamaHost);
          setLmStudioHost(c.LMStudioHost);
        },
        (e: unknown) => live && setLoadError(`Could not load settings: ${failure(e, 'unknown error')}`),
      ),
      services.SettingsService.GetLLMCatalog().then(
        (c) => live && setCatalog(c ?? []),
        (e: unknown) => live && setLoadError(`Could not load the model catalogue: ${failure(e, 'unknown error')}`),
      ),
      services.SettingsService.GetLLMPolicyStatus().then(
        (p) => live && setPolicy({ ...emptyPolicy, ...p }),
        () => live && setPolicy(emptyPolicy),
      ),
    ]).then(() => live && setLoaded(true));
    return () => {
      live = false;
      window.clearTimeout(hideTimer.current);
      const testId = runningTest.current;
      runningTest.current = null;
      if (testId) void services.SettingsService.CancelTestConnection(testId).catch(() => undefined);
    };
  }, []);

  // A key typed for one provider is not kept for another, and whether one is stored is
  // asked anew.
  const [keyProvider, setKeyProvider] = useState(provider);
  if (keyProvider !== provider) {
    setKeyProvider(provider);
    setKey('');
    setKeyStored(false);
  }
  useEffect(() => {
    let live = true;
    if (provider === 'disabled') return;
    services.SettingsService.GetAPIKeyStatus(provider).then(
      (status) => live && setKeyStored(status === 'stored'),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [provider]);

  const lockProvider = providerLocked(policy);
  const lockModel = modelLocked(policy);
  const models = catalog.find((p) => p.id === provider)?.models ?? [];
  const suggestions = suggestModels(models, model);
  const serverUrl = provider === 'ollama' ? ollamaHost : provider === 'lmstudio' ? lmStudioHost : '';
  const options =
    catalog.some((p) => p.id === provider) || provider === 'disabled'
      ? catalog
      : [...catalog, { id: provider, name: provider, adapter: '', models: null }];

  const runTest = async (): Promise<void> => {
    const problem = testConnectionProblem(provider, model);
    if (problem) {
      setTest({ busy: false, text: problem, ok: false });
      return;
    }
    setTest({ busy: true, text: '', ok: false });
    const testId = randomUUID();
    runningTest.current = testId;
    try {
      const result =
        (await services.SettingsService.TestConnectionWithId(testId, provider, model, serverUrl, key)) || 'Connected';
      if (runningTest.current !== testId) return;
      // Any other reply already says which key went (none, for a server other than the
      // configured one).
      const which = result !== 'Connected' ? '' : key ? ' (using the key you entered)' : ' (using the saved key)';
      setTest({ busy: false, ok: true, text: `✓ ${result}${which}` });
    } catch (error) {
      if (runningTest.current !== testId) return;
      setTest({ busy: false, ok: false, text: `✗ ${failure(error, 'Connection failed')}` });
    } finally {
      if (runningTest.current === testId) runningTest.current = null;
    }
  };

  const save = async (): Promise<void> => {
    const settings = settingsStore.getState();
    if (provider === 'disabled' && !lockProvider) {
      await mergeSave({ Provider: 'disabled' });
      settings.setActiveModel('disabled');
      settings.setConnectionStatus('disabled');
      props.close();
      return;
    }
    // The button reads "Save failed"; the test button explains why.
    if (model.includes('\\')) throw new Error('model id with a backslash');
    await mergeSave({
      OllamaHost: ollamaHost,
      LMStudioHost: lmStudioHost,
      ...(lockProvider ? {} : { Provider: provider }),
      ...(lockModel ? {} : { Model: model }),
    });
    if (key) await services.SettingsService.SaveAPIKey(provider, key);
    if (!lockProvider && !lockModel) await services.SettingsService.SetModel(`${provider}:${model}`);
    if (!(lockProvider && lockModel)) settings.setActiveModel(`${provider}:${model}`);
    props.close();
    void runConnectionCheck();
  };

  return (
    <div className="flex flex-col gap-3" data-testid="settings-llm">
      {loadError ? <Hint warn>⚠ {loadError}</Hint> : null}
      {policyNotes(policy).map((note) => (
        <Hint key={note} warn={note.startsWith('Managed policy error') || note.startsWith('No verified')}>
          {note}
        </Hint>
      ))}
      <Row label="Provider" htmlFor="settings-provider">
        <select
          id="settings-provider"
          value={provider}
          disabled={lockProvider || !loaded}
          onChange={(e) => {
            setProvider(e.target.value);
            setTest({ busy: false, text: '', ok: false });
          }}
          className="h-7 rounded border border-line bg-raised px-1 text-[13px] text-fg"
        >
          {options.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
          <option value="disabled">Disable Velmarine LLM</option>
        </select>
      </Row>
      {provider !== 'disabled' ? (
        <Row
          label="Model"
          htmlFor="settings-model"
          hint={
            models.length > 0 ? 'Suggestions from the curated catalog — you can still type any model id.' : undefined
          }
        >
          <div className="relative">
            <Input
              id="settings-model"
              value={model}
              disabled={lockModel}
              autoComplete="off"
              placeholder="e.g. gpt-4o, claude-3-5-sonnet-20241022"
              className="font-mono"
              onChange={(e) => setModel(e.target.value)}
              onFocus={() => {
                window.clearTimeout(hideTimer.current);
                setSuggesting(true);
              }}
              onBlur={() => {
                hideTimer.current = window.setTimeout(() => setSuggesting(false), 120);
              }}
            />
            {suggesting && suggestions.length > 0 ? (
              <ul
                className="absolute z-10 mt-1 max-h-56 w-full overflow-y-auto rounded border border-line bg-raised shadow-lg"
                data-testid="model-suggestions"
              >
                {suggestions.map((m) => (
                  <li key={m.id}>
                    <button
                      type="button"
                      className="flex w-full items-center gap-2 px-2 py-1 text-left text-[12px] hover:bg-hover"
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => {
                        setModel(m.id);
                        setSuggesting(false);
                      }}
                    >
                      <span className="truncate font-mono">{m.id}</span>
                      <span className="ml-auto flex shrink-0 gap-1">
                        {modelTags(m).map((tag) => (
                          <span key={tag} className="rounded border border-line px-1 text-[11px] text-muted">
                            {tag}
                          </span>
                        ))}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            ) : null}
          </div>
        </Row>
      ) : null}
      {provider === 'lmstudio' ? (
        <Row
          label="Server URL"
          htmlFor="settings-server"
          hint="Works with any OpenAI-compatible server, not just LM Studio — point this at vLLM, llama.cpp, text-generation-webui, or similar by changing the URL."
        >
          <Input
            id="settings-server"
            value={lmStudioHost}
            placeholder={serverPlaceholder.lmstudio}
            onChange={(e) => setLmStudioHost(e.target.value)}
            className="font-mono"
          />
        </Row>
      ) : null}
      {provider === 'ollama' ? (
        <Row label="Server URL" htmlFor="settings-server">
          <Input
            id="settings-server"
            value={ollamaHost}
            placeholder={serverPlaceholder.ollama}
            onChange={(e) => setOllamaHost(e.target.value)}
            className="font-mono"
          />
          {!isLocalAddress(ollamaHost) ? (
            <Hint warn>⚠ Terminal output will be sent to a remote Ollama server — only use a host you control.</Hint>
          ) : null}
        </Row>
      ) : null}
      {provider === 'ollama' ? (
        <Row
          label="Ollama API key"
          htmlFor="settings-key"
          hint="Leave empty for a local Ollama. Required by some remote servers — sent as an Authorization: Bearer header."
        >
          <Input
            id="settings-key"
            type="password"
            value={key}
            autoComplete="off"
            placeholder={keyStored ? storedMarker : 'Optional — only for authenticated remote servers'}
            onChange={(e) => setKey(e.target.value)}
          />
        </Row>
      ) : provider === 'lmstudio' ? (
        <Row label="API Key" htmlFor="settings-key" hint={`No API key required for ${provider}`}>
          <Input
            id="settings-key"
            type="password"
            value={key}
            autoComplete="off"
            placeholder={keyStored ? storedMarker : ''}
            onChange={(e) => setKey(e.target.value)}
          />
        </Row>
      ) : provider !== 'disabled' ? (
        <Row label="API Key" htmlFor="settings-key">
          <Input
            id="settings-key"
            type="password"
            value={key}
            autoComplete="off"
            placeholder={keyStored ? storedMarker : 'Enter API key'}
            onChange={(e) => setKey(e.target.value)}
          />
        </Row>
      ) : null}
      {test.text ? (
        <p data-testid="test-result" className={`text-[12px] ${test.ok ? 'text-ok' : 'text-warn'}`}>
          {test.text}
        </p>
      ) : null}
      <Footer>
        {provider !== 'disabled' ? (
          <Button disabled={test.busy} onClick={() => void runTest()}>
            {test.busy ? 'Testing...' : 'Test Connection'}
          </Button>
        ) : null}
        <SaveButton save={save} disabled={!loaded} />
      </Footer>
    </div>
  );
}
