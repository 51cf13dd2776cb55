import { useCallback } from 'react';
import type { GpsData, RecentFile } from '../types';
import { useSyncedState } from '../common/use-synced-state';

export const RECENTS_KEY = 'wm-recent-files';
export const RECENTS_KEEP = 12;

/** An entry of the stored list as the page needs it (three texts, the path not empty); null for anything else. */
function cleanRecent(entry: unknown): RecentFile | null {
  if (typeof entry !== 'object' || entry === null) return null;
  const { path, name, format } = entry as Record<string, unknown>;
  if (typeof path !== 'string' || path === '' || typeof name !== 'string' || typeof format !== 'string') return null;
  return { path, name, format };
}

/**
 * The stored recent-file list, newest first; a missing key or unreadable text
 * gives an empty list. Each entry is checked on its own (the storage is the
 * webview's, anything may be in it): one that is not a recent file is left out,
 * and so is a second entry of a path, whose row would repeat the first.
 */
export function readRecents(storage: Storage = localStorage): RecentFile[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(RECENTS_KEY) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const list: RecentFile[] = [];
  for (const entry of parsed) {
    const r = cleanRecent(entry);
    if (r && !list.some((k) => k.path === r.path)) list.push(r);
  }
  return list.slice(0, RECENTS_KEEP);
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
