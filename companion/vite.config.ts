import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The page is embedded in the executable from ../companion-dist: one HTML page,
// one script, one style sheet and the mark image, with stable name prefixes.
export default defineConfig({
  plugins: [react()],
  base: './',
  build: {
    outDir: '../companion-dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    rollupOptions: {
      input: { companion: 'companion.html' },
      output: {
        entryFileNames: 'assets/companion-[hash].js',
        chunkFileNames: 'assets/companion-[hash].js',
        assetFileNames: (asset) =>
          (asset.names ?? []).some((name) => name.endsWith('.css'))
            ? 'assets/companion-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  // The script refers to the mark by its absolute path on the application origin.
  experimental: {
    renderBuiltUrl(filename, { hostType }) {
      return hostType === 'js' ? `/${filename}` : { relative: true };
    },
  },
  server: { host: '127.0.0.1', port: 3049, strictPort: true },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
});
