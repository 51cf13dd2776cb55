import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';

// The shared modules serve the page; they never reach into it.
it('shared/ imports nothing from src/', () => {
  const dir = join(__dirname, '../../shared');
  const imports = readdirSync(dir)
    .filter((f) => f.endsWith('.ts'))
    .flatMap((f) => [...readFileSync(join(dir, f), 'utf8').matchAll(/from\s+'([^']+)'/g)].map((m) => `${f}: ${m[1]}`));
  expect(imports.filter((i) => i.includes('src/'))).toEqual([]);
  expect(imports).toContain('landOwnership.ts: ./landOwnershipSettings');
});
