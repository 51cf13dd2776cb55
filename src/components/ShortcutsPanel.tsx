import { useEffect, useRef } from 'react';
import { IS_MAC, shortcutSections } from '../menu/shortcut-table';

const SECTIONS = shortcutSections(IS_MAC);

export interface ShortcutsPanelProps {
  onClose: () => void;
}

/** A modal sheet over the main area listing the keyboard shortcuts. Escape is the page's (App). */
export default function ShortcutsPanel({ onClose }: ShortcutsPanelProps) {
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => closeButton.current?.focus(), []);
  return (
    <div className="shortcuts-scrim" onClick={onClose}>
      <div
        className="shortcuts-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Keyboard shortcuts"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="build-header">
          <strong>Keyboard shortcuts</strong>
          <button ref={closeButton} type="button" className="btn-icon" title="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="shortcuts-cols">
          {SECTIONS.map((section) => (
            <div className="shortcuts-section" key={section.title}>
              <div className="section-label">{section.title}</div>
              {section.rows.map(([keys, description]) => (
                <div className="shortcut-row" key={keys}>
                  <kbd>{keys}</kbd>
                  <span>{description}</span>
                </div>
              ))}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
