import type { CatalogModelView, LLMPolicyStatusView, RetrievalResourcesView } from '../bridge/types';

// The URL parser of the page or of Node; core is checked without the DOM library.
const Url = (globalThis as unknown as { URL: new (text: string) => { hostname: string } }).URL;

// Rules of the settings dialog that need no page.

// Whether an Ollama server address is on this machine. A blank address means the local
// default; an address that cannot be parsed is treated as remote.
export function isLocalAddress(address: string): boolean {
  const text = address.trim();
  if (text === '') return true;
  let host: string;
  try {
    host = new Url(/^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `http://${text}`).hostname.toLowerCase();
  } catch {
    return false;
  }
  return host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const modifierKeys = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'OS']);

// The shortcut text of a key press: held modifiers in a fixed order, then the key (a
// single character in upper case) unless the key is itself a modifier.
export function shortcutText(press: KeyPress): string {
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('Ctrl');
  if (press.shiftKey) parts.push('Shift');
  if (press.altKey) parts.push('Alt');
  if (press.metaKey) parts.push('Meta');
  if (!modifierKeys.has(press.key)) parts.push(press.key.length === 1 ? press.key.toUpperCase() : press.key);
  return parts.join('+');
}

// Catalogue models whose id contains the typed text, ignoring case.
export function suggestModels(models: readonly CatalogModelView[] | null, typed: string): CatalogModelView[] {
  const needle = typed.toLowerCase();
  return (models ?? []).filter((m) => m.id.toLowerCase().includes(needle));
}

export function contextTag(tokens: number): string {
  return `${Math.max(1, Math.round(tokens / 1024))}k context`;
}

// The tags shown beside a suggested model.
export function modelTags(model: CatalogModelView): string[] {
  const tags: string[] = [];
  if (model.reasoning) tags.push('Reasoning');
  if (model.toolCall) tags.push('Tool-call');
  if (model.context > 0) tags.push(contextTag(model.context));
  return tags;
}

// A number field's value kept within its bounds; text that is not a number gives the
// lower bound.
export function clamp(value: number, min: number, max: number): number {
  if (!Number.isFinite(value)) return min;
  return Math.min(max, Math.max(min, Math.round(value)));
}

export function testConnectionProblem(provider: string, model: string): string | null {
  if (model.includes('\\')) return 'Model ID contains a backslash — use a forward slash (e.g. google/gemma-3-27b-it)';
  if (model.trim() === '' && provider !== 'ollama') return 'Enter or select a model before testing the connection';
  return null;
}

export const emptyPolicy: LLMPolicyStatusView = {
  managed: false,
  verified: false,
  source: '',
  org: '',
  version: '',
  claimsProviderSelection: false,
  claimsModelSelection: false,
  claimsAuditForwarding: false,
  warning: '',
  error: '',
  enforcementMode: '',
  alertReason: '',
  alertDetail: '',
  alertSeverity: '',
  alertRequiresAcknowledgement: false,
  llmCallsBlocked: false,
};

// The notes the LLM tab shows about the managed policy, one paragraph each.
export function policyNotes(p: LLMPolicyStatusView): string[] {
  const notes: string[] = [];
  if (p.error) notes.push(`Managed policy error: ${p.error}`);
  if (p.warning) notes.push(p.warning);
  if (p.managed && p.verified) {
    let active = 'Verified organization policy';
    if (p.source) active += ` (${p.source})`;
    if (p.org) active += ` for ${p.org}`;
    if (p.version) active += `, version ${p.version}`;
    notes.push(`${active} is active.`);
    if (p.claimsProviderSelection)
      notes.push('Provider selection is managed by policy; local settings cannot override it.');
    if (p.claimsModelSelection) notes.push('Model selection is managed by policy; local settings cannot override it.');
    if (!p.claimsProviderSelection && !p.claimsModelSelection) {
      notes.push('This policy currently claims no provider or model selection fields.');
    }
  } else if (p.managed) {
    notes.push(
      'No verified managed policy is available. Provider and model settings remain locked; restoring a trusted bundle is required before requests can proceed.',
    );
  }
  return notes;
}

// Unverified managed policies lock what they would manage.
export function providerLocked(p: LLMPolicyStatusView): boolean {
  return p.managed && (!p.verified || p.claimsProviderSelection);
}

export function modelLocked(p: LLMPolicyStatusView): boolean {
  return p.managed && (!p.verified || p.claimsModelSelection);
}

export function retrievalSummary(view: RetrievalResourcesView): string {
  const count = view.resources?.length ?? 0;
  if (view.claimed) return 'Retrieval resources are managed by organization policy.';
  if (!view.enabled || count === 0) return 'No retrieval resources are configured for this build.';
  return `${count} ${count === 1 ? 'retrieval resource' : 'retrieval resources'} available.`;
}

// What the Retrieval tab says when listing failed: a backend that binds no such operation
// has no retrieval in this build; any other failure shows its own text.
export function retrievalFailure(message: string): string {
  if (message.startsWith('unknown method:')) return 'Retrieval resources are not available in this build.';
  return message || 'Could not load retrieval resources';
}

export function retrievalKind(kind: string): string {
  if (kind === 'rag') return 'Org knowledge base (RAG)';
  if (kind === 'websearch') return 'Web search (external)';
  return kind ? `Unrecognised kind: ${kind}` : 'Kind not specified';
}

// Where the clipboard auto-clear applies, for the page's transport.
export function clipboardClearScope(kind: 'window' | 'browser'): string {
  if (kind === 'window') {
    return (
      'In the window, copies from the terminal and Copy Mode go to the desktop clipboard, are recorded in the ' +
      'audit log and are cleared after this delay, even when something else was copied since.'
    );
  }
  return (
    "In browser mode the clipboard is the browser's: the page clears a copy after this delay only while the " +
    'clipboard still holds it and the browser lets the page read it; a copy that falls due while the page is in ' +
    'the background is cleared when the page is in front again. These copies are not recorded in the audit log.'
  );
}
