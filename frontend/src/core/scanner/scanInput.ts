// The network finder's input fields turned into a scan request.

function pieces(text: string): string[] {
  return text
    .replace(/\s*-\s*/g, '-')
    .split(/[\s,]+/)
    .filter((piece) => piece !== '');
}

// Blank targets mean the local /24 networks, which the backend picks.
export function parseTargets(text: string): string[] {
  const trimmed = text.trim();
  return trimmed === '' ? [] : pieces(trimmed);
}

function port(text: string): number | null {
  return /^\d+$/.test(text) ? Number.parseInt(text, 10) : null;
}

// Ports and ranges of ports; pieces that are not valid ports are dropped without a
// message. An empty list lets the backend use port 22.
export function parsePorts(text: string): number[] {
  const ports: number[] = [];
  for (const piece of pieces(text)) {
    if (piece.includes('-')) {
      const parts = piece.split('-');
      if (parts.length !== 2) continue;
      const first = port(parts[0]!);
      const last = port(parts[1]!);
      if (first === null || last === null || first < 1 || last > 65535 || first > last) continue;
      for (let p = first; p <= last; p++) ports.push(p);
    } else {
      const p = port(piece);
      if (p !== null && p >= 1 && p <= 65535) ports.push(p);
    }
  }
  return ports;
}

export const maxProbes = 16;
