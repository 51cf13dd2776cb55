// Popup contents of the live layers and the flight-conditions report, built
// as page elements whose texts are set as text: nothing from a service can
// become markup.

import type { Conditions } from './conditions';
import { shown, type Reading } from './reading';
import { shortest, VERDICT_LOOK, whole } from './verdict';

type Props = Record<string, unknown>;

function el<K extends keyof HTMLElementTagNameMap>(tag: K, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  return node;
}

function text(props: Props, key: string): string {
  const v = props[key];
  return typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '';
}

/** A click popup: the first line in bold, each further line in small type. */
export function linesContent(first: string, rest: readonly string[]): HTMLElement {
  const root = el('div');
  root.append(el('strong', first));
  for (const line of rest) root.append(el('br'), el('small', line));
  return root;
}

/** `CEILING` as a number; 0 when absent or not a number, as the layer's colours read it. */
export function ceilingOf(props: Props): number {
  const raw = props.CEILING;
  const c = raw === undefined || raw === null || raw === '' ? 0 : Number(raw);
  return Number.isFinite(c) ? c : 0;
}

export function airspaceContent(props: Props): HTMLElement {
  const c = ceilingOf(props);
  return linesContent(`LAANC ceiling: ${shortest(c)} ft AGL`, [
    c === 0 ? 'No LAANC authorization available — controlled airspace' : 'Max altitude FAA auto-authorizes via LAANC here',
  ]);
}

export function restrictContent(props: Props): HTMLElement {
  const name = text(props, '__name');
  return linesContent(text(props, '__kind') || 'Restricted airspace', name ? [name] : []);
}

function yesNo(value: string): string {
  return value === 'yes' || value === 'no' ? value : '?';
}

export function campContent(props: Props): HTMLElement {
  const fee = text(props, 'fee');
  const kind =
    text(props, 'boondocking') === 'yes'
      ? 'Boondocking / dispersed'
      : fee === 'yes'
        ? 'Paid site'
        : fee === 'no'
          ? 'Free site'
          : 'Fee unknown';
  return linesContent(text(props, 'name') || 'Campground', [
    `${kind} · Power: ${yesNo(text(props, 'power'))} · Water: ${yesNo(text(props, 'water'))}`,
  ]);
}

export interface Reservation {
  /** The reservation service's display name. */
  serviceName: string;
  /** Scheme and host of its public web site. */
  siteHost: string;
  /** Opens an address in the system's browser. */
  open: (url: string) => void;
}

export function reservationUrl(siteHost: string, id: string): string {
  return `${siteHost}/camping/campgrounds/${encodeURIComponent(id)}`;
}

export function fedcampContent(props: Props, reservation: Reservation): HTMLElement {
  const pieces = [reservation.serviceName];
  if (text(props, 'reservable') === 'yes') pieces.push('reservable');
  const phone = text(props, 'phone');
  if (phone) pieces.push(phone);
  const root = linesContent(text(props, 'name') || 'Campground', [pieces.join(' · ')]);
  const id = text(props, 'id');
  if (id) {
    const button = el('button', `Reserve on ${reservation.serviceName} ↗`);
    button.type = 'button';
    button.className = 'rec-open';
    button.style.cssText =
      'margin-top:6px;padding:6px 10px;border:none;border-radius:6px;background:#2d6cdf;color:#fff;cursor:pointer';
    button.addEventListener('click', () => reservation.open(reservationUrl(reservation.siteHost, id)));
    root.append(el('br'), button);
  }
  return root;
}

function smallLine(content: string, style?: string): HTMLElement {
  const line = el('div');
  const small = el('small', content);
  if (style) small.style.cssText = style;
  line.append(small);
  return line;
}

export function loadingContent(): HTMLElement {
  return smallLine('Loading conditions…');
}

export function unavailableContent(): HTMLElement {
  return smallLine('Conditions unavailable — are you online?');
}

export const FOOTNOTE =
  'Checks weather, LAANC ceilings, prohibited areas, defense & stadium TFRs. Live event/wildfire TFRs not included — verify NOTAMs before flight. No drones in National Parks or Wilderness.';

/** The report, line by line. */
export function conditionsContent(lat: number, lng: number, c: Conditions): HTMLElement {
  const root = el('div');
  const head = el('div');
  head.append(el('strong', 'Conditions'), ' ', el('small', `${lat.toFixed(4)}, ${lng.toFixed(4)}`));
  root.append(head);
  const w = c.weather;
  if (w) {
    // An unknown value shows as "?".
    const rounded = (r: Reading) => shown(r, whole);
    const exact = (r: Reading) => shown(r, shortest);
    root.append(
      smallLine(`${rounded(w.temperature)}°F · wind ${rounded(w.wind)} mph (gusts ${rounded(w.gusts)}) · ${rounded(w.wind120)} mph @ 400 ft`),
    );
    const kp = c.kIndex === null ? '' : ` · Kp ${c.kIndex.toFixed(1)}`;
    root.append(
      smallLine(`Precip ${exact(w.precipitation)}" · chance ${exact(w.precipChance)}% · clouds ${exact(w.cloudCover)}%${kp}`),
    );
  } else {
    root.append(
      smallLine("Weather data unavailable — service didn't respond. Check wind & precipitation another way."),
    );
  }
  const look = VERDICT_LOOK[c.verdict.level];
  const verdict = el('div', `Drone: ${look.text}`);
  verdict.style.cssText = `color:${look.color};font-weight:600`;
  root.append(verdict);
  if (c.verdict.reasons.length > 0) root.append(smallLine(c.verdict.reasons.join('; ')));
  // Only when every airspace service answered and none flagged the point.
  if (c.airspace.flags.length === 0 && c.airspace.unanswered.length === 0) {
    root.append(smallLine('uncontrolled airspace (Class G) — standard 400 ft rules apply'));
  }
  root.append(smallLine(FOOTNOTE, 'opacity:0.7'));
  return root;
}
