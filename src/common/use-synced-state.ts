import { useCallback, useRef, useState, type MutableRefObject } from 'react';

type Update<T> = T | ((prev: T) => T);

/**
 * State whose ref holds the newest value at once, so that a flow can read what
 * it has just written and decide its commands outside of React's updaters.
 */
export function useSyncedState<T>(initial: T | (() => T)): [T, (next: Update<T>) => void, MutableRefObject<T>] {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const set = useCallback((next: Update<T>) => {
    const v = typeof next === 'function' ? (next as (prev: T) => T)(ref.current) : next;
    ref.current = v;
    setValue(v);
  }, []);
  return [value, set, ref];
}
