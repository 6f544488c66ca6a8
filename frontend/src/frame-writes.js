// Page writes that each get a rendering update of their own.
//
// Painting on the CPU, the engine repaints far more than what changed when
// one update holds changes in distant parts of the window: a row of the list
// and the progress line in the side panel, changed together, have it clear
// and paint the whole window again; each alone, only itself. During a batch
// that is the difference between a few kilobytes and three megabytes of
// pixels for every invoice.

// How long to wait for a frame that does not come (a hidden window).
const FRAME_WAIT_MS = 100;

// Resolves after the next rendering update, or after FRAME_WAIT_MS without one.
export function afterNextUpdate() {
  return new Promise((resolve) => {
    let settled = false;
    const settle = () => {
      if (settled) return;
      settled = true;
      // A frame's callbacks run before its layout; a timer set in one runs after.
      setTimeout(resolve, 0);
    };
    requestAnimationFrame(settle);
    setTimeout(settle, FRAME_WAIT_MS);
  });
}

export function createFrameWrites() {
  // Waiting writes by key, in the order they were first asked for.
  const waiting = new Map();
  let pumping = false;

  async function pump() {
    pumping = true;
    try {
      while (waiting.size > 0) {
        await afterNextUpdate();
        const [key, write] = waiting.entries().next().value;
        waiting.delete(key);
        write();
      }
    } finally {
      pumping = false;
    }
  }

  return {
    // Runs `write` after the next rendering update, and one update after
    // each write asked for before it. Asked again while it waits, a key
    // keeps its place and runs only once.
    later(key, write) {
      waiting.set(key, write);
      if (!pumping) pump();
    },
  };
}
