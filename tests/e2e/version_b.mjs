// Version B of the app for the update tests: a real build of the same sources
// with another version text, made once into <binary dir>/self-update-b
// (minutes on a cold cache), with the settings of the build under test.
import http from 'node:http';
import { join } from 'node:path';
import { sourceDir } from './harness.mjs';
import { cacheValue, run } from './package_support.mjs';

export const VERSION_B = '26.12.31';

export async function buildVersionB(binaryDir) {
  const dir = join(binaryDir, 'self-update-b');
  await run('cmake', ['-S', sourceDir, '-B', dir,
    `-DCMAKE_BUILD_TYPE=${cacheValue(binaryDir, 'CMAKE_BUILD_TYPE') || 'Debug'}`,
    '-DOV_TEST_BUILD=ON', '-DOV_BUILD_TESTS=OFF', '-DOV_BUILD_FRONTEND=OFF',
    `-DOV_API_BASE_URL=${cacheValue(binaryDir, 'OV_API_BASE_URL')}`, `-DOV_APP_VERSION=${VERSION_B}`]);
  await run('cmake', ['--build', dir, '-j2', '--target', 'invoice-print']);
  return dir;
}

// The maker's update server on loopback at `baseUrl` (the build's API
// address): the update check is answered with what `offer(request)` returns
// (the fields beside hasUpdate), or no update when it returns null, and
// `bytes` are served under /download/. Resolves once it listens.
export async function serveUpdates(baseUrl, bytes, offer) {
  const server = http.createServer((req, res) => {
    if (req.method === 'GET' && req.url.startsWith('/download/')) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
      res.end(bytes);
      return;
    }
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      res.setHeader('Content-Type', 'application/json');
      if (req.url !== '/api/v1/client/update/check') return res.end('{}');
      const answer = offer(JSON.parse(body || '{}'));
      res.end(JSON.stringify(answer ? { hasUpdate: true, ...answer } : { hasUpdate: false }));
    });
  });
  await new Promise((r) => server.listen(Number(baseUrl.port), baseUrl.hostname, r));
  return server;
}
