import { useState } from 'react';

/** Whether the keyboard shortcuts sheet is shown. */
export function useShortcuts() {
  const [showShortcuts, setShowShortcuts] = useState(false);
  return { showShortcuts, setShowShortcuts };
}
