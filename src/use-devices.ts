import { useCallback, useState } from 'react';
import type { GarminDevice } from './types';
import { useSyncedState } from './use-synced-state';

/** Detected devices and the device bar's two selections (empty text is none). */
export function useDevices() {
  const [devices, setDevices] = useState<GarminDevice[]>([]);
  const [selectedDevice, setSelectedDevice] = useState('');
  const [selectedDataset, setSelectedDataset, selectedDatasetRef] = useSyncedState('');

  const forgetDataset = useCallback(
    (id: string) => setSelectedDataset((sel) => (sel === id ? '' : sel)),
    [setSelectedDataset],
  );

  return {
    devices,
    setDevices,
    selectedDevice,
    setSelectedDevice,
    selectedDataset,
    setSelectedDataset,
    selectedDatasetRef,
    forgetDataset,
  };
}
