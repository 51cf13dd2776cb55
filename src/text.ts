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
