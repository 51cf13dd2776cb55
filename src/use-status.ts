import { useCallback, useRef, useState } from 'react';
import { errorText } from './text';
import type { StatusKind } from './types';

export type SetStatus = (text: string, kind?: StatusKind) => void;

/** The status line: text and kind always change together. */
export function useStatus() {
  const [status, setText] = useState('Ready');
  const [statusKind, setKind] = useState<StatusKind>('info');
  const setStatus: SetStatus = useCallback((text, kind = 'info') => {
    setText(text);
    setKind(kind);
  }, []);
  return { status, statusKind, setStatus };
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
  const setBusy = useCallback((on: boolean) => {
    busyRef.current = on;
    setBusyState(on);
  }, []);
  return { busy, busyRef, setBusy };
}
