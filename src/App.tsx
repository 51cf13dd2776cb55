import { useEffect, useState } from 'react';
import { invoke, listen } from './bridge';

// Placeholder page: shows that the bridge answers and that menu events arrive.
export default function App() {
  const [lastMenu, setLastMenu] = useState('none yet');
  const [bridge, setBridge] = useState('checking…');
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    listen<string>('menu', (id) => setLastMenu(id)).then((u) => (unlisten = u));
    invoke('set_menu_checked', { id: 'basemap:usgs', checked: true })
      .then(() => setBridge('bridge ready'))
      .catch((e) => setBridge(`bridge error: ${e}`));
    return () => unlisten?.();
  }, []);
  return (
    <main className="placeholder">
      <h1>Wayfarrow Maps</h1>
      <p id="bridge-state">{bridge}</p>
      <p id="last-menu">Last menu choice: {lastMenu}</p>
    </main>
  );
}
