/** "s" unless the count is 1. */
export function plural(n: number): string {
  return n === 1 ? '' : 's';
}

/** The message of a failed command or service, as the bridge delivers it. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function ignore(): void {}

/** A file's display name without one final GPS file extension (letter case ignored). */
export function withoutGpsExtension(source: string): string {
  return source.replace(/\.(gpx|kml|kmz|gdb)$/i, '');
}
