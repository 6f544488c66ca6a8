// The process as a user starts it: the window on screen, its title, the log
// line at close, and the message when there is no display to start on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, existsSync } from 'node:fs';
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

test('without a display the start fails with a message and exit status 0', async () => {
  const env = { ...process.env, XDG_CONFIG_HOME: mkdtempSync(join(tmpdir(), 'ov-cfg-')) };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = await run(appBinary, [], env);
  assert.equal(r.code, 0);
  assert.match(r.err, /^应用启动失败: /m);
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
});
