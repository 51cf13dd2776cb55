import { useEffect, useRef } from 'react';
import { listen } from './bridge';

/**
 * Subscribes to a native event at once; the returned function unsubscribes,
 * also when the subscription is still being set up.
 */
export function subscribe<T>(event: string, handler: (payload: T, sentAt?: number) => void): () => void {
  let unlisten: (() => void) | null = null;
  let done = false;
  listen<T>(event, (payload, sentAt) => {
    if (!done) handler(payload, sentAt);
  })
    .then((u) => {
      if (done) u();
      else unlisten = u;
    })
    .catch(() => undefined);
  return () => {
    done = true;
    unlisten?.();
  };
}

/** A ref that always holds the value of the latest render. */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

/** Listens to a native event while the component is shown; the handler may change freely. */
export function useNativeEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useLatest(handler);
  useEffect(() => subscribe<T>(event, (p) => latest.current(p)), [event, latest]);
}
