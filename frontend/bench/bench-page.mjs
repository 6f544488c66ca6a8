// A benchmark page built as the app's page is: the project's own Vite
// config (with its pdf.js data copy), one bench HTML file as the entry, into
// a temporary folder. { root, dist }; the caller removes `root`.
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const frontendDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export async function buildBenchPage(entryName) {
  const root = await mkdtemp(join(tmpdir(), 'bench-page-'));
  const config = join(root, 'bench.vite.config.mjs');
  await writeFile(config, `
import base from ${JSON.stringify(join(frontendDir, 'vite.config.js'))};
export default { ...base, root: ${JSON.stringify(frontendDir)}, build: { ...base.build, outDir: ${JSON.stringify(join(root, 'dist'))}, emptyOutDir: true, rollupOptions: { input: ${JSON.stringify(join(frontendDir, 'bench', entryName))} } } };
`);
  const vite = join(frontendDir, 'node_modules', 'vite', 'bin', 'vite.js');
  await promisify(execFile)(process.execPath, [vite, 'build', '--config', config, '--logLevel', 'error'], { cwd: frontendDir, maxBuffer: 16 << 20 });
  return { root, dist: join(root, 'dist') };
}

// Answers a GET for a file of the built page under `dir` (404 outside it or
// for no file), typed by `types` (extension -> content type).
export async function answerFile(dir, path, res, types) {
  const file = normalize(join(dir, path));
  const info = file.startsWith(dir + sep) ? await stat(file).catch(() => null) : null;
  if (!info || !info.isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream' });
  res.end(await readFile(file));
}
