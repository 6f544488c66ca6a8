// The Debian package of this build: its contents and the validators' verdict
// on its desktop entry, MIME type, metainfo and the package itself; then the
// installed program with invoices and a folder on its command line, a second
// start that hands a file to the open window, the system's caches refreshed
// by its triggers and cleaned by a removal, and the default handler for OFD
// files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, writeFileSync, lstatSync, readlinkSync, statSync, cpSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { launchApp, appBinary, sourceDir } from './harness.mjs';
import {
  PACKAGE, TITLE_PREFIX, appUser, buildPackage, chownTree, filesBelow, Installation, run, startProgram, userDir,
  waitUntil, windowsOn,
} from './package_support.mjs';

const { qrInvoicePdf, payloadOf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));
const { ofdInvoice } = await import(join(sourceDir, 'frontend/tests/support/ofd-fixtures.mjs'));

const binaryDir = process.env.OV_BINARY_DIR || dirname(appBinary);
const DESKTOP = `${PACKAGE}.desktop`;
const METAINFO = 'cn.omvex.InvoicePrint.metainfo.xml';
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

let pkg;
let unpacked;

before(async () => {
  pkg = await buildPackage(binaryDir);
  console.log(`# package built in ${pkg.seconds.toFixed(1)} s: ${pkg.deb}`);
  unpacked = mkdtempSync(join(tmpdir(), 'ov-deb-'));
  await run('dpkg-deb', ['-x', pkg.deb, unpacked]);
});

const share = (...parts) => join(unpacked, 'usr/share', ...parts);

function pngSize(path) {
  const bytes = readFileSync(path);
  assert.equal(bytes.subarray(1, 4).toString(), 'PNG', path);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test('the package lays out the program, its link, entry, icons, MIME type, metainfo and documents', async () => {
  const field = (name) => execFileSync('dpkg-deb', ['-f', pkg.deb, name]).toString().trim();
  assert.equal(field('Package'), PACKAGE);
  assert.equal(field('Version'), pkg.version);
  assert.equal(field('Architecture'), execFileSync('dpkg', ['--print-architecture']).toString().trim());
  const depends = field('Depends').split(/,\s*/).map((d) => d.split(/[\s(]/)[0]);
  for (const name of ['libc6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'fonts-noto-cjk', 'poppler-data', 'tesseract-ocr-chi-sim', 'tesseract-ocr-osd', 'xdg-utils']) {
    assert.ok(depends.includes(name), `Depends names ${name}: ${depends.join(', ')}`);
  }
  // No maintainer scripts: the system's triggers refresh menus, icons and MIME.
  const control = mkdtempSync(join(tmpdir(), 'ov-control-'));
  await run('dpkg-deb', ['-e', pkg.deb, join(control, 'DEBIAN')]);
  assert.deepEqual(readdirSync(join(control, 'DEBIAN')).sort(), ['control', 'md5sums']);

  const program = join(unpacked, 'usr/lib', PACKAGE, PACKAGE);
  assert.equal(readFileSync(program).subarray(0, 4).toString('latin1'), '\x7fELF');
  assert.equal(statSync(program).mode & 0o777, 0o755);
  const link = join(unpacked, 'usr/bin', PACKAGE);
  assert.ok(lstatSync(link).isSymbolicLink());
  assert.equal(readlinkSync(link), `../lib/${PACKAGE}/${PACKAGE}`);
  assert.equal(execFileSync(link, ['--version']).toString().trim(), pkg.version);

  const expected = [
    `bin/${PACKAGE}`, `lib/${PACKAGE}/${PACKAGE}`,
    `share/applications/${DESKTOP}`,
    `share/doc/${PACKAGE}/changelog.gz`, `share/doc/${PACKAGE}/copyright`,
    ...ICON_SIZES.map((n) => `share/icons/hicolor/${n}x${n}/apps/${PACKAGE}.png`),
    `share/icons/hicolor/scalable/apps/${PACKAGE}.svg`,
    `share/man/man1/${PACKAGE}.1.gz`,
    `share/metainfo/${METAINFO}`,
    `share/mime/packages/${PACKAGE}.xml`,
  ].sort();
  assert.deepEqual(filesBelow(join(unpacked, 'usr')), expected);
  for (const n of ICON_SIZES) assert.deepEqual(pngSize(share(`icons/hicolor/${n}x${n}/apps/${PACKAGE}.png`)), [n, n]);

  const entry = readFileSync(share('applications', DESKTOP), 'utf8');
  for (const line of ['Name=Omvex发票打印助手', 'Exec=omvex-invoice-print %F', 'Categories=Office;Finance;', `Icon=${PACKAGE}`]) {
    assert.ok(entry.split('\n').includes(line), line);
  }
  const mimeTypes = entry.match(/^MimeType=(.*)$/m)[1].split(';').filter(Boolean).sort();
  assert.deepEqual(mimeTypes, ['application/ofd', 'application/pdf', 'application/xml', 'application/zip', 'image/jpeg', 'image/png', 'text/xml']);
  assert.match(entry, /^Comment=.*[\u4e00-\u9fff]/m);
  const metainfo = readFileSync(share('metainfo', METAINFO), 'utf8');
  assert.match(metainfo, new RegExp(`<release version="${pkg.version.replaceAll('.', '\\.')}" date="\\d{4}-\\d\\d-\\d\\d"/>`));
  assert.match(readFileSync(share('doc', PACKAGE, 'copyright'), 'utf8'), /^Files: embedded page: pdfjs-dist /m);
});

test('the desktop entry, the MIME type, the metainfo and the package pass their validators', async () => {
  await run('desktop-file-validate', [share('applications', DESKTOP)]);
  await run('appstreamcli', ['validate', '--no-net', '--strict', share('metainfo', METAINFO)]);

  // The MIME entry builds a database with no complaint, and *.ofd is ours.
  const mime = mkdtempSync(join(tmpdir(), 'ov-mime-'));
  mkdirSync(join(mime, 'packages'));
  cpSync(share('mime/packages', `${PACKAGE}.xml`), join(mime, 'packages', `${PACKAGE}.xml`));
  const out = await run('update-mime-database', ['-V', mime]);
  assert.doesNotMatch(out, /warning|error|invalid/i, out);
  assert.match(readFileSync(join(mime, 'globs2'), 'utf8'), /^50:application\/ofd:\*\.ofd$/m);
  assert.match(readFileSync(join(mime, 'application', 'ofd.xml'), 'utf8'), /OFD 版式文档/);

  // Lintian: no errors or warnings (notes are printed for the reader).
  let report;
  try {
    report = await run('lintian', ['--tag-display-limit', '0', pkg.deb]);
  } catch (err) {
    report = err.message;
  }
  if (report.trim()) console.log(report.trim().split('\n').map((l) => `# ${l}`).join('\n'));
  const faults = report.split('\n').filter((l) => /^[EW]: /.test(l));
  assert.deepEqual(faults, []);
});

test('installed: invoices and a folder on the command line open in one window, a second start adds to it, OFD opens with it, and removal cleans up', { timeout: 600000 }, async () => {
  const installation = await Installation.install(pkg.deb);
  let app;
  try {
    const invoices = userDir('ov-pkg-invoices-');
    const write = async (name, number) => {
      const path = join(invoices, name);
      writeFileSync(path, Buffer.from(await qrInvoicePdf(payloadOf({ number })), 'base64'));
      return path;
    };
    const a = await write('a.pdf', '00000001');
    const b = join(invoices, 'b.ofd');
    writeFileSync(b, ofdInvoice({ data: 'attachment', fields: { number: '11110002' } }).bytes);
    mkdirSync(join(invoices, 'folder'));
    await write('folder/d.pdf', '00000004');
    const c = await write('c.pdf', '00000003');
    chownTree(invoices);

    if (installation.viaApt) {
      // The system's triggers, not scripts of the package, made *.ofd known
      // and the entry its handler.
      assert.match(readFileSync('/usr/share/mime/globs2', 'utf8'), /^\d+:application\/ofd:\*\.ofd$/m);
      assert.match(readFileSync('/usr/share/applications/mimeinfo.cache', 'utf8'), new RegExp(`^application/ofd=(.*;)?${DESKTOP.replaceAll('.', '\\.')};`, 'm'));
    }

    // As a file manager's "open with" or a terminal would start it: a PDF,
    // an OFD and a folder, taken as one drop.
    app = await launchApp({ binary: installation.program, args: [a, b, join(invoices, 'folder') + '/'], user: appUser });
    const rowNames = () => app.execute("return [...document.querySelectorAll('#queue .queue-item .queue-cell.name')].map((c) => c.textContent)");
    await app.waitFor("return document.querySelectorAll('#queue .queue-item').length === 3", { timeout: 60000 });
    assert.deepEqual((await rowNames()).sort(), ['a.pdf', 'b.ofd', 'd.pdf']);
    const first = windowsOn(app.display).filter((w) => w.title.startsWith(TITLE_PREFIX));
    assert.equal(first.length, 1);

    // A second start, as a file manager's "open with" would make it.
    const second = startProgram(installation.program, [c], app.env);
    const exit = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r({ code: 'timeout' }), 20000))]);
    if (exit.code === 'timeout') second.child.kill('SIGKILL');
    assert.deepEqual(exit, { code: 0, signal: null }, second.output());
    await app.waitFor("return document.querySelectorAll('#queue .queue-item').length === 4", { timeout: 60000 });
    assert.deepEqual((await rowNames()).sort(), ['a.pdf', 'b.ofd', 'c.pdf', 'd.pdf']);
    assert.deepEqual(windowsOn(app.display).filter((w) => w.title.startsWith(TITLE_PREFIX)).map((w) => w.pid), first.map((w) => w.pid));
  } finally {
    await app?.close();
    await installation.remove();
  }
  if (installation.viaApt) {
    // Removed with nothing left behind: no files, no configuration, and the
    // system's MIME database without the OFD type again.
    const status = await run('dpkg-query', ['-W', '-f=${db:Status-Status}', PACKAGE]).catch(() => 'not-installed');
    assert.equal(status.trim(), 'not-installed');
    for (const path of [installation.program, installation.installedProgram, `/usr/share/applications/${DESKTOP}`, `/usr/share/mime/packages/${PACKAGE}.xml`, `/usr/share/metainfo/${METAINFO}`]) {
      assert.ok(!existsSync(path), `${path} is gone`);
    }
    assert.doesNotMatch(readFileSync('/usr/share/mime/globs2', 'utf8'), /^\d+:application\/ofd:/m);
  }

  // The default handler for OFD files, with the package's entries in the
  // test's own data directories and their caches refreshed there.
  const data = mkdtempSync(join(tmpdir(), 'ov-xdg-'));
  const dataDir = join(data, 'share');
  mkdirSync(join(dataDir, 'applications'), { recursive: true });
  mkdirSync(join(dataDir, 'mime', 'packages'), { recursive: true });
  cpSync(share('applications', DESKTOP), join(dataDir, 'applications', DESKTOP));
  cpSync(share('mime/packages', `${PACKAGE}.xml`), join(dataDir, 'mime/packages', `${PACKAGE}.xml`));
  await run('update-mime-database', [join(dataDir, 'mime')]);
  await run('update-desktop-database', [join(dataDir, 'applications')]);
  const xdgEnv = {
    PATH: process.env.PATH, HOME: join(data, 'home'),
    XDG_DATA_HOME: join(data, 'home-share'), XDG_DATA_DIRS: dataDir, XDG_CONFIG_HOME: join(data, 'config'), XDG_CONFIG_DIRS: join(data, 'etc'),
  };
  const handler = (await run('xdg-mime', ['query', 'default', 'application/ofd'], { env: xdgEnv })).trim();
  assert.equal(handler, DESKTOP);
});
