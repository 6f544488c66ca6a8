// OFD's abbreviated path syntax: S/M x y (start a sub-path), L x y, Q x1 y1
// x y, B x1 y1 x2 y2 x y, A rx ry rotation large-arc sweep x y (SVG's
// endpoint arc), C (close). Parsed into canvas path operations.

const ARITY = { S: 2, M: 2, L: 2, Q: 4, B: 6, A: 7, C: 0 };

// [{ op: 'moveTo' | 'lineTo' | 'quadraticCurveTo' | 'bezierCurveTo' |
// 'ellipse' | 'closePath', args }]; unknown letters and short argument lists
// end the path there, as far as it could be read.
export function pathOperations(data) {
  const tokens = String(data ?? '').trim().split(/[\s,]+/).filter(Boolean);
  const ops = [];
  let x = 0;
  let y = 0;
  let startX = 0;
  let startY = 0;
  for (let i = 0; i < tokens.length;) {
    const command = tokens[i];
    const arity = ARITY[command];
    if (arity === undefined) break;
    const n = tokens.slice(i + 1, i + 1 + arity).map(Number);
    if (n.length < arity || n.some((v) => !Number.isFinite(v))) break;
    i += 1 + arity;
    switch (command) {
      case 'S':
      case 'M':
        [x, y] = n;
        startX = x;
        startY = y;
        ops.push({ op: 'moveTo', args: [x, y] });
        break;
      case 'L':
        [x, y] = n;
        ops.push({ op: 'lineTo', args: [x, y] });
        break;
      case 'Q':
        ops.push({ op: 'quadraticCurveTo', args: n });
        [x, y] = n.slice(2);
        break;
      case 'B':
        ops.push({ op: 'bezierCurveTo', args: n });
        [x, y] = n.slice(4);
        break;
      case 'A':
        ops.push(...arcOperations(x, y, ...n));
        [x, y] = n.slice(5);
        break;
      case 'C':
        ops.push({ op: 'closePath', args: [] });
        x = startX;
        y = startY;
        break;
      default:
        break;
    }
  }
  return ops;
}

// SVG's endpoint parameterisation turned into a centre one (SVG 1.1, F.6.5).
function arcOperations(x1, y1, rxIn, ryIn, rotationDeg, largeArc, sweep, x2, y2) {
  let rx = Math.abs(rxIn);
  let ry = Math.abs(ryIn);
  if ((x1 === x2 && y1 === y2)) return [];
  if (rx === 0 || ry === 0) return [{ op: 'lineTo', args: [x2, y2] }];
  const phi = (rotationDeg * Math.PI) / 180;
  const cos = Math.cos(phi);
  const sin = Math.sin(phi);
  const dx = (x1 - x2) / 2;
  const dy = (y1 - y2) / 2;
  const xp = cos * dx + sin * dy;
  const yp = -sin * dx + cos * dy;
  const lambda = (xp * xp) / (rx * rx) + (yp * yp) / (ry * ry);
  if (lambda > 1) {
    rx *= Math.sqrt(lambda);
    ry *= Math.sqrt(lambda);
  }
  const num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp;
  const den = rx * rx * yp * yp + ry * ry * xp * xp;
  let factor = Math.sqrt(Math.max(0, num / den));
  if (Boolean(Number(largeArc)) === Boolean(Number(sweep))) factor = -factor;
  const cxp = (factor * rx * yp) / ry;
  const cyp = (-factor * ry * xp) / rx;
  const cx = cos * cxp - sin * cyp + (x1 + x2) / 2;
  const cy = sin * cxp + cos * cyp + (y1 + y2) / 2;
  const angle = (ux, uy, vx, vy) => Math.atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  const start = angle(1, 0, (xp - cxp) / rx, (yp - cyp) / ry);
  let delta = angle((xp - cxp) / rx, (yp - cyp) / ry, (-xp - cxp) / rx, (-yp - cyp) / ry);
  if (!Number(sweep) && delta > 0) delta -= 2 * Math.PI;
  if (Number(sweep) && delta < 0) delta += 2 * Math.PI;
  return [{ op: 'ellipse', args: [cx, cy, rx, ry, phi, start, start + delta, delta < 0] }];
}
