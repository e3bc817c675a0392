// What an export draws on the movie: a ring at each click and, when asked, a zoom that
// eases towards each click and back. Both are ffmpeg filters made from the clicks, in
// the trimmed movie's own time (seconds from the "from" point) and pixels.

export const RING_SECONDS = 0.5;
export const RING_COLOUR = { r: 0xff, g: 0x2d, b: 0x55 };

// Zoom timing: reach the full zoom at the click, hold a moment, return.
export const ZOOM = { factor: 2, easeIn: 0.6, hold: 1.2, easeOut: 0.6 };

const two = (n) => String(n).padStart(2, '0');
function assTime(seconds) {
  const cs = Math.max(0, Math.round(seconds * 100));
  const h = Math.floor(cs / 360000);
  const m = Math.floor(cs / 6000) % 60;
  const s = Math.floor(cs / 100) % 60;
  return `${h}:${two(m)}:${two(s)}.${two(cs % 100)}`;
}

const hex = (n) => n.toString(16).toUpperCase().padStart(2, '0');

export function ringRadius(height) {
  return Math.min(60, Math.max(14, Math.round(height * 0.035)));
}

// A circle as an ASS drawing of four curves around (r, r).
function circlePath(r) {
  const k = Math.round(r * 0.5523);
  const d = 2 * r;
  return `m ${r} 0 b ${r + k} 0 ${d} ${r - k} ${d} ${r} b ${d} ${r + k} ${r + k} ${d} ${r} ${d} `
    + `b ${r - k} ${d} 0 ${r + k} 0 ${r} b 0 ${r - k} ${r - k} 0 ${r} 0`;
}

// Subtitles that draw nothing but rings: libass renders every click in one filter,
// however many there are, with its fade.
export function ringSubtitles(marks, width, height) {
  const r = ringRadius(height);
  const border = Math.max(3, Math.round(r / 4));
  const colour = `&H${hex(RING_COLOUR.b)}${hex(RING_COLOUR.g)}${hex(RING_COLOUR.r)}&`;
  const lines = [
    '[Script Info]', 'ScriptType: v4.00+', `PlayResX: ${width}`, `PlayResY: ${height}`,
    'ScaledBorderAndShadow: yes', 'WrapStyle: 2', '',
    '[V4+ Styles]',
    'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, '
      + 'Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, '
      + 'MarginR, MarginV, Encoding',
    `Style: Ring,DejaVu Sans,20,&HFF000000,&HFF000000,${colour},&HFF000000,0,0,0,0,100,100,0,0,1,${border},0,7,0,0,0,1`,
    '',
    '[Events]',
    'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
  ];
  // libass strokes a drawing outwards only (the fill's area is kept clear), so the
  // path runs half a stroke inside the ring's radius.
  const inner = Math.round(r - border / 2);
  for (const m of marks) {
    const x = Math.round(m.x - inner);
    const y = Math.round(m.y - inner);
    // Fully opaque at the click, gone half a second later.
    const text = `{\\an7\\pos(${x},${y})\\1a&HFF&\\3c${colour}\\fad(0,${Math.round(RING_SECONDS * 800)})\\p1}${circlePath(inner)}{\\p0}`;
    lines.push(`Dialogue: 0,${assTime(m.t)},${assTime(m.t + RING_SECONDS)},Ring,,0,0,0,,${text}`);
  }
  return `${lines.join('\n')}\n`;
}

// Clicks whose zooms would overlap share one: the view glides from one to the next.
function zoomSpans(marks) {
  const spans = [];
  for (const m of marks) {
    const last = spans.at(-1);
    if (last && m.t - ZOOM.easeIn <= last.marks.at(-1).t + ZOOM.hold + ZOOM.easeOut) last.marks.push(m);
    else spans.push({ marks: [m] });
  }
  return spans.map((s) => ({
    ...s,
    start: s.marks[0].t - ZOOM.easeIn,
    full: s.marks[0].t,
    release: s.marks.at(-1).t + ZOOM.hold,
    end: s.marks.at(-1).t + ZOOM.hold + ZOOM.easeOut,
  }));
}

const num = (v) => Number(v.toFixed(4));
// smoothstep of (it - a) / (b - a), as an ffmpeg expression; a step when b is a.
const ease = (a, b) => (num(b - a) > 0 ? `(st(9,clip((it-${num(a)})/${num(b - a)},0,1))*ld(9)*(3-2*ld(9)))` : '1');

// One expression from pieces that each hold from their time on ({from, expr}, in time
// order; the first holds before any). ffmpeg refuses an expression nested more than 100
// levels deep, so the choice is a balanced tree of comparisons rather than a chain: its
// depth grows with the logarithm of the pieces, and a frame evaluates one path of it.
function piecewise(pieces) {
  const choose = (lo, hi) => {
    if (hi - lo === 1) return pieces[lo].expr;
    const mid = (lo + hi) >> 1;
    return `if(lt(it,${num(pieces[mid].from)}),${choose(lo, mid)},${choose(mid, hi)})`;
  };
  return choose(0, pieces.length);
}

// Adds the pieces of a span's centre on one axis: at a click from just before it, gliding
// to the next.
function addCentre(pieces, span, axis) {
  pieces.push({ from: span.start, expr: `${num(span.marks[0][axis])}` });
  for (let i = 1; i < span.marks.length; i += 1) {
    const from = span.marks[i - 1];
    const to = span.marks[i];
    const glideStart = Math.max(from.t, to.t - ZOOM.easeIn);
    pieces.push({ from: glideStart, expr: `${num(from[axis])}+(${num(to[axis] - from[axis])})*${ease(glideStart, to.t)}` });
    // Later glides start from this click's point.
    if (i < span.marks.length - 1) pieces.push({ from: to.t, expr: `${num(to[axis])}` });
  }
}

// zoompan options that follow the clicks; the visible window is clipped to the frame,
// so the view never leaves the movie.
export function zoomFilter(marks, width, height, fps) {
  const z = [{ from: -Infinity, expr: '1' }];
  const cx = [{ from: -Infinity, expr: `${width / 2}` }];
  const cy = [{ from: -Infinity, expr: `${height / 2}` }];
  for (const s of zoomSpans(marks)) {
    z.push({ from: s.start, expr: `(1+${ZOOM.factor - 1}*if(lt(it,${num(s.full)}),${ease(s.start, s.full)},1-${ease(s.release, s.end)}))` },
      { from: s.end, expr: '1' });
    addCentre(cx, s, 'x');
    cx.push({ from: s.end, expr: `${width / 2}` });
    addCentre(cy, s, 'y');
    cy.push({ from: s.end, expr: `${height / 2}` });
  }
  const x = `clip((${piecewise(cx)})-iw/zoom/2,0,iw-iw/zoom)`;
  const y = `clip((${piecewise(cy)})-ih/zoom/2,0,ih-ih/zoom)`;
  return `zoompan=z='${piecewise(z)}':x='${x}':y='${y}':d=1:s=${width}x${height}:fps=${fps}`;
}
