// Garmin devices: detection, the device bar's two selections, deploying a
// dataset and installing a map file onto the selected device.

import { useCallback, useState, type MutableRefObject } from 'react';
import { invoke, open } from '../bridge/bridge';
import { errorText, plural, withoutGpsExtension } from '../common/text';
import type { Dataset, GarminDevice } from '../types';
import type { SetStatus } from '../common/use-status';
import { useSyncedState } from '../common/use-synced-state';
import type { OneDialog } from '../common/one-dialog';

export const NO_DEVICE_FOUND = 'No Garmin device found. Connect via USB (mass-storage/MTP mode) and retry.';

export interface DeviceDeps {
  setStatus: SetStatus;
  busyRef: MutableRefObject<boolean>;
  setBusy: (on: boolean) => void;
  /** The combined list as every view shows it. */
  allDatasetsRef: MutableRefObject<Dataset[]>;
  oneDialog: OneDialog;
}

export function useDevices({ setStatus, busyRef, setBusy, allDatasetsRef, oneDialog }: DeviceDeps) {
  const [devices, setDevices] = useState<GarminDevice[]>([]);
  // Empty text is none. A device that a later detection misses stays selected:
  // the native side refuses a root it no longer finds.
  const [selectedDevice, setSelectedDevice, selectedDeviceRef] = useSyncedState('');
  const [selectedDataset, setSelectedDataset, selectedDatasetRef] = useSyncedState('');

  const forgetDataset = useCallback(
    (id: string) => setSelectedDataset((sel) => (sel === id ? '' : sel)),
    [setSelectedDataset],
  );

  const handleDetect = useCallback(async () => {
    if (busyRef.current) return;
    setBusy(true);
    try {
      const found = await invoke<GarminDevice[]>('detect_devices');
      setDevices(found);
      const n = found.length;
      setStatus(n === 0 ? NO_DEVICE_FOUND : `Found ${n} device${plural(n)}`);
      if (n === 1) setSelectedDevice(found[0].root);
    } catch (e) {
      setStatus(`Device scan failed: ${errorText(e)}`, 'error');
    } finally {
      setBusy(false);
    }
  }, [busyRef, setBusy, setStatus, setSelectedDevice]);

  // No fallback to another dataset, unlike export: the user chose what goes on the device.
  const handleDeploy = useCallback(async () => {
    if (busyRef.current) return;
    const ds = allDatasetsRef.current.find((d) => d.id === selectedDatasetRef.current);
    const deviceRoot = selectedDeviceRef.current;
    if (!ds || !deviceRoot) return;
    setBusy(true);
    try {
      const gpxContent = await invoke<string>('export_gpx', { data: ds.data });
      const filename = withoutGpsExtension(ds.data.source);
      const path = await invoke<string>('deploy_to_device', { deviceRoot, filename, gpxContent });
      setStatus(`Deployed → ${path}`, 'ok');
    } catch (e) {
      setStatus(`Deploy failed: ${errorText(e)}`, 'error');
    } finally {
      setBusy(false);
    }
  }, [busyRef, allDatasetsRef, selectedDatasetRef, selectedDeviceRef, setBusy, setStatus]);

  const handleInstallMap = useCallback(async () => {
    if (busyRef.current || !selectedDeviceRef.current) return;
    let picked: string | string[] | null | undefined;
    try {
      picked = await oneDialog(() =>
        open({
          title: 'Install map to device',
        multiple: false,
          filters: [{ name: 'Garmin maps', extensions: ['img', 'kmz'] }],
        }),
      );
    } catch {
      return;
    }
    const mapPath = Array.isArray(picked) ? picked[0] : picked;
    if (!mapPath) return;
    setBusy(true);
    setStatus('Installing map… large files can take several minutes');
    try {
      const path = await invoke<string>('install_map_to_device', { deviceRoot: selectedDeviceRef.current, mapPath });
      setStatus(`Map installed → ${path}. Enable it on the device under Setup > Map.`, 'ok');
    } catch (e) {
      setStatus(`Map install failed: ${errorText(e)}`, 'error');
    } finally {
      setBusy(false);
    }
  }, [busyRef, selectedDeviceRef, oneDialog, setBusy, setStatus]);

  return {
    devices,
    selectedDevice,
    setSelectedDevice,
    selectedDeviceRef,
    selectedDataset,
    setSelectedDataset,
    selectedDatasetRef,
    forgetDataset,
    handleDetect,
    handleDeploy,
    handleInstallMap,
  };
}

export type Devices = ReturnType<typeof useDevices>;
