// The "Jump via" field of the SSH form: the hops to reach the host through, written
// "[user@]host[:port]" and comma-separated, as ssh's ProxyJump takes them.

export const maxJumpHosts = 4;

// A hop: an optional user (no spaces, commas or at signs), a host name or a bracketed
// IPv6 address (a name may not start with '-', so no hop reads as an option), and an
// optional port.
const hop = /^(?:[^\s@,]+@)?(?:[A-Za-z0-9_][A-Za-z0-9._-]*|\[[0-9A-Fa-f:.]+\])(?::(\d{1,5}))?$/;

export type JumpHosts = { hops: string[]; error: null } | { hops: null; error: string };

// The hops of the field's text; an empty text is no hop at all.
export function parseJumpHosts(text: string): JumpHosts {
  if (text.trim() === '') return { hops: [], error: null };
  const hops = text.split(',').map((h) => h.trim());
  if (hops.length > maxJumpHosts) {
    return { hops: null, error: `Jump via takes at most ${maxJumpHosts} hosts (this has ${hops.length})` };
  }
  for (const [i, h] of hops.entries()) {
    const where = hops.length > 1 ? `host ${i + 1} of Jump via` : 'Jump via';
    if (h === '') return { hops: null, error: `${where} is empty` };
    const found = hop.exec(h);
    if (!found) return { hops: null, error: `${where}, "${h}", is not [user@]host[:port]` };
    const port = found[1] === undefined ? null : Number(found[1]);
    if (port !== null && (port < 1 || port > 65535)) {
      return { hops: null, error: `${where}, "${h}", has a port outside 1–65535` };
    }
  }
  return { hops, error: null };
}

// The hops as the connection takes them ("a,b"), or '' when none (or the text is invalid).
export function jumpHostsParam(text: string): string {
  return parseJumpHosts(text).hops?.join(',') ?? '';
}
