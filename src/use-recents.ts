import { useCallback } from 'react';
import type { GpsData, RecentFile } from './types';
import { useSyncedState } from './use-synced-state';

export const RECENTS_KEY = 'wm-recent-files';
export const RECENTS_KEEP = 12;

/** The stored recent-file list, newest first; a missing key or unreadable text gives an empty list. */
export function readRecents(storage: Storage = localStorage): RecentFile[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(RECENTS_KEY) ?? '[]');
    return Array.isArray(parsed) ? (parsed as RecentFile[]) : [];
  } catch {
    return [];
  }
}

/** The list with `entry` first, no other entry of its path, at most twelve. */
export function withRecent(list: readonly RecentFile[], entry: RecentFile): RecentFile[] {
  return [entry, ...list.filter((r) => r.path !== entry.path)].slice(0, RECENTS_KEEP);
}

export function useRecents() {
  const [recents, setRecents, recentsRef] = useSyncedState<RecentFile[]>(() => readRecents());

  /** After a successful import: the file goes first, and the list is stored whole. */
  const rememberRecent = useCallback(
    (path: string, data: GpsData) => {
      setRecents((list) => withRecent(list, { path, name: data.source, format: data.format }));
      try {
        localStorage.setItem(RECENTS_KEY, JSON.stringify(recentsRef.current));
      } catch {
        // A full or refused storage keeps the list for this page only.
      }
    },
    [setRecents, recentsRef],
  );

  return { recents, recentsRef, rememberRecent };
}
