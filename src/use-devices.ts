import { useCallback, useState } from 'react';
import type { GarminDevice } from './types';

/** Detected devices and the device bar's two selections (empty text is none). */
export function useDevices() {
  const [devices, setDevices] = useState<GarminDevice[]>([]);
  const [selectedDevice, setSelectedDevice] = useState('');
  const [selectedDataset, setSelectedDataset] = useState('');

  const forgetDataset = useCallback((id: string) => {
    setSelectedDataset((sel) => (sel === id ? '' : sel));
  }, []);

  return { devices, setDevices, selectedDevice, setSelectedDevice, selectedDataset, setSelectedDataset, forgetDataset };
}
