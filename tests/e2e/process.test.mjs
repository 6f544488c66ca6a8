// The process as a user starts it: the window on screen, its title, the log
// line at close, its size and place kept for the next start, the message
// when there is no display to start on, --help and --version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appBinary, sourceDir } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function run(cmd, args, env, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const p = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => p.kill('SIGKILL'), timeoutMs);
    p.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, out, err });
    });
    p.on('error', reject);
  });
}

test('without a display the start fails with its message and exit status 1', async () => {
  const env = { ...process.env, XDG_CONFIG_HOME: mkdtempSync(join(tmpdir(), 'ov-cfg-')) };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = await run(appBinary, [], env);
  assert.equal(r.code, 1);
  assert.match(r.err, /^应用启动失败: 无法初始化图形界面（没有可用的显示）$/m);
});

test('--help and --version print and end with status 0, with or without a display', async () => {
  const env = { ...process.env, XDG_CONFIG_HOME: mkdtempSync(join(tmpdir(), 'ov-cfg-')) };
  delete env.DISPLAY;
  for (const [args, expected] of [[['--help'], /^用法: omvex-invoice-print .*\n[^]*--version/], [['-h'], /^用法: /], [['--version'], /^\d+\.\d+\.\d+\n$/]]) {
    const r = await run(appBinary, args, env);
    assert.equal(r.code, 0, `${args}: ${r.err}`);
    assert.match(r.out, expected);
    assert.equal(r.err, '');
  }
});

test('the window opens centred at 1024 x 768 with its title, and closing logs the exit', async () => {
  const shot = join(mkdtempSync(join(tmpdir(), 'ov-shot-')), 'window.png');
  // One shell script under xvfb-run: start the app, find its window, capture
  // the screen, close the window the way a window manager would.
  const script = `
    "$APP" 2>"$WORK/stderr" &
    pid=$!
    for i in $(seq 1 100); do
      # The window's name, not its class: GDK's hidden leader window carries
      # the class "Omvex-invoice-print" too.
      id=$(xwininfo -root -tree 2>/dev/null | grep -E '^ *0x[0-9a-f]+ "Omvex' | head -n1 | awk '{print $1}')
      [ -n "$id" ] && break
      sleep 0.1
    done
    sleep 4
    xwininfo -id "$id" > "$WORK/info"
    xprop -id "$id" _NET_WM_NAME WM_NAME > "$WORK/title"
    import -window root "$SHOT"
    kill -TERM $pid 2>/dev/null
    wait $pid
    echo "exit=$?" >> "$WORK/info"
  `;
  const work = mkdtempSync(join(tmpdir(), 'ov-run-'));
  const env = { ...process.env, APP: appBinary, WORK: work, SHOT: shot,
    XDG_CONFIG_HOME: join(work, 'cfg') };
  const r = await run('xvfb-run', ['-a', '-s', '-screen 0 1280x900x24', 'bash', '-c', script], env, 90000);
  assert.equal(r.code, 0, r.err);
  const info = execFileSync('cat', [join(work, 'info')]).toString();
  const title = execFileSync('cat', [join(work, 'title')]).toString();
  assert.match(title, /Omvex发票打印助手 \d+\.\d+\.\d+/);
  assert.match(info, /Width: 1024/);
  assert.match(info, /Height: 768/);
  // Centred on the 1280 x 900 screen (no window manager: no decorations).
  assert.match(info, /Absolute upper-left X:\s+128\b/);
  assert.match(info, /Absolute upper-left Y:\s+66\b/);
  assert.ok(existsSync(shot));
  // A termination request closes the window; the shut-down step logs at info
  // level (test builds write info lines).
  const stderr = execFileSync('cat', [join(work, 'stderr')]).toString();
  assert.match(stderr, /^INF \| 应用退出$/m);
  assert.match(info, /exit=0/);
  // The size and place it closed at are kept for the next start.
  const kept = readFileSync(join(work, 'cfg', 'ov_auth', 'window.ini'), 'utf8');
  for (const line of ['width=1024', 'height=768', 'x=128', 'y=66', 'maximized=false']) assert.ok(kept.includes(line), `${line} in ${kept}`);
});

test('the next start opens at the kept size and place; a place off every screen is not taken', async () => {
  // Starts the app, waits until its window is mapped, reads it, closes it.
  const script = `
    "$APP" 2>"$WORK/stderr" &
    pid=$!
    for i in $(seq 1 300); do
      id=$(xwininfo -root -tree 2>/dev/null | grep -E '^ *0x[0-9a-f]+ "Omvex' | head -n1 | awk '{print $1}')
      [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable' && break
      sleep 0.1
    done
    xwininfo -id "$id" > "$WORK/info"
    kill -TERM $pid 2>/dev/null
    wait $pid
  `;
  for (const [kept, expected] of [
    [{ x: 50, y: 40, width: 900, height: 650 }, { x: 50, y: 40, width: 900, height: 650 }],
    // Off the 1280 x 900 screen (a monitor since unplugged): default, centred.
    [{ x: 3000, y: 40, width: 900, height: 650 }, { x: 128, y: 66, width: 1024, height: 768 }],
  ]) {
    const work = mkdtempSync(join(tmpdir(), 'ov-run-'));
    mkdirSync(join(work, 'cfg', 'ov_auth'), { recursive: true });
    writeFileSync(join(work, 'cfg', 'ov_auth', 'window.ini'),
      `[Window]\nx=${kept.x}\ny=${kept.y}\nwidth=${kept.width}\nheight=${kept.height}\nmaximized=false\n`);
    const env = { ...process.env, APP: appBinary, WORK: work, XDG_CONFIG_HOME: join(work, 'cfg') };
    const r = await run('xvfb-run', ['-a', '-s', '-screen 0 1280x900x24', 'bash', '-c', script], env, 90000);
    assert.equal(r.code, 0, r.err);
    const info = readFileSync(join(work, 'info'), 'utf8');
    assert.match(info, new RegExp(`Width: ${expected.width}\\b`), info);
    assert.match(info, new RegExp(`Height: ${expected.height}\\b`));
    assert.match(info, new RegExp(`Absolute upper-left X:\\s+${expected.x}\\b`));
    assert.match(info, new RegExp(`Absolute upper-left Y:\\s+${expected.y}\\b`));
  }
});
