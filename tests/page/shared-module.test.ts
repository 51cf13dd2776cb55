import { expect, it } from 'vitest';

const sources = import.meta.glob<string>('../../shared/*.ts', { query: '?raw', import: 'default', eager: true });

// The shared modules serve the page; they never reach into it.
it('shared/ imports nothing from src/', () => {
  const imports = Object.entries(sources).flatMap(([file, text]) =>
    [...text.matchAll(/from\s+'([^']+)'/g)].map((m) => `${file.split('/').pop()}: ${m[1]}`),
  );
  expect(imports.filter((i) => i.includes('src/'))).toEqual([]);
  expect(imports).toContain('landOwnership.ts: ./landOwnershipSettings');
});
