import { useEffect, useRef } from 'react';
import { subscribe, useLatest } from '../bridge/subscribe';

export interface StartSteps {
  onBuildLog: (line: unknown) => void;
  restore: () => Promise<void>;
  announceBasemap: () => void;
  /** `sentAt`: when the shell sent the choice, if it said. */
  onMenu: (id: unknown, sentAt?: number) => void;
}

/**
 * The page's start requests, in the order the native side must serve them:
 * the restore reads the stored basemap before the start writes its own.
 */
export function useStartRequests(steps: StartSteps): void {
  const latest = useLatest(steps);
  const restored = useRef(false);
  useEffect(() => {
    const offBuildLog = subscribe('build-log', (line) => latest.current.onBuildLog(line));
    // Development's double effect run must not restore (and move legacy waypoints) twice.
    if (!restored.current) {
      restored.current = true;
      void latest.current.restore();
      latest.current.announceBasemap();
    }
    const offMenu = subscribe('menu', (id, sentAt) => latest.current.onMenu(id, sentAt));
    return () => {
      offBuildLog();
      offMenu();
    };
  }, [latest]);
}
