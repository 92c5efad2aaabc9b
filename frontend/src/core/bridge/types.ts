// Records that cross the bridge, with their JSON keys. A list the backend never filled
// arrives as null; treat null and a missing key like an empty value.

export interface CustomPattern {
  Name: string;
  Regex: string;
  Action: string;
}

export interface PinnedCommand {
  Command: string;
  OriginalQuestion: string;
  Name: string;
}

export interface RemoteHost {
  ID: string;
  Kind: string;
  Name: string;
  Host: string;
  Port: number;
  Username: string;
  AuthType: string;
  PrivateKeyPath: string;
  LastUsed: string;
  UseTmux: boolean;
  TmuxSessionName: string;
  UseTLS: boolean;
  InsecureSkipVerify: boolean;
  // WinRM authentication settings; each is absent while it holds its default.
  WinRMAuth?: string; // "kerberos", "ntlm" or "basic"; absent or "" is automatic
  WinRMRealm?: string;
  WinRMSPN?: string;
  CABundlePath?: string;
  AllowBasicOverHTTP?: boolean;
  ExternalID?: string;
  LocalOverride?: boolean;
  Environment?: string;
  Team?: string;
  Owner?: string;
  ComplianceTags?: string[] | null;
  Note?: string;
  // SSH: the hops to go through ("user@host:port", comma-separated) and the ~/.ssh/config
  // alias the host was filled from; absent when none.
  JumpHosts?: string;
  SSHConfigAlias?: string;
}

export interface ConnectionSyncState {
  removeAbsent: boolean;
  lastSyncAt: string;
  sourcePath: string;
  lastSummary: {
    added: number;
    updated: number;
    unchanged: number;
    skippedOverride: number;
    unmatched: number;
    removed: number;
    errors: number;
    imported: number;
  };
}

export interface MetadataSyncState {
  lastSourcePath: string;
  lastSyncedAt: string;
  lastSummary: { updated: number; unchanged: number; orphaned: number; errors: number; imported: number };
}

export interface OAuthClientConfig {
  ClientID: string;
  BaseURL: string;
  EnterpriseHost: string;
}

export interface AuthConfig {
  OAuth: Record<string, OAuthClientConfig> | null;
}

export interface GridMirrorConfig {
  Enabled: boolean;
  GridSize: number;
  Designator: string;
  AlwaysOnTop: boolean;
  HighlightActive: boolean;
}

export interface GridMirrorTabState {
  gridMirrorPosition?: number;
}

export interface ForwardingConfig {
  Endpoint: string;
  BearerTokenRef: string;
  BatchSize: number;
  FlushInterval: string;
  RetryMax: number;
  Enabled: boolean;
}

export interface AppConfig {
  CustomPatterns: CustomPattern[] | null;
  Provider: string;
  Model: string;
  CustomPrompt: string;
  ATSPIPollingMs: number;
  ClipboardClearSecs: number;
  HotkeyCopyLast: string;
  HotkeyFocusWindow: string;
  HotkeyAddClipboardCommand: string;
  HotkeyNewTerminal: string;
  HotkeyCopyMode: string;
  HotkeyQuickSelect: string;
  HotkeyAddCommand: string;
  Theme: string;
  FontSize: number;
  ContextLines: number;
  OllamaHost: string;
  LMStudioHost: string;
  RemoteHosts: RemoteHost[] | null;
  ConnectionSync: ConnectionSyncState;
  MetadataSync: MetadataSyncState;
  Auth: AuthConfig;
  TerminalsSidebarWidthCh: number;
  CommandsSidebarWidthCh: number;
  PinnedCommands: PinnedCommand[] | null;
  PromptNewHostKeys: boolean;
  ScannerEnabled: boolean;
  GridMirror: GridMirrorConfig;
  gridMirrorTabs?: Record<string, GridMirrorTabState>;
  EnabledProviders: string[] | null;
  DisabledProviders: string[] | null;
  Forwarding: ForwardingConfig;
}

export interface RemoteHostStatus {
  host: RemoteHost;
  hasCredential: boolean;
}

export interface RemoteConnectParams {
  kind: string;
  host: string;
  port: number;
  username: string;
  // SSH: "auto" (the agent, the default keys, then the password if one is given),
  // "agent", "privatekey" or "password"; WinRM: "password".
  authType: string;
  password?: string;
  privateKeyPath?: string;
  passphrase?: string;
  savePassword: boolean;
  savedHostId?: string;
  useTmux: boolean;
  tmuxSessionName?: string;
  useTls: boolean;
  insecureSkipVerify: boolean;
  // WinRM: the authentication ("auto", "kerberos", "ntlm" or "basic"; absent lets the
  // saved host's settings apply), the realm or domain, the service principal, the CA
  // bundle file for HTTPS and the allowance to send Basic over plain HTTP.
  winrmAuth?: string;
  winrmRealm?: string;
  winrmSpn?: string;
  caBundlePath?: string;
  allowBasicOverHttp?: boolean;
  // The fingerprint of the host key the user accepted for a new SSH host; the backend
  // records that key and logs in only when the server presents it.
  approvedHostKeyFingerprint?: string;
  // SSH: the hops to go through ("user@host:port", comma-separated, at most four), the
  // ~/.ssh/config alias the form was filled from, and the new keys the user accepted for
  // jump hosts, by host-port key ("bastion:22") to fingerprint.
  jumpHosts?: string;
  sshConfigAlias?: string;
  approvedJumpHostKeys?: Record<string, string>;
}

// One alias of the user's ~/.ssh/config with what it resolves to: empty user and port 0
// when the entry names none; refusal is the sentence to show when the entry would run a
// command ('' when it runs none).
export interface SshConfigHost {
  alias: string;
  hostName: string;
  user: string;
  port: number;
  identityFiles: string[] | null;
  proxyJump: string;
  refusal: string;
  warnings: string[] | null;
}

// The aliases of ~/.ssh/config, or why the file could not be used (error '' when it
// could, or when there is none).
export interface SshConfigHostList {
  hosts: SshConfigHost[] | null;
  error: string;
}

export interface HostKeyStatus {
  known: boolean;
  changed: boolean;
  keyType: string;
  fingerprint: string;
  // ~/.ssh/known_hosts marks the presented key @revoked.
  revoked?: boolean;
  // When changed: the store holding the other key ("known_hosts.yaml" or "~/.ssh/known_hosts").
  changedStore?: string;
  // What ~/.ssh/known_hosts says about the host but is not used (@cert-authority lines).
  notes?: string[];
}

export interface CatalogModelView {
  id: string;
  name: string;
  context: number;
  reasoning: boolean;
  toolCall: boolean;
}

export interface CatalogProviderView {
  id: string;
  name: string;
  adapter: string;
  models: CatalogModelView[] | null;
}

export interface LLMPolicyStatusView {
  managed: boolean;
  verified: boolean;
  source: string;
  org: string;
  version: string;
  claimsProviderSelection: boolean;
  claimsModelSelection: boolean;
  claimsAuditForwarding: boolean;
  warning: string;
  error: string;
  enforcementMode: string;
  alertReason: string;
  alertDetail: string;
  alertSeverity: string;
  alertRequiresAcknowledgement: boolean;
  llmCallsBlocked: boolean;
}

export interface RetrievalResourcesView {
  enabled: boolean;
  claimed: boolean;
  resources: { name: string; description: string; kind: string }[] | null;
}

export interface ExportMessage {
  role: string;
  content: string;
}

export interface AdapterStatusInfo {
  name: string;
  status: string;
  message: string;
}

export interface ScanRequest {
  targets: string[];
  maxProbes: number;
  ports: number[];
}

export interface ChatTokenEvent {
  seq: number;
  text: string;
  done: boolean;
  error?: string;
  // In the "llm:done" of an answer the user stopped: the text so far is all there is.
  stopped?: boolean;
  // The tab that asked; answers of several tabs can stream at the same time.
  tabId?: string;
}

// The provider and model questions go to, wherever they were set (the environment or
// config.yaml); either is empty when nothing sets it.
export interface ActiveModelView {
  provider: string;
  model: string;
}

export interface PTYOutputEvent {
  tabId: string;
  data: string;
}

export interface TerminalTab {
  id: string;
  name: string;
  degraded?: boolean;
  degradedMsg?: string;
}

export interface TerminalTabsEvent {
  tabs: TerminalTab[] | null;
}

export interface TerminalUpdateEvent {
  paneId: string;
  content: string;
}

export type HostState = 'ssh' | 'closed' | 'filtered';

export interface SSHInfo {
  port: number;
  banner: string;
  software: string;
  hostKeyType: string;
  hostKeyFingerprint: string;
}

export interface HostRow {
  ip: string;
  port: number;
  state: HostState;
  ssh?: SSHInfo;
}

export interface ScanProgressEvent {
  scanID: string;
  done: number;
  total: number;
  activeProbes: number;
}

export interface ScanHostEvent {
  scanID: string;
  row: HostRow;
}

export interface ScanDoneEvent {
  scanID: string;
  stats: { total: number; ssh: number; filtered: number; closed: number; durationMs: number };
}

export interface ScanErrorEvent {
  scanID: string;
  message: string;
}

export interface ScanCancelledEvent {
  scanID: string;
}
