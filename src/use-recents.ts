import { useState } from 'react';
import type { RecentFile } from './types';

export const RECENTS_KEY = 'wm-recent-files';

/** The stored recent-file list, newest first; a missing key or unreadable text gives an empty list. */
export function readRecents(storage: Storage = localStorage): RecentFile[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(RECENTS_KEY) ?? '[]');
    return Array.isArray(parsed) ? (parsed as RecentFile[]) : [];
  } catch {
    return [];
  }
}

export function useRecents() {
  const [recents, setRecents] = useState<RecentFile[]>(() => readRecents());
  return { recents, setRecents };
}
