// Where a recorded point lands in the movie. A sidecar speaks in global points; the
// movie's pixels are those points, relative to what was captured, times the display's
// scale. Everything that draws on the movie or crops it goes through here.

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const isRect = (r) => r && finite(r.x) && finite(r.y) && finite(r.width) && finite(r.height);

const contains = (rect, x, y) => x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height;

// The captured area in points and the scale of the display it sits on. A window or an
// application was captured in captureRect; a whole display has none, and is then the
// display whose pixel size matches the movie (else the primary one).
export function movieSpace(sidecar) {
  const media = sidecar?.media ?? {};
  const displays = Array.isArray(sidecar?.displays) ? sidecar.displays.filter((d) => isRect(d.bounds)) : [];
  const scaleOf = (d) => (finite(d?.scaleFactor) && d.scaleFactor > 0 ? d.scaleFactor : 1);
  if (isRect(media.captureRect)) {
    const r = media.captureRect;
    const display = displays.find((d) => contains(d.bounds, r.x + r.width / 2, r.y + r.height / 2))
      ?? displays.find((d) => d.isPrimary) ?? displays[0];
    return { origin: { x: r.x, y: r.y }, scale: scaleOf(display) };
  }
  const matching = displays.find((d) => Math.round(d.bounds.width * scaleOf(d)) === media.width
    && Math.round(d.bounds.height * scaleOf(d)) === media.height);
  const display = matching ?? displays.find((d) => d.isPrimary) ?? displays[0];
  if (!display) return { origin: { x: 0, y: 0 }, scale: 1 };
  return { origin: { x: display.bounds.x, y: display.bounds.y }, scale: scaleOf(display) };
}

export function toMoviePoint(space, point) {
  if (!point || !finite(point.x) || !finite(point.y)) return null;
  return { x: (point.x - space.origin.x) * space.scale, y: (point.y - space.origin.y) * space.scale };
}

export function toMovieRect(space, rect) {
  if (!isRect(rect) || rect.width <= 0 || rect.height <= 0) return null;
  const corner = toMoviePoint(space, rect);
  return { x: corner.x, y: corner.y, width: rect.width * space.scale, height: rect.height * space.scale };
}

// The clicks that can be shown: their time in seconds and their point in movie pixels,
// inside the movie's frame.
export function clickMarks(sidecar, width, height) {
  const space = movieSpace(sidecar);
  const events = Array.isArray(sidecar?.events) ? sidecar.events : [];
  return events
    .filter((e) => e?.type === 'click' && finite(e.t) && e.t >= 0)
    .map((e) => ({ t: e.t / 1000, ...toMoviePoint(space, e.point) }))
    .filter((m) => finite(m.x) && finite(m.y) && m.x >= 0 && m.y >= 0 && m.x < width && m.y < height)
    .sort((a, b) => a.t - b.t);
}
