import { defineConfig } from 'vitest/config';

// The program carries exactly four page files: the document, one script, one
// stylesheet and the script's source map. Everything else is inlined.
export default defineConfig({
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: true,
    assetsInlineLimit: 100_000_000,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    // A time-out only catches a test that hangs: on a machine busy with other
    // work a sound test takes many times as long as on a quiet one.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    include: ['tests/page/**/*.test.{ts,tsx}'],
    benchmark: { include: ['tests/page/**/*.bench.ts'] },
  },
});
