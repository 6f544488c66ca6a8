import { cpSync, mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { defineConfig } from 'vite';
import { pdfjsSharedCMaps } from './pdfjs-shared-cmaps.js';

const require = createRequire(import.meta.url);
const pdfjsRoot = dirname(require.resolve('pdfjs-dist/package.json'));

// pdf.js fetches its packed character maps and standard fonts from the page's
// own origin; ship them beside the bundle.
function copyPdfjsData() {
  let outDir = 'dist';
  return {
    name: 'copy-pdfjs-data',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    writeBundle() {
      for (const dir of ['cmaps', 'standard_fonts']) {
        const target = resolve(outDir, 'pdfjs', dir);
        mkdirSync(target, { recursive: true });
        cpSync(resolve(pdfjsRoot, dir), target, { recursive: true });
      }
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [copyPdfjsData(), pdfjsSharedCMaps()],
  // The image workers load pdf.js only when a PDF comes: that needs chunks,
  // which only module workers can import.
  worker: { format: 'es', plugins: () => [pdfjsSharedCMaps()] },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 4096,
  },
  test: {
    include: ['tests/unit/**/*.test.{js,mjs}'],
    environment: 'node',
  },
});
