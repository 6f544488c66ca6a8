// Version B of the app for the update tests: a real build of the same sources
// with another version text, made once into <binary dir>/self-update-b
// (minutes on a cold cache), with the settings of the build under test.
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
