// Sheet geometry and drawing. Nothing here touches the document, so the
// geometry is checked in node and the drawing against a recording context.

export const DIVIDER_COLOR = '#d0d5dd';
// Cut lines: darker than the divider, so they can be cut along, and dashed
// (36 on, 24 off on the 2480 grid: about 3 mm and 2 mm on the paper).
export const CUT_LINE_COLOR = '#98a2b3';
const CUT_DASH = [36, 24];

// Positions are stated on a 2480-wide grid; halves round up (2378.5 -> 2379).
export function roundHalfUp(value) {
  return Math.floor(value + 0.5);
}

function toPixels(value, constants) {
  return roundHalfUp(value * constants.COMPOSE_SCALE);
}

function dividerWidth(constants) {
  return Math.max(4, roundHalfUp(4 * constants.COMPOSE_SCALE));
}

export function normalizeLayout(layoutMode) {
  return layoutMode === 'single' || layoutMode === 'quad' ? layoutMode : 'dual';
}

// Two boxes one above the other on a portrait sheet.
export function dualGeometry(constants) {
  const px = (v) => toPixels(v, constants);
  const box = (x, y) => ({ x: px(x), y: px(y), width: px(2384), height: px(1640) });
  return {
    layout: 'dual',
    orientation: 'portrait',
    width: constants.COMPOSE_PAGE_WIDTH,
    height: constants.COMPOSE_PAGE_HEIGHT,
    quarterTurn: false,
    slots: [box(48, 48), box(48, 1820)],
    lines: [[px(48), px(1754), px(2432), px(1754)]],
    lineWidth: dividerWidth(constants),
  };
}

// Four cells, two by two, on a landscape sheet; margins and gaps are all alike.
export function quadGeometry(constants) {
  const width = constants.COMPOSE_LANDSCAPE_PAGE_WIDTH;
  const height = constants.COMPOSE_LANDSCAPE_PAGE_HEIGHT;
  const gap = toPixels(48, constants);
  const cellWidth = roundHalfUp((width - 2 * gap - gap) / 2);
  const cellHeight = roundHalfUp((height - 2 * gap - gap) / 2);
  const right = gap + cellWidth + gap;
  const lower = gap + cellHeight + gap;
  const cell = (x, y) => ({ x, y, width: cellWidth, height: cellHeight });
  const midX = roundHalfUp(width / 2);
  const midY = roundHalfUp(height / 2);
  return {
    layout: 'quad',
    orientation: 'landscape',
    width,
    height,
    quarterTurn: true,
    slots: [cell(gap, gap), cell(right, gap), cell(gap, lower), cell(right, lower)],
    lines: [
      [midX, gap, midX, height - gap],
      [gap, midY, width - gap, midY],
    ],
    lineWidth: dividerWidth(constants),
  };
}

export function sheetGeometry(layoutMode, constants) {
  return normalizeLayout(layoutMode) === 'quad' ? quadGeometry(constants) : dualGeometry(constants);
}

// The same sheet with its lines between the slots drawn as dashed cut lines.
// A geometry without `dash` keeps the solid divider of the three layouts.
export function withCutLines(geometry, constants) {
  if (!geometry.lines.length) return geometry;
  return {
    ...geometry,
    dash: CUT_DASH.map((value) => toPixels(value, constants)),
    lineColor: CUT_LINE_COLOR,
  };
}

// How the preview shows a "single" sheet: the page image whole and centred in
// a white portrait A4 frame. Only previews are drawn this way; the outputs
// take the page image itself.
export function singleGeometry(constants) {
  const width = constants.COMPOSE_PAGE_WIDTH;
  const height = constants.COMPOSE_PAGE_HEIGHT;
  return {
    layout: 'single',
    orientation: 'portrait',
    width,
    height,
    quarterTurn: false,
    slots: [{ x: 0, y: 0, width, height }],
    lines: [],
    lineWidth: 0,
  };
}

// The geometry a preview of `layoutMode` is drawn from, at full size.
export function previewGeometry(layoutMode, constants) {
  return normalizeLayout(layoutMode) === 'single' ? singleGeometry(constants) : sheetGeometry(layoutMode, constants);
}

// The same sheet drawn `width` pixels wide (never wider than full size): every
// slot, line end and the line width times one factor, unrounded, so a reduced
// sheet is the full-size one in miniature, quarter turns included.
export function scaleGeometry(geometry, width) {
  const factor = Math.min(1, Math.max(1, Math.round(width)) / geometry.width);
  if (factor === 1) return geometry;
  const scaled = (value) => value * factor;
  return {
    ...geometry,
    width: Math.max(1, Math.round(geometry.width * factor)),
    height: Math.max(1, Math.round(geometry.height * factor)),
    slots: geometry.slots.map((slot) => ({
      x: scaled(slot.x),
      y: scaled(slot.y),
      width: scaled(slot.width),
      height: scaled(slot.height),
    })),
    lines: geometry.lines.map((line) => line.map(scaled)),
    lineWidth: scaled(geometry.lineWidth),
    ...(Array.isArray(geometry.dash) ? { dash: geometry.dash.map(scaled) } : {}),
  };
}

// Largest upright rectangle of the image's proportions inside the box, centred;
// small images are enlarged. Not rounded: the canvas takes fractional positions.
export function fitUpright(box, imageWidth, imageHeight) {
  const scale = Math.min(box.width / imageWidth, box.height / imageHeight);
  const width = imageWidth * scale;
  const height = imageHeight * scale;
  return {
    x: box.x + (box.width - width) / 2,
    y: box.y + (box.height - height) / 2,
    width,
    height,
  };
}

// A portrait image (narrower than tall; a square is not) lies on its side so
// that its long edge runs along the cell's width. The returned area is what the
// image covers on the sheet after turning.
export function fitQuarterTurn(box, imageWidth, imageHeight) {
  const rotate = imageWidth < imageHeight;
  const long = rotate ? imageHeight : imageWidth;
  const short = rotate ? imageWidth : imageHeight;
  return {
    ...fitUpright(box, long, short),
    scale: Math.min(box.width / long, box.height / short),
    rotate,
  };
}

// Pages of the entries that rendered, in queue order; entries still rendering
// or failed contribute nothing, unrecognised ones do.
export function collectPageImages(files) {
  const images = [];
  for (const entry of Array.isArray(files) ? files : []) {
    if (!entry || entry.previewStatus !== 'ready' || !Array.isArray(entry.pages)) continue;
    for (const page of entry.pages) images.push(page);
  }
  return images;
}

export function groupIntoSheets(items, perSheet) {
  const groups = [];
  for (let i = 0; i < items.length; i += perSheet) groups.push(items.slice(i, i + perSheet));
  return groups;
}

function bitmapSize(image) {
  return {
    width: image.naturalWidth || image.width,
    height: image.naturalHeight || image.height,
  };
}

// Draws one sheet: white ground, the images into their slots in order, then
// the divider lines on top of them. `images` may be shorter than the slots.
export function drawSheet(g, geometry, images, showDivider) {
  g.save();
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, geometry.width, geometry.height);
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = 'high';
  images.forEach((image, index) => {
    const slot = geometry.slots[index];
    if (!image || !slot) return;
    const { width, height } = bitmapSize(image);
    if (!geometry.quarterTurn) {
      const r = fitUpright(slot, width, height);
      g.drawImage(image, r.x, r.y, r.width, r.height);
      return;
    }
    const r = fitQuarterTurn(slot, width, height);
    g.save();
    if (r.rotate) {
      // Clockwise about the area's centre: the page's top edge ends at the right.
      g.translate(r.x + r.width / 2, r.y + r.height / 2);
      g.rotate(Math.PI / 2);
      const drawnWidth = width * r.scale;
      const drawnHeight = height * r.scale;
      g.drawImage(image, -drawnWidth / 2, -drawnHeight / 2, drawnWidth, drawnHeight);
    } else {
      g.drawImage(image, r.x, r.y, r.width, r.height);
    }
    g.restore();
  });
  if (showDivider && geometry.lines.length) {
    g.strokeStyle = geometry.lineColor || DIVIDER_COLOR;
    g.lineWidth = geometry.lineWidth;
    g.lineCap = 'butt';
    // Each line's dashes start at its first end, as a PDF's dash phase 0 does.
    if (Array.isArray(geometry.dash)) g.setLineDash(geometry.dash);
    g.beginPath();
    for (const [x1, y1, x2, y2] of geometry.lines) {
      g.moveTo(x1, y1);
      g.lineTo(x2, y2);
    }
    g.stroke();
  }
  g.restore();
}

// Where a sheet goes on its A4 page, in millimetres: a composed sheet has A4
// proportions and covers the page; anything else (a "single" page image) is
// shown whole, undistorted and centred, as the preview frame shows it.
export function placeOnA4(orientation, pixelWidth, pixelHeight, constants) {
  const landscape = orientation === 'landscape';
  const pageWidth = landscape ? 297 : 210;
  const pageHeight = landscape ? 210 : 297;
  const composedWidth = landscape ? constants.COMPOSE_LANDSCAPE_PAGE_WIDTH : constants.COMPOSE_PAGE_WIDTH;
  const composedHeight = landscape ? constants.COMPOSE_LANDSCAPE_PAGE_HEIGHT : constants.COMPOSE_PAGE_HEIGHT;
  if (pixelWidth === composedWidth && pixelHeight === composedHeight) {
    return { pageWidth, pageHeight, x: 0, y: 0, width: pageWidth, height: pageHeight };
  }
  const r = fitUpright({ x: 0, y: 0, width: pageWidth, height: pageHeight }, pixelWidth, pixelHeight);
  return { pageWidth, pageHeight, ...r };
}
