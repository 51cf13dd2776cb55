// The text of the map's click popups. Values from the data reach the page only
// escaped: no markup from a file ever becomes part of the document.

/** Escapes "&", "<", ">" and the double quote, in that order. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/** The first line in bold, each further line in small type; every line escaped here. */
export function popupHtml(first: string, rest: readonly string[] = []): string {
  return [`<strong>${escapeHtml(first)}</strong>`, ...rest.map((l) => `<br><small>${escapeHtml(l)}</small>`)].join('');
}

type Props = Record<string, unknown> | null | undefined;

function elevationLine(ele: unknown): string | null {
  if (ele === null || ele === undefined || ele === '') return null;
  const n = Number(ele);
  if (!Number.isFinite(n)) return null;
  // Halves away from zero.
  const whole = Math.sign(n) * Math.round(Math.abs(n));
  return `ele: ${whole === 0 ? 0 : whole} m`;
}

/** The popup of a point of the user's data. */
export function pointPopupHtml(props: Props): string {
  const p = props ?? {};
  const name = typeof p.name === 'string' && p.name !== '' ? p.name : '(unnamed)';
  const rest: string[] = [];
  if (p.kind === 'waypoint' || p.kind === 'routepoint') {
    const line = elevationLine(p.ele);
    if (line) rest.push(line);
  }
  return popupHtml(name, rest);
}

/** The popup of a track or route line. */
export function linePopupHtml(props: Props): string {
  const p = props ?? {};
  const name = typeof p.name === 'string' && p.name !== '' ? p.name : '(unnamed)';
  return popupHtml(name, [String(p.kind ?? '')]);
}
