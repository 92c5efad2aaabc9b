// What the user can do about a question the backend refused to send. The texts the
// backend starts these refusals with are fixed; the hint is shown under the refusal in
// the conversation.

const patternsNotApplied = 'custom redaction patterns are not applied: ';
const policyUnreadable = 'the LLM policy could not be read: ';
// How a pattern that does not compile is named after the first prefix.
const badPattern = 'custom filter "';

export const badPatternHint =
  'Nothing was sent. Fix the pattern with /filter: /filter list shows the patterns, ' +
  '/filter remove <name> takes the bad one out and /filter add puts a corrected one back ' +
  '(or correct it in config.yaml).';
export const unreadableConfigHint =
  'Nothing was sent. Check config.yaml in the data directory: it must be a readable file ' +
  'of valid settings. Fix or replace it, then ask again.';

// The hint for an error answer's text, or null when the refusal is not one of these.
export function refusalHint(error: string): string | null {
  if (error.startsWith(patternsNotApplied)) {
    return error.slice(patternsNotApplied.length).startsWith(badPattern) ? badPatternHint : unreadableConfigHint;
  }
  if (error.startsWith(policyUnreadable)) return unreadableConfigHint;
  return null;
}
