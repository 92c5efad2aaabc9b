import type { Bridge } from './bridge';
import type {
  ActiveModelView,
  AdapterStatusInfo,
  AppConfig,
  CatalogProviderView,
  ExportMessage,
  ForwardingConfig,
  HostKeyStatus,
  LLMPolicyStatusView,
  PinnedCommand,
  RemoteConnectParams,
  RemoteHost,
  RemoteHostStatus,
  RetrievalResourcesView,
  ScanRequest,
  SshConfigHostList,
} from './types';

// Typed bindings of every bound operation the UI uses, by bound object.

export interface App {
  GetVersion(): Promise<string>;
}

export interface LLMService {
  SendMessage(tabId: string, question: string, context: string): Promise<void>;
  // True when the tab had an answer streaming; it then ends with a stopped "llm:done".
  StopMessage(tabId: string): Promise<boolean>;
  GetActiveModel(): Promise<ActiveModelView>;
  FilterText(text: string): Promise<string>;
  FilterCommand(line: string): Promise<string>;
  GetRetrievalResources(): Promise<RetrievalResourcesView>;
}

export interface CommandService {
  // Puts text on the desktop clipboard, records the copy and clears it after the
  // configured delay (the window; in browser mode the server's desktop is not the user's).
  CopyToClipboard(text: string): Promise<void>;
}

export interface CaptureManager {
  GetAdapterStatus(): Promise<AdapterStatusInfo[] | null>;
}

export interface PTYService {
  OpenNewTerminal(tabId: string): Promise<string>;
  OpenRemoteTerminal(tabId: string, params: RemoteConnectParams): Promise<string>;
  CheckHostKeyTrust(host: string, port: number): Promise<HostKeyStatus>;
  // The aliases of the user's ~/.ssh/config, read afresh (nothing in it is run).
  ListSshConfigHosts(): Promise<SshConfigHostList>;
  WriteInput(tabId: string, text: string): Promise<void>;
  ResizeTerminal(tabId: string, columns: number, rows: number): Promise<void>;
  CloseTerminal(tabId: string): Promise<void>;
  GetWindowsContent(tabId: string): Promise<string>;
}

export interface RemoteService {
  ListRemoteHostsWithStatus(): Promise<RemoteHostStatus[] | null>;
  SaveRemoteHost(host: RemoteHost, password: string, passphrase: string): Promise<RemoteHost>;
  TouchRemoteHost(id: string): Promise<void>;
  RenameRemoteHost(id: string, name: string): Promise<void>;
  ForgetRemoteHost(id: string): Promise<void>;
}

export interface SettingsService {
  GetSettings(): Promise<AppConfig>;
  SaveSettings(config: AppConfig): Promise<void>;
  GetVersion(): Promise<string>;
  GetProductID(): Promise<string>;
  GetLLMCatalog(): Promise<CatalogProviderView[] | null>;
  GetLLMPolicyStatus(): Promise<LLMPolicyStatusView>;
  GetAPIKeyStatus(providerId: string): Promise<string>;
  SaveAPIKey(providerId: string, key: string): Promise<void>;
  LoadAPIKeys(): Promise<void>;
  TestConnection(providerId: string, model: string, serverAddress: string, key: string): Promise<string>;
  // TestConnection that CancelTestConnection(testId) ends while it runs.
  TestConnectionWithId(
    testId: string,
    providerId: string,
    model: string,
    serverAddress: string,
    key: string,
  ): Promise<string>;
  CancelTestConnection(testId: string): Promise<void>;
  SetModel(model: string): Promise<string>;
  SetContextLines(lines: number): Promise<string>;
  ForceRefresh(tabId: string): Promise<string>;
  ExportChat(tabId: string, format: string, messages: ExportMessage[]): Promise<string>;
  SavePinnedCommands(commands: PinnedCommand[]): Promise<void>;
  GetForwardingSettings(): Promise<ForwardingConfig>;
  SetForwarding(config: ForwardingConfig): Promise<void>;
  GetCurrentUsername(): Promise<string>;
  NeedsMasterPassword(): Promise<boolean>;
  HasMasterPassword(): Promise<boolean>;
  SetMasterPassword(password: string): Promise<void>;
  VerifyMasterPassword(password: string): Promise<boolean>;
  ChangeMasterPassword(oldPassword: string, newPassword: string): Promise<void>;
}

export interface ScanService {
  Start(request: ScanRequest): Promise<string>;
  Stop(scanId: string): Promise<void>;
}

export interface Services {
  App: App;
  LLMService: LLMService;
  CaptureManager: CaptureManager;
  CommandService: CommandService;
  PTYService: PTYService;
  RemoteService: RemoteService;
  SettingsService: SettingsService;
  ScanService: ScanService;
}

type MethodList<T> = readonly (keyof T & string)[];

// The bound names of every method above, by object: package.Type and methods.
export const boundObjects = {
  App: {
    name: 'main.App',
    methods: ['GetVersion'] satisfies MethodList<App>,
  },
  LLMService: {
    name: 'services.LLMService',
    methods: [
      'SendMessage',
      'StopMessage',
      'GetActiveModel',
      'FilterText',
      'FilterCommand',
      'GetRetrievalResources',
    ] satisfies MethodList<LLMService>,
  },
  CaptureManager: {
    name: 'capture.CaptureManager',
    methods: ['GetAdapterStatus'] satisfies MethodList<CaptureManager>,
  },
  CommandService: {
    name: 'services.CommandService',
    methods: ['CopyToClipboard'] satisfies MethodList<CommandService>,
  },
  PTYService: {
    name: 'services.PTYService',
    methods: [
      'OpenNewTerminal',
      'OpenRemoteTerminal',
      'CheckHostKeyTrust',
      'ListSshConfigHosts',
      'WriteInput',
      'ResizeTerminal',
      'CloseTerminal',
      'GetWindowsContent',
    ] satisfies MethodList<PTYService>,
  },
  RemoteService: {
    name: 'services.RemoteService',
    methods: [
      'ListRemoteHostsWithStatus',
      'SaveRemoteHost',
      'TouchRemoteHost',
      'RenameRemoteHost',
      'ForgetRemoteHost',
    ] satisfies MethodList<RemoteService>,
  },
  SettingsService: {
    name: 'services.SettingsService',
    methods: [
      'GetSettings',
      'SaveSettings',
      'GetVersion',
      'GetProductID',
      'GetLLMCatalog',
      'GetLLMPolicyStatus',
      'GetAPIKeyStatus',
      'SaveAPIKey',
      'LoadAPIKeys',
      'TestConnection',
      'TestConnectionWithId',
      'CancelTestConnection',
      'SetModel',
      'SetContextLines',
      'ForceRefresh',
      'ExportChat',
      'SavePinnedCommands',
      'GetForwardingSettings',
      'SetForwarding',
      'GetCurrentUsername',
      'NeedsMasterPassword',
      'HasMasterPassword',
      'SetMasterPassword',
      'VerifyMasterPassword',
      'ChangeMasterPassword',
    ] satisfies MethodList<SettingsService>,
  },
  ScanService: {
    name: 'scanner.ScanService',
    methods: ['Start', 'Stop'] satisfies MethodList<ScanService>,
  },
} as const;

// Fails to compile when an interface above has a method its list lacks.
type Missing<T, L extends readonly string[]> = Exclude<keyof T, L[number]>;
type Complete = {
  [K in keyof Services]: Missing<Services[K], (typeof boundObjects)[K]['methods']> extends never ? true : false;
};
const complete: Complete = {
  App: true,
  LLMService: true,
  CaptureManager: true,
  CommandService: true,
  PTYService: true,
  RemoteService: true,
  SettingsService: true,
  ScanService: true,
};
void complete;

// Input of one tab must arrive in order (see Bridge.callInOrder).
const orderedInput = new Set(['services.PTYService.WriteInput', 'services.PTYService.ResizeTerminal']);

// Every bound name, "package.Type.Method".
export function boundMethodNames(): string[] {
  return Object.values(boundObjects).flatMap((object) => object.methods.map((m) => `${object.name}.${m}`));
}

export function createServices(bridge: Bridge): Services {
  const services: Record<string, Record<string, (...args: unknown[]) => Promise<unknown>>> = {};
  for (const [key, object] of Object.entries(boundObjects)) {
    const methods: Record<string, (...args: unknown[]) => Promise<unknown>> = {};
    for (const method of object.methods) {
      const name = `${object.name}.${method}`;
      methods[method] = orderedInput.has(name)
        ? (...args) => bridge.callInOrder(String(args[0]), name, ...args)
        : (...args) => bridge.call(name, ...args);
    }
    services[key] = methods;
  }
  return services as unknown as Services;
}
