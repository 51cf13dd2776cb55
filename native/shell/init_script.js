window.__wayfarrowPending = window.__wayfarrowPending || [];
window.__wayfarrowEvent = window.__wayfarrowEvent || function (event, payload) { window.__wayfarrowPending.push([event, payload]); };
// Each mouse press and release the page receives, told to the shell: keys typed after one wait there until it is in.
for (const type of ['mousedown', 'mouseup']) window.addEventListener(type, (e) => { if (e.isTrusted && e.button <= 2) window.webkit?.messageHandlers?.wayfarrowInput?.postMessage(0); }, true);
