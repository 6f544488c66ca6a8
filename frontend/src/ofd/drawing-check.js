// Whether an OFD page was drawn as its producer laid it out: every image
// object drawn, and not blank, inside its box; every text object's glyphs
// inside its Boundary; nothing placed off the page. The drawing tells the
// check where each object went (draw.js); the check reads back only the
// pixels of the image boxes. Its findings are Chinese lines for the log.

// Slack for the engine's glyph boxes against the producer's Boundary (a
// font other than the producer's has other ascenders), in mm and in sizes.
const TEXT_SLACK_MM = 0.5;
const TEXT_SLACK_SIZES = 0.3;
// Slack for an object's box against the page's edge, in mm.
const PAGE_SLACK_MM = 1;
// How much of an image box must differ from white paper for it to count
// as drawn: one pixel in a thousand.
const INK_SHARE = 0.001;

function apply(m, x, y) {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}

function boundsOf(points) {
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  return { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) };
}

function deviceBounds(ctx, w, h) {
  const t = ctx.getTransform();
  const m = [t.a, t.b, t.c, t.d, t.e, t.f];
  return boundsOf([apply(m, 0, 0), apply(m, w, 0), apply(m, 0, h), apply(m, w, h)]);
}

const label = (object) => (object.id ? `${object.id}` : '(无ID)');

// One page's check. `pageNumber` counts from 1; `pixelsPerMm` as drawn.
export function createDrawingCheck({ pageNumber, width, height, pixelsPerMm }) {
  const problems = [];
  const imageBoxes = [];
  const say = (text) => problems.push(`第${pageNumber}页 ${text}`);
  return {
    // The object's Boundary, placed (before its matrix).
    placed(ctx, object) {
      const { w, h } = object.boundary;
      // Text is held to the page by where its glyphs went (below): producers
      // give a short line a Boundary as wide as its column.
      if (!(w > 0 && h > 0) || object.kind === 'text') return;
      const box = deviceBounds(ctx, w, h);
      const slack = PAGE_SLACK_MM * pixelsPerMm;
      if (box.x0 < -slack || box.y0 < -slack || box.x1 > width + slack || box.y1 > height + slack) {
        say(`图元${label(object)}超出页面`);
      }
    },
    image(ctx, object, image) {
      if (!image) {
        say(`图像${label(object)}未绘制: 资源${object.resourceId ?? '(无)'}没有可用的图像`);
        return;
      }
      const box = object.ctm ? deviceBounds(ctx, 1, 1) : deviceBounds(ctx, object.boundary.w, object.boundary.h);
      imageBoxes.push({ object, box });
    },
    text(ctx, object, runs) {
      const { w, h } = object.boundary;
      // White space has no ink, and producers draw the Boundary round ink.
      const inked = runs.filter((run) => /\S/u.test(run.text));
      if (!(w > 0 && h > 0) || inked.length === 0) return;
      const size = object.size;
      let x0 = Infinity;
      let x1 = -Infinity;
      let y0 = Infinity;
      let y1 = -Infinity;
      inked.forEach((run, i) => {
        x0 = Math.min(x0, run.x);
        // The last glyph's advance reaches past its ink (a full-width "："
        // inks its left half): up to its middle is taken.
        const end = run.x + run.width * run.squeeze - (i === inked.length - 1 ? Math.min(run.width * run.squeeze, size) / 2 : 0);
        x1 = Math.max(x1, end);
        y0 = Math.min(y0, run.y - 0.8 * size);
        y1 = Math.max(y1, run.y + 0.2 * size);
      });
      const t = ctx.getTransform();
      const m = [t.a, t.b, t.c, t.d, t.e, t.f];
      const drawn = boundsOf([apply(m, x0, y0), apply(m, x1, y0), apply(m, x0, y1), apply(m, x1, y1)]);
      const pageSlack = PAGE_SLACK_MM * pixelsPerMm;
      if ((drawn.x0 < -pageSlack || drawn.y0 < -pageSlack || drawn.x1 > width + pageSlack || drawn.y1 > height + pageSlack)) {
        say(`文字${label(object)}超出页面`);
      }
      let extent = { x0, y0, x1, y1 };
      if (object.ctm) extent = boundsOf([apply(object.ctm, x0, y0), apply(object.ctm, x1, y0), apply(object.ctm, x0, y1), apply(object.ctm, x1, y1)]);
      const slack = TEXT_SLACK_MM + TEXT_SLACK_SIZES * size * (object.ctm ? Math.hypot(object.ctm[0], object.ctm[1]) : 1);
      if (extent.x0 < -slack || extent.y0 < -slack || extent.x1 > w + slack || extent.y1 > h + slack) {
        const text = inked.map((run) => run.text).join('').slice(0, 12);
        say(`文字${label(object)}「${text}」超出其边界`);
      }
    },
    // Reads back the image boxes of the drawn page; the findings, in order.
    finish(ctx) {
      for (const { object, box } of imageBoxes) {
        const x = Math.max(0, Math.floor(box.x0));
        const y = Math.max(0, Math.floor(box.y0));
        const w = Math.min(width, Math.ceil(box.x1)) - x;
        const h = Math.min(height, Math.ceil(box.y1)) - y;
        if (w <= 0 || h <= 0) continue;
        const { data } = ctx.getImageData(x, y, w, h);
        let ink = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i] < 245 || data[i + 1] < 245 || data[i + 2] < 245) ink += 1;
        if (ink < Math.max(1, w * h * INK_SHARE)) say(`图像${label(object)}空白`);
      }
      return problems;
    },
  };
}
