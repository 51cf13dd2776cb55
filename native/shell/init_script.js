window.__wayfarrowPending = window.__wayfarrowPending || [];
window.__wayfarrowEvent = window.__wayfarrowEvent || function (event, payload) { window.__wayfarrowPending.push([event, payload]); };
