import { useCallback, useRef } from 'react';

/** Shows a native dialog unless one of the page's is open; undefined when it was. */
export type OneDialog = <T>(show: () => Promise<T>) => Promise<T | undefined>;

/**
 * The page's native dialogs, one at a time. The window's dialogs are modal,
 * but a key pressed twice reaches the page twice before the first one shows:
 * the second press finds it open and does nothing.
 */
export function useOneDialog(): OneDialog {
  const open = useRef(false);
  return useCallback(async <T>(show: () => Promise<T>) => {
    if (open.current) return undefined;
    open.current = true;
    try {
      return await show();
    } finally {
      open.current = false;
    }
  }, []);
}
