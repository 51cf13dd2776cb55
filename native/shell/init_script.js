window.__wayfarrowPending = window.__wayfarrowPending || [];
window.__wayfarrowEvent = window.__wayfarrowEvent || function (event, payload, sent) { window.__wayfarrowPending.push([event, payload, sent]); };
// Each key and each mouse press and release the page receives, told to the shell: what comes after one waits there until it is in.
for (const [type, kind] of [['keydown', 'k'], ['keyup', 'k'], ['mousedown', 'm'], ['mouseup', 'm']]) window.addEventListener(type, (e) => { if (e.isTrusted && (kind === 'k' || e.button <= 2)) window.webkit?.messageHandlers?.wayfarrowInput?.postMessage(kind); }, true);
