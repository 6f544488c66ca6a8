// The ZXing module's .wasm as the app ships it: bundled among the page's
// assets and served from the app's own origin, never fetched from elsewhere.
import wasmUrl from 'zxing-wasm/reader/zxing_reader.wasm?url';
import { locateZxingWasm } from './qr-anywhere.js';

export function useBundledZxing() {
  locateZxingWasm(new URL(wasmUrl, self.location.href).href);
}
