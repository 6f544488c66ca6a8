// The time one file may take to become its pages. A reader that loops or
// crawls on a crafted file (an image decoder, an OFD package of many parts)
// must not keep the file's row, and the lane of the batch that drew it,
// waiting without end: past its bound the row fails with the cause and the
// batch goes on; pages that arrive later are given back at once.

const MB = 1024 * 1024;

// An image or an OFD invoice takes well under a second; a second per
// megabyte more is given to a large file (a photo of 20 MB, say).
export const IMAGE_FILE_TIMEOUT_MS = 30000;
export const OFD_FILE_TIMEOUT_MS = 30000;

export function fileTimeoutMs(baseMs, bytes) {
  return baseMs + Math.round(Math.max(0, Number(bytes) || 0) / MB) * 1000;
}

export function timeoutText(ms) {
  return `处理超时（超过 ${Math.round(ms / 1000)} 秒）`;
}

export class FileTimeoutError extends Error {}

// `render()` resolves with { done, … } as the renderers do, `done` settling
// with { pages, … }. The same, bounded to `ms` from now for the whole of it:
// past the bound the promise (or `done`) rejects with timeoutText, and the
// pages the rendering makes later are handed to `release`. `onTimeout`:
// lets go of what the rendering holds that would stop the next file (a
// parser busy with this one).
export async function renderWithinTime(render, ms, release, onTimeout = () => {}) {
  let timer = null;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => {
      reject(new FileTimeoutError(timeoutText(ms)));
      onTimeout();
    }, ms);
  });
  expired.catch(() => {});
  const giveBack = (staged) => Promise.resolve(staged && staged.done).then(
    (done) => {
      if (done && Array.isArray(done.pages) && done.pages.length) release(done.pages);
    },
    () => {},
  );
  const starting = Promise.resolve().then(render);
  let staged;
  try {
    staged = await Promise.race([starting, expired]);
  } catch (error) {
    clearTimeout(timer);
    if (error instanceof FileTimeoutError) starting.then(giveBack, () => {});
    throw error;
  }
  const done = Promise.race([staged.done, expired]).then(
    (value) => {
      clearTimeout(timer);
      return value;
    },
    (error) => {
      clearTimeout(timer);
      if (error instanceof FileTimeoutError) giveBack(staged);
      throw error;
    },
  );
  return { ...staged, done };
}
