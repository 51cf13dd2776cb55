import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from './text';
import type { StatusKind } from '../types';

/**
 * Sets the status line. `since` (from statusMark, taken when a flow began)
 * makes it the flow's closing report, which does not hide an error that came
 * while the flow ran: that failure stays for the user to read.
 */
export type SetStatus = (text: string, kind?: StatusKind, since?: number) => void;

/** The status line: text and kind always change together; nothing clears it but the next message. */
export function useStatus() {
  const [status, setText] = useState('Ready');
  const [statusKind, setKind] = useState<StatusKind>('info');
  const shown = useRef('Ready');
  // Messages so far, and the count at the error shown (none when it is not one).
  const said = useRef(0);
  const errorAt = useRef<number | null>(null);
  const setStatus: SetStatus = useCallback((text, kind = 'info', since) => {
    if (since !== undefined && kind !== 'error' && errorAt.current !== null && errorAt.current > since) return;
    said.current += 1;
    errorAt.current = kind === 'error' ? said.current : null;
    shown.current = text;
    setText(text);
    setKind(kind);
  }, []);
  const statusMark = useCallback(() => said.current, []);
  /** Says `text` only while the status still reads `was`. */
  const replaceStatus = useCallback(
    (was: string, text: string, kind: StatusKind = 'info') => {
      if (shown.current === was) setStatus(text, kind);
    },
    [setStatus],
  );
  return { status, statusKind, setStatus, replaceStatus, statusMark };
}

/** Waits for a command; when it fails, says so after `prefix` and resolves false. */
export async function succeeded(command: Promise<unknown>, prefix: string, setStatus: SetStatus): Promise<boolean> {
  try {
    await command;
    return true;
  } catch (e) {
    setStatus(`${prefix}: ${errorText(e)}`, 'error');
    return false;
  }
}

// A menu event that reaches the page this long after the work ended, while the
// page has not been free since, waited behind the page drawing the result.
const LATE_MS = 250;
// The timer that tells the page has been free again.
const FREE_TICK_MS = 50;

/**
 * The busy flag. Handlers read it through busyRef, because the menu reaches
 * them without passing the disabled buttons.
 */
export function useBusy() {
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  // When the last work ended, and whether the page has been free since.
  const ended = useRef({ at: -Infinity, free: true });
  const tick = useRef<ReturnType<typeof setTimeout>>();
  const setBusy = useCallback((on: boolean) => {
    busyRef.current = on;
    setBusyState(on);
    clearTimeout(tick.current);
    if (on) return;
    const end = { at: performance.now(), free: false };
    ended.current = end;
    // A tick that comes on time shows the page free; a late one, that it was held up.
    const arm = () => {
      const armed = performance.now();
      tick.current = setTimeout(() => {
        if (performance.now() - armed <= FREE_TICK_MS + LATE_MS) end.free = true;
        else arm();
      }, FREE_TICK_MS);
    };
    arm();
  }, []);
  useEffect(() => () => clearTimeout(tick.current), []);

  /**
   * Busy as a menu command must see it: also when the work has ended but the
   * page has not been free since. A key pressed while the page was held up at
   * the end (drawing a large import) was pressed while it showed busy.
   */
  const busyForMenu = useCallback(() => {
    if (busyRef.current) return true;
    const end = ended.current;
    return !end.free && performance.now() - end.at > LATE_MS;
  }, []);
  return { busy, busyRef, setBusy, busyForMenu };
}
