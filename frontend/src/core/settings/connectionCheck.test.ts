import { describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '../bridge/types';
import { createSettingsStore } from '../stores/settingsStore';
import { checkConnection } from './connectionCheck';

function configOf(provider: string | undefined, model: string | undefined): AppConfig {
  return { Provider: provider, Model: model } as AppConfig;
}

// The chat service's choice when it matches the file.
function resolvedAs(config: AppConfig) {
  return { GetActiveModel: () => Promise.resolve({ provider: config.Provider ?? '', model: config.Model ?? '' }) };
}

describe('connection check', () => {
  it.each([
    { what: 'no provider', provider: '', model: 'm', answers: true, status: 'disconnected', shown: '', asked: false },
    {
      what: 'no provider field',
      provider: undefined,
      model: undefined,
      answers: true,
      status: 'disconnected',
      shown: '',
      asked: false,
    },
    {
      what: 'the model disabled',
      provider: 'disabled',
      model: 'm',
      answers: true,
      status: 'disabled',
      shown: 'disabled:m',
      asked: false,
    },
    {
      what: 'a provider that answers',
      provider: 'openai',
      model: 'gpt',
      answers: true,
      status: 'connected',
      shown: 'openai:gpt',
      asked: true,
    },
    {
      what: 'a provider that fails',
      provider: 'openai',
      model: 'gpt',
      answers: false,
      status: 'disconnected',
      shown: 'openai:gpt',
      asked: true,
    },
    {
      what: 'a provider without a model',
      provider: 'ollama',
      model: '',
      answers: true,
      status: 'connected',
      shown: '',
      asked: true,
    },
  ])('with $what the status is $status', async ({ provider, model, answers, status, shown, asked }) => {
    const store = createSettingsStore();
    const TestConnection = vi.fn(() => (answers ? Promise.resolve('ok') : Promise.reject(new Error('refused'))));
    const warn = vi.fn();
    await checkConnection({
      service: { GetSettings: () => Promise.resolve(configOf(provider, model)), TestConnection },
      llm: resolvedAs(configOf(provider, model)),
      store,
      warn,
    });
    expect(store.getState().connectionStatus).toBe(status);
    expect(store.getState().activeModel).toBe(shown);
    expect(TestConnection.mock.calls).toEqual(asked ? [[provider, model, '', '']] : []);
    expect(warn).not.toHaveBeenCalled();
  });

  // VELMARINE_PROVIDER and VELMARINE_MODEL leave the file empty; the chat service has them.
  it.each([
    { what: 'set in the environment', resolved: true, shown: 'lmstudio:local-model', asked: true },
    { what: 'unknown to an unreachable chat service', resolved: false, shown: '', asked: false },
  ])('shows and checks the provider and model $what', async ({ resolved, shown, asked }) => {
    const store = createSettingsStore();
    const TestConnection = vi.fn(() => Promise.resolve('ok'));
    const warn = vi.fn();
    await checkConnection({
      service: { GetSettings: () => Promise.resolve(configOf('', '')), TestConnection },
      llm: {
        GetActiveModel: () =>
          resolved
            ? Promise.resolve({ provider: 'lmstudio', model: 'local-model' })
            : Promise.reject(new Error('gone')),
      },
      store,
      warn,
    });
    expect(store.getState().activeModel).toBe(shown);
    expect(store.getState().connectionStatus).toBe(asked ? 'connected' : 'disconnected');
    expect(TestConnection.mock.calls).toEqual(asked ? [['lmstudio', 'local-model', '', '']] : []);
    expect(warn.mock.calls).toEqual(
      resolved ? [] : [['settings: connection check could not read the active model: gone']],
    );
  });

  it('says why and shows disconnected when the configuration cannot be read', async () => {
    const store = createSettingsStore();
    const TestConnection = vi.fn(() => Promise.resolve('ok'));
    const warn = vi.fn();
    await checkConnection({
      service: { GetSettings: () => Promise.reject(new Error('locked')), TestConnection },
      llm: resolvedAs(configOf('openai', 'gpt')),
      store,
      warn,
    });
    expect(store.getState().connectionStatus).toBe('disconnected');
    expect(TestConnection).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith('settings: connection check could not read the configuration: locked');
  });

  it.each([true, false])('keeps a status changed while the provider is asked (answers: %s)', async (answers) => {
    const store = createSettingsStore();
    let answer: (ok: boolean) => void = () => {};
    const TestConnection = () =>
      new Promise<string>((done, fail) => {
        answer = (ok) => (ok ? done('ok') : fail(new Error('refused')));
      });
    const check = checkConnection({
      service: { GetSettings: () => Promise.resolve(configOf('openai', 'gpt')), TestConnection },
      llm: resolvedAs(configOf('openai', 'gpt')),
      store,
      warn: () => {},
    });
    await vi.waitFor(() => expect(store.getState().activeModel).toBe('openai:gpt'));
    expect(store.getState().connectionStatus).toBe('checking');
    store.getState().setConnectionStatus('disabled');
    answer(answers);
    await check;
    expect(store.getState().connectionStatus).toBe('disabled');
  });
});
