import { useCallback, useRef, useState } from 'react';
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

/**
 * The busy flag. Handlers read it through busyRef, because the menu reaches
 * them without passing the disabled buttons.
 */
export function useBusy() {
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  // When the last work ended, in the shell's clock (Date.now()).
  const endedAt = useRef(-Infinity);
  const setBusy = useCallback((on: boolean) => {
    busyRef.current = on;
    setBusyState(on);
    if (!on) endedAt.current = Date.now();
  }, []);

  /**
   * Busy as a menu command must see it: also when the work has ended by the
   * time the event arrives but had not when the shell sent it. A key pressed
   * while the page was held up at the end (drawing a large import) was
   * pressed while it showed busy.
   */
  const busyForMenu = useCallback((sentAt?: number) => {
    return busyRef.current || (sentAt !== undefined && sentAt < endedAt.current);
  }, []);
  return { busy, busyRef, setBusy, busyForMenu };
}
