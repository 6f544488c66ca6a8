// The Debian package in the end-to-end tests: built from a build directory,
// installed (with apt when the test runs as root, removed afterwards; else
// unpacked into a temporary root whose program folder is made read-only), and
// its program run as a user who cannot write it: root may write anything, so
// a root test runs the program as "nobody".
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, chmodSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const PACKAGE = 'omvex-invoice-print';
export const TITLE_PREFIX = 'Omvex发票打印助手 ';
export const isRoot = process.getuid() === 0;
export const appUser = isRoot ? { uid: 65534, gid: 65534 } : undefined;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function run(cmd, args, options = {}) {
  return new Promise((resolve, reject) => {
    const p = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let out = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (out += d));
    p.on('error', reject);
    p.on('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`${cmd} ${args.join(' ')}: ${code}\n${out.slice(-4000)}`))));
  });
}

export function cacheValue(buildDir, name) {
  const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8');
  const m = cache.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm'));
  return m ? m[1] : '';
}

// Builds `<buildDir>`'s package (its program is already built: this only
// lays out the files, renders the icons and runs dpkg-shlibdeps) and gives
// the .deb's path and the seconds it took.
export async function buildPackage(buildDir) {
  const started = Date.now();
  await run('cmake', ['--build', buildDir, '-j2', '--target', 'package']);
  const version = cacheValue(buildDir, 'OV_APP_VERSION');
  const arch = execFileSync('dpkg', ['--print-architecture']).toString().trim();
  return { deb: join(buildDir, `${PACKAGE}_${version}_${arch}.deb`), version, seconds: (Date.now() - started) / 1000 };
}

// A folder the app's user owns.
export function userDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  if (appUser) execFileSync('chown', [`${appUser.uid}:${appUser.gid}`, dir]);
  return dir;
}

function chownTree(path) {
  if (appUser) execFileSync('chown', ['-R', `${appUser.uid}:${appUser.gid}`, path]);
}
export { chownTree };

const APT_ENV = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
const APT_LOCK = ['-o', 'DPkg::Lock::Timeout=600'];

export class Installation {
  constructor(root) {
    this.root = root; // '/' when installed by apt
  }

  get program() {
    return join(this.root, 'usr/bin', PACKAGE);
  }

  get installedProgram() {
    return join(this.root, 'usr/lib', PACKAGE, PACKAGE);
  }

  get viaApt() {
    return this.root === '/';
  }

  static async install(deb) {
    if (isRoot) {
      await run('apt-get', ['install', '-y', '-q', '--allow-downgrades', ...APT_LOCK, deb], { env: APT_ENV });
      return new Installation('/');
    }
    const root = mkdtempSync(join(tmpdir(), 'ov-root-'));
    const installation = new Installation(root);
    await installation.unpack(deb);
    return installation;
  }

  // Puts another version of the package in place, as the system would.
  async upgrade(deb) {
    if (this.viaApt) {
      await run('apt-get', ['install', '-y', '-q', '--allow-downgrades', ...APT_LOCK, deb], { env: APT_ENV });
      return;
    }
    await this.unpack(deb);
  }

  async unpack(deb) {
    const lib = join(this.root, 'usr/lib', PACKAGE);
    try {
      chmodSync(lib, 0o755);
    } catch {}
    rmSync(lib, { recursive: true, force: true });
    await run('dpkg-deb', ['-x', deb, this.root]);
    // What a package below /usr is to its users: not theirs to write.
    chmodSync(lib, 0o555);
  }

  async remove() {
    if (this.viaApt) {
      await run('apt-get', ['purge', '-y', '-q', ...APT_LOCK, PACKAGE], { env: APT_ENV });
      return;
    }
    try {
      chmodSync(join(this.root, 'usr/lib', PACKAGE), 0o755);
    } catch {}
    rmSync(this.root, { recursive: true, force: true });
  }
}

// Starts a program as the app's user, not waited for; its output is kept.
export function startProgram(program, args, env) {
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'], ...(appUser ?? {}) });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, exited, output: () => output };
}

// Top-level windows on a display: [{ id, title, pid }].
export function windowsOn(display) {
  const env = { ...process.env, DISPLAY: display, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };
  let tree;
  try {
    tree = execFileSync('xwininfo', ['-root', '-children'], { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  } catch {
    return [];
  }
  const out = [];
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+)\s/gm)) {
    let props;
    try {
      props = execFileSync('xprop', ['-id', id, '_NET_WM_NAME', '_NET_WM_PID'], { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
    } catch {
      continue;
    }
    const title = props.match(/_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/);
    const pid = props.match(/_NET_WM_PID\(CARDINAL\) = (\d+)/);
    if (title) out.push({ id, title: title[1], pid: pid ? Number(pid[1]) : 0 });
  }
  return out;
}

export { waitUntil } from './harness.mjs';

// The program file a process runs.
export function programOf(pid) {
  return execFileSync('readlink', [`/proc/${pid}/exe`]).toString().trim();
}

export function filesBelow(dir) {
  const out = [];
  const walk = (d, rel) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      const r = rel ? `${rel}/${name}` : name;
      const st = statSync(p, { throwIfNoEntry: false });
      if (st?.isDirectory()) walk(p, r);
      else out.push(r);
    }
  };
  walk(dir, '');
  return out.sort();
}
