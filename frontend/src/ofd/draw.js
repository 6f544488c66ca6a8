// Drawing OFD pages onto a 2D canvas. Coordinates are millimetres: the
// caller's transform maps them to pixels, so line widths, font sizes and
// matrices keep the document's own units.
import { DEFAULT_LINE_WIDTH, readOfd } from './document.js';
import { fontFamilyList } from './fonts.js';
import { OFD_LIMITS, SEAL_OFD_LIMITS } from './limits.js';
import { pathOperations } from './path-data.js';
import { sealPictureOf } from './seal.js';
import { isJbig2File, isJbig2Format, jbig2Structure, looksLikeJbig2Segments } from './jbig2.js';
import { readGlyphOutlines } from './glyph-outlines.js';

const IMAGE_TYPES = { PNG: 'image/png', JPG: 'image/jpeg', JPEG: 'image/jpeg', BMP: 'image/bmp', GIF: 'image/gif' };

// The type by the bytes themselves: producers write "Format" loosely.
function imageTypeOf(bytes, declared) {
  if (bytes[0] === 0x89 && bytes[1] === 0x50) return 'image/png';
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return 'image/jpeg';
  if (bytes[0] === 0x42 && bytes[1] === 0x4d) return 'image/bmp';
  if (bytes[0] === 0x47 && bytes[1] === 0x49) return 'image/gif';
  return IMAGE_TYPES[String(declared || '').toUpperCase()] || 'application/octet-stream';
}

// The engine reads an image's size from its header when it loads it, and
// decodes its pixels only when asked: the size is checked in between, so a
// small file declaring a huge picture is never decoded.
function imageSizeOf(blob) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(blob);
    const image = new Image();
    image.onload = () => {
      URL.revokeObjectURL(url);
      resolve({ width: image.naturalWidth, height: image.naturalHeight });
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('图片无法解码'));
    };
    image.src = url;
  });
}

function takePixels(budget, width, height) {
  if (width * height > budget.pixels) throw new Error(`图片过大: ${width}×${height}像素（全部图片合计上限${budget.limit}像素）`);
  budget.pixels -= width * height;
}

// `budget.pixels`: what the file's images may still take; each decoded
// image takes its share. `jbig2`: the JBIG2 decoder (see render.js), whose
// images the engine cannot read itself.
async function decodeImage(bytes, declared, budget, jbig2) {
  if (isJbig2File(bytes) || (isJbig2Format(declared) && looksLikeJbig2Segments(bytes))) {
    if (!jbig2) throw new Error('JBIG2图像无法解码: 没有解码器');
    const { width, height } = jbig2Structure(bytes);
    takePixels(budget, width, height);
    const decoded = await jbig2(bytes);
    return createImageBitmap(new ImageData(decoded.data, decoded.width, decoded.height));
  }
  const blob = new Blob([bytes], { type: imageTypeOf(bytes, declared) });
  const { width, height } = await imageSizeOf(blob);
  takePixels(budget, width, height);
  return createImageBitmap(blob);
}

// An image with its mask (OFD's ImageMask: a picture of the same size whose
// lightness is the image's opacity, white showing it, black hiding it), as
// one bitmap with that alpha.
function scratchCanvas(width, height) {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height);
  const canvas = globalThis.document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

async function maskedImage(image, mask) {
  const { width, height } = image;
  const canvas = scratchCanvas(width, height);
  const ctx = canvas.getContext('2d');
  ctx.drawImage(mask, 0, 0, width, height);
  const alpha = ctx.getImageData(0, 0, width, height);
  ctx.clearRect(0, 0, width, height);
  ctx.drawImage(image, 0, 0);
  const pixels = ctx.getImageData(0, 0, width, height);
  for (let i = 0; i < pixels.data.length; i += 4) {
    const lightness = (alpha.data[i] * 299 + alpha.data[i + 1] * 587 + alpha.data[i + 2] * 114) / 1000;
    pixels.data[i + 3] = Math.round((pixels.data[i + 3] * lightness) / 255);
  }
  ctx.putImageData(pixels, 0, 0);
  return createImageBitmap(canvas);
}

// TrueType, OpenType, a collection of either, or WOFF: anything else is not
// handed to the engine's font loader, whatever its size.
const FONT_SIGNATURES = ['\u0000\u0001\u0000\u0000', 'OTTO', 'true', 'typ1', 'ttcf', 'wOFF', 'wOF2'];

function isFontFile(bytes) {
  const head = String.fromCharCode(...bytes.subarray(0, 4));
  return FONT_SIGNATURES.includes(head);
}

const warn = (tag, error) => console.warn(`[${tag}]`, error && error.message ? error.message : String(error));

let familySerial = 0;

// Images and embedded fonts of a document, decoded and loaded before any
// page is drawn (canvas drawing is synchronous). Seal pictures too: images
// decoded, OFD seals read as documents of their own (whose own seals are
// never drawn). dispose() gives back the bitmaps and font faces.
export async function loadAssets(doc, { fontSet = globalThis.document?.fonts, limits = OFD_LIMITS, jbig2 = null } = {}) {
  const images = new Map();
  const families = new Map();
  const outlines = new Map();
  const faces = [];
  const seals = new Map();
  const disposers = [];
  const imageBudget = { pixels: limits.imagePixels, limit: limits.imagePixels };

  for (const media of doc.resources.media.values()) {
    if (media.type !== 'Image' || !media.file) continue;
    try {
      images.set(media.id, await decodeImage(doc.pkg.bytes(media.file), media.format, imageBudget, jbig2));
    } catch (error) {
      warn('OFD图像解码失败', new Error(`${media.file}: ${error && error.message ? error.message : error}`));
    }
  }
  // Each image with the mask it is drawn through, made once per pair.
  const masked = new Map();
  for (const object of imageObjectsOf(doc)) {
    if (!object.imageMask) continue;
    const key = `${object.resourceId}/${object.imageMask}`;
    const image = images.get(object.resourceId);
    const mask = images.get(object.imageMask);
    if (masked.has(key) || !image || !mask) continue;
    try {
      masked.set(key, await maskedImage(image, mask));
    } catch (error) {
      warn('OFD图像蒙版失败', error);
    }
  }
  for (const font of doc.resources.fonts.values()) {
    let embedded = null;
    let bytes = null;
    if (font.file) {
      try {
        bytes = doc.pkg.bytes(font.file);
        if (!isFontFile(bytes)) throw new Error('不是字体文件');
      } catch (error) {
        warn('OFD字体加载失败', new Error(`${font.file}: ${error && error.message ? error.message : error}`));
        bytes = null;
      }
    }
    if (bytes && typeof FontFace === 'function' && fontSet) {
      try {
        familySerial += 1;
        const family = `ofd-embedded-${familySerial}`;
        const face = new FontFace(family, bytes);
        await face.load();
        fontSet.add(face);
        faces.push(face);
        embedded = family;
      } catch (error) {
        warn('OFD字体加载失败', new Error(`${font.file}: ${error && error.message ? error.message : error}`));
      }
    }
    // The glyphs CGTransform names are drawn from the font's own outlines:
    // the producer chose them by index (a ligature, a vowel's two parts),
    // and a subset the engine refuses (without the tables it insists on)
    // has no other way to them.
    if (bytes) {
      try {
        outlines.set(font.id, readGlyphOutlines(bytes));
      } catch (error) {
        warn('OFD字形读取失败', new Error(`${font.file}: ${error && error.message ? error.message : error}`));
      }
    }
    families.set(font.id, fontFamilyList(font, embedded));
  }
  for (const stamp of doc.pages.flatMap((page) => page.stamps)) {
    if (seals.has(stamp.signedValue)) continue;
    try {
      const picture = sealPictureOf(doc.pkg.bytes(stamp.signedValue), stamp.signedValue);
      if (picture.type === 'ofd') {
        const sealDoc = readOfd(picture.data, { limits: SEAL_OFD_LIMITS });
        const sealAssets = await loadAssets(sealDoc, { fontSet, limits: SEAL_OFD_LIMITS });
        disposers.push(sealAssets.dispose);
        seals.set(stamp.signedValue, { page: sealDoc.pages[0], assets: sealAssets });
      } else {
        seals.set(stamp.signedValue, { image: await decodeImage(picture.data, picture.type, imageBudget) });
      }
    } catch (error) {
      warn('OFD印章读取失败', error);
      seals.set(stamp.signedValue, null);
    }
  }
  return {
    resources: doc.resources,
    images,
    masked,
    families,
    outlines,
    seals,
    dispose() {
      for (const image of images.values()) image.close?.();
      for (const image of masked.values()) image.close?.();
      for (const seal of seals.values()) seal?.image?.close?.();
      for (const face of faces) fontSet.delete(face);
      for (const dispose of disposers) dispose();
    },
  };
}

function cmykToRgb([c, m, y, k]) {
  const f = (v) => Math.round(255 * (1 - Math.min(1, v / 255)) * (1 - Math.min(1, k / 255)));
  return [f(c), f(m), f(y)];
}

export function cssColor(color) {
  if (!color || !color.components) return null;
  const parts = color.components;
  let rgb;
  if (parts.length >= 4) rgb = cmykToRgb(parts);
  else if (parts.length === 3) rgb = parts;
  else rgb = [parts[0], parts[0], parts[0]];
  const [r, g, b] = rgb.map((v) => Math.max(0, Math.min(255, Math.round(v))));
  return color.alpha < 1 ? `rgba(${r}, ${g}, ${b}, ${color.alpha})` : `rgb(${r}, ${g}, ${b})`;
}

// An object's own settings over its DrawParam chain over the layer's.
function paramsOf(object, drawParams, layerParam) {
  const chain = [];
  const seen = new Set();
  for (let id = object.drawParam || layerParam; id && !seen.has(id) && drawParams.has(id);) {
    seen.add(id);
    chain.push(drawParams.get(id));
    id = drawParams.get(id).relative;
  }
  const pick = (key) => {
    if (object[key] !== null && object[key] !== undefined) return object[key];
    for (const param of chain) if (param[key] !== null && param[key] !== undefined) return param[key];
    return null;
  };
  return {
    lineWidth: pick('lineWidth'),
    join: pick('join'),
    cap: pick('cap'),
    miterLimit: pick('miterLimit'),
    dashOffset: pick('dashOffset'),
    dashPattern: pick('dashPattern'),
    fillColor: pick('fillColor'),
    strokeColor: pick('strokeColor'),
  };
}

const JOINS = { Miter: 'miter', Round: 'round', Bevel: 'bevel' };
const CAPS = { Butt: 'butt', Round: 'round', Square: 'square' };

function applyStroke(ctx, params, pixel) {
  // Zero means the thinnest line the device can draw.
  const width = params.lineWidth === null ? DEFAULT_LINE_WIDTH : params.lineWidth;
  ctx.lineWidth = width > 0 ? width : pixel;
  ctx.lineJoin = JOINS[params.join] || 'miter';
  ctx.lineCap = CAPS[params.cap] || 'butt';
  if (params.miterLimit) ctx.miterLimit = params.miterLimit;
  if (params.dashPattern && params.dashPattern.length) {
    ctx.setLineDash(params.dashPattern);
    ctx.lineDashOffset = params.dashOffset || 0;
  }
  ctx.strokeStyle = cssColor(params.strokeColor) || '#000000';
}

// A cell of a tiling pattern is drawn at most this many pixels a side.
const PATTERN_CELL_SIDE = 2048;

// The canvas pattern of an OFD tiling pattern at the page's resolution: its
// cell drawn once, repeated in the pattern's own space.
function canvasPatternOf(ctx, pattern, env) {
  const k = Math.min(env.pixelsPerUnit, PATTERN_CELL_SIDE / Math.max(pattern.xStep, pattern.yStep));
  const width = Math.max(1, Math.round(pattern.xStep * k));
  const height = Math.max(1, Math.round(pattern.yStep * k));
  const cell = scratchCanvas(width, height);
  const cellCtx = cell.getContext('2d');
  cellCtx.scale(width / pattern.xStep, height / pattern.yStep);
  drawObjects(cellCtx, pattern.objects, null, { ...env, check: null, textSink: null, pixelsPerUnit: k });
  const fill = ctx.createPattern(cell, 'repeat');
  const m = pattern.ctm || [1, 0, 0, 1, 0, 0];
  fill.setTransform(new DOMMatrix(m).scale(pattern.xStep / width, pattern.yStep / height));
  return fill;
}

function drawPath(ctx, object, params, env) {
  const ops = pathOperations(object.data);
  if (ops.length === 0) return;
  ctx.beginPath();
  for (const { op, args } of ops) ctx[op](...args);
  // Paths fill only when asked, and then in black unless coloured.
  if (object.fill) {
    const pattern = params.fillColor?.pattern;
    ctx.fillStyle = (pattern && canvasPatternOf(ctx, pattern, env)) || cssColor(params.fillColor) || '#000000';
    ctx.fill(object.rule);
  }
  if (object.stroke) {
    applyStroke(ctx, params, 1 / env.pixelsPerUnit);
    ctx.stroke();
  }
}

// Where the glyphs of a text object go, in its own units: runs of text
// at (x, y) with the width the font gives them (`advance(text, ids)`).
// DeltaX/DeltaY place glyphs one by one; where they run out (or are absent)
// the font's advances do. A run of glyphs CGTransform names keeps their
// indices (`ids`).
function textRuns(object, advance) {
  const runs = [];
  let x = 0;
  let y = 0;
  for (const [index, code] of object.codes.entries()) {
    if (code.x !== null) x = code.x;
    if (code.y !== null) y = code.y;
    const { deltaX, deltaY } = code;
    if (!code.clusters && !deltaX.length && !deltaY.length) {
      const width = advance(code.text, null);
      runs.push({ text: code.text, x, y, width, code: index });
      x += width;
      continue;
    }
    // Drawn a cluster at a time: a character, or the characters CGTransform
    // maps to other than one glyph, which take a DeltaX step per glyph.
    const clusters = code.clusters || Array.from(code.text, (text) => ({ text, glyphs: 1 }));
    let step = 0;
    for (let i = 0; i < clusters.length; i += 1) {
      const { text, glyphs, ids = null } = clusters[i];
      const width = advance(text, ids);
      runs.push({ text, x, y, width, code: index, ids });
      if (i === clusters.length - 1) {
        x += width;
      } else if (step + glyphs - 1 < deltaX.length || step + glyphs - 1 < deltaY.length) {
        for (let g = 0; g < glyphs; g += 1, step += 1) {
          x += deltaX[step] ?? 0;
          y += deltaY[step] ?? 0;
        }
      } else if (code.clusters) {
        // Positions ran out: each further cluster by its advance.
        x += width;
      } else {
        // Positions ran out: the rest follows with the font's advances.
        const rest = clusters.slice(i + 1).map((cluster) => cluster.text).join('');
        x += width;
        const restWidth = advance(rest, null);
        runs.push({ text: rest, x, y, width: restWidth, code: index, ids: null });
        x += restWidth;
        break;
      }
    }
  }
  return runs;
}

// A glyph's outline (font units, y up) as the context's current path.
function glyphPath(ctx, commands) {
  ctx.beginPath();
  for (const command of commands) {
    if (command[0] === 'M') ctx.moveTo(command[1], command[2]);
    else if (command[0] === 'L') ctx.lineTo(command[1], command[2]);
    else if (command[0] === 'Q') ctx.quadraticCurveTo(command[1], command[2], command[3], command[4]);
    else ctx.closePath();
  }
}

// The room a run has: up to the next run on its line, else (for an object
// without a matrix) to the right edge of its Boundary. A font other than the
// producer's is often wider (a fallback for a font the tool cannot load):
// its glyphs are narrowed to the room the producer's positions give them,
// so values never run across the labels beside them or off the page.
function fitRuns(runs, object) {
  const limit = !object.ctm && object.boundary.w > 0 ? object.boundary.w : null;
  for (let i = 0; i < runs.length; i += 1) {
    const run = runs[i];
    const next = runs[i + 1];
    let room = null;
    if (next && Math.abs(next.y - run.y) < 1e-6 && next.x > run.x) room = next.x - run.x;
    else if (limit !== null && limit > run.x) room = limit - run.x;
    run.squeeze = room !== null && run.width > room * 1.01 ? Math.max(0.5, room / run.width) : 1;
  }
  return runs;
}

function drawText(ctx, object, params, env) {
  const k = env.pixelsPerUnit;
  const family = env.assets.families.get(object.font) || fontFamilyList(null);
  const font = env.assets.resources.fonts.get(object.font);
  const italic = object.italic || font?.italic ? 'italic ' : '';
  const weight = font?.bold && object.weight < 700 ? 700 : object.weight;
  // Glyphs are drawn at device size (the transform scaled back by 1/k): a
  // 3 px font magnified eight times is rendered from a coarse outline cache.
  ctx.font = `${italic}${weight} ${object.size * k}px ${family}`;
  ctx.textBaseline = 'alphabetic';
  ctx.textAlign = 'left';
  ctx.fillStyle = cssColor(params.fillColor) || '#000000';
  if (object.stroke) applyStroke(ctx, params, 1 / k);
  // The font's own outlines, for the glyphs the producer named.
  const outlines = env.assets.outlines?.get(object.font) || null;
  const em = outlines ? object.size / outlines.unitsPerEm : 0;
  const advance = (text, ids) => (outlines && ids
    ? ids.reduce((sum, id) => sum + outlines.advance(id), 0) * em * object.hScale
    : (ctx.measureText(text).width * object.hScale) / k);
  const runs = fitRuns(textRuns(object, advance), object);
  for (const run of runs) {
    ctx.save();
    ctx.translate(run.x, run.y);
    if (outlines && run.ids) {
      // Glyph by glyph along the pen, y up in the font.
      ctx.scale(em * object.hScale * run.squeeze, -em);
      let pen = 0;
      for (const id of run.ids) {
        ctx.save();
        ctx.translate(pen, 0);
        glyphPath(ctx, outlines.outline(id));
        if (object.fill) ctx.fill('nonzero');
        if (object.stroke) ctx.stroke();
        ctx.restore();
        pen += outlines.advance(id);
      }
    } else {
      ctx.scale((object.hScale * run.squeeze) / k, 1 / k);
      if (object.fill) ctx.fillText(run.text, 0, 0);
      if (object.stroke) ctx.strokeText(run.text, 0, 0);
    }
    ctx.restore();
  }
  if (env.check) env.check.text(ctx, object, runs);
  if (env.textSink) env.textSink(pageTextItems(ctx, object, runs, k));
}

// The text of a drawn text object as the text-field reader takes a PDF's
// (pdf.js text items: PDF user space in points, y up): one item per line of
// glyphs of one TextCode, placed where the drawing put it on the page.
function pageTextItems(ctx, object, runs, pixelsPerMm) {
  const t = ctx.getTransform();
  const toPoints = 72 / 25.4 / pixelsPerMm;
  const items = [];
  let current = null;
  for (const run of runs) {
    if (current && current.code === run.code && Math.abs(current.y - run.y) < 1e-6) {
      current.text += run.text;
      current.right = run.x + run.width * run.squeeze;
      continue;
    }
    current = { code: run.code, y: run.y, x: run.x, right: run.x + run.width * run.squeeze, text: run.text };
    items.push(current);
  }
  // Scale of the object's units on the page (its matrix included), per axis.
  const sx = Math.hypot(t.a, t.b) * toPoints;
  const sy = Math.hypot(t.c, t.d) * toPoints;
  return items.map((item) => ({
    str: item.text,
    // Device pixels of the baseline's start, in points from the top left.
    x: (t.a * item.x + t.c * item.y + t.e) * toPoints,
    y: (t.b * item.x + t.d * item.y + t.f) * toPoints,
    // Turned or sheared text keeps its matrix: the reader leaves it out.
    turned: Math.abs(t.b) > Math.abs(t.a) * 0.1 || Math.abs(t.c) > Math.abs(t.d) * 0.1 || t.a <= 0 || t.d <= 0,
    width: (item.right - item.x) * sx,
    size: object.size * sy,
  }));
}

// Every image object of the document's pages, blocks and annotations.
function imageObjectsOf(doc) {
  const found = [];
  const walk = (objects) => {
    for (const object of objects) {
      if (object.kind === 'image') found.push(object);
      else if (object.kind === 'block') walk(object.objects);
    }
  };
  for (const page of doc.pages) {
    for (const layer of page.layers) walk(layer.objects);
    walk(page.annotations);
  }
  return found;
}

function drawImage(ctx, object, env) {
  const image = (object.imageMask && env.assets.masked?.get(`${object.resourceId}/${object.imageMask}`))
    || env.assets.images.get(object.resourceId);
  if (env.check) env.check.image(ctx, object, image);
  if (!image) return;
  // Without a matrix the image fills its box; with one, the matrix maps the
  // unit square onto the box's coordinates.
  const w = object.ctm ? 1 : object.boundary.w;
  const h = object.ctm ? 1 : object.boundary.h;
  const transform = ctx.getTransform();
  const scaleX = Math.hypot(transform.a, transform.b) * w;
  // QR codes come as small pictures: magnified smoothly their modules blur
  // into each other, so a strong magnification keeps hard edges.
  ctx.imageSmoothingEnabled = scaleX < image.width * 2;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(image, 0, 0, w, h);
}

function drawObjects(ctx, objects, layerParam, env) {
  for (const object of objects) {
    ctx.save();
    try {
      ctx.translate(object.boundary.x, object.boundary.y);
      if (env.check) env.check.placed(ctx, object);
      if (object.ctm) ctx.transform(...object.ctm);
      if (object.alpha < 1) ctx.globalAlpha *= object.alpha;
      const params = paramsOf(object, env.assets.resources.drawParams, layerParam);
      if (object.kind === 'path') drawPath(ctx, object, params, env);
      else if (object.kind === 'text') drawText(ctx, object, params, env);
      else if (object.kind === 'image') drawImage(ctx, object, env);
      else if (object.kind === 'block') drawObjects(ctx, object.objects, object.drawParam || layerParam, env);
    } finally {
      ctx.restore();
    }
  }
}

function drawSeal(ctx, stamp, env) {
  const seal = env.assets.seals.get(stamp.signedValue);
  if (!seal) return;
  const { x, y, w, h } = stamp.boundary;
  ctx.save();
  try {
    ctx.translate(x, y);
    // A seal across pages (骑缝章) shows on each page only its slice.
    if (stamp.clip) {
      ctx.beginPath();
      ctx.rect(stamp.clip.x, stamp.clip.y, stamp.clip.w, stamp.clip.h);
      ctx.clip();
    }
    // A seal is red ink over the printed text: multiplied, its white (or
    // opaque) ground leaves the text beneath it legible, as on paper.
    ctx.globalCompositeOperation = 'multiply';
    if (seal.image) {
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(seal.image, 0, 0, w, h);
    } else {
      // An OFD seal: its first page stretched over the stamp's box.
      const box = seal.page.box;
      ctx.scale(w / box.w, h / box.h);
      ctx.translate(-box.x, -box.y);
      drawPageContent(ctx, seal.page, { assets: seal.assets, pixelsPerUnit: env.pixelsPerUnit * Math.min(w / box.w, h / box.h) });
    }
  } finally {
    ctx.restore();
  }
}

function drawPageContent(ctx, page, env) {
  for (const layer of page.layers) drawObjects(ctx, layer.objects, layer.drawParam, env);
  drawObjects(ctx, page.annotations, null, env);
}

// Draws one page on a canvas context of (box × pixelsPerMm) pixels: white
// paper, templates and layers, annotations, then the seals on top. `check`
// (see drawing-check.js) is told where every object went; `textSink`, where
// every text went (see pageTextItems).
export function drawPage(ctx, page, assets, pixelsPerMm, check = null, textSink = null) {
  ctx.save();
  try {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    ctx.scale(pixelsPerMm, pixelsPerMm);
    ctx.translate(-page.box.x, -page.box.y);
    const env = { assets, pixelsPerUnit: pixelsPerMm, check, textSink };
    drawPageContent(ctx, page, env);
    for (const stamp of page.stamps) drawSeal(ctx, stamp, env);
  } finally {
    ctx.restore();
  }
}
