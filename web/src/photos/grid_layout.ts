// The photos view's layout: sections of square tiles at most 140 px wide, 4 apart, with a
// margin of 8, under a heading per request. Only the rows near the screen are drawn, so a
// group of thousands of items scrolls as smoothly as one of ten.
export const tileMax = 140;
export const tileGap = 4;
export const gridMargin = 8;
export const headingHeight = 56;

export interface GridRow<S, P> {
  top: number;
  height: number;
  section: S;
  // null: the section's heading.
  items: P[] | null;
  // Position of the row's first item among all items of the view.
  firstIndex: number;
}

export interface GridLayout<S, P> {
  columns: number;
  tile: number;
  rows: GridRow<S, P>[];
  height: number;
}

export function layOutGrid<S, P>(sections: { section: S; items: P[] }[], width: number): GridLayout<S, P> {
  const inner = Math.max(1, width - 2 * gridMargin);
  const columns = Math.max(1, Math.ceil((inner + tileGap) / (tileMax + tileGap)));
  const tile = (inner - tileGap * (columns - 1)) / columns;
  const rows: GridRow<S, P>[] = [];
  let top = 0;
  let index = 0;
  for (const { section, items } of sections) {
    rows.push({ top, height: headingHeight, section, items: null, firstIndex: index });
    top += headingHeight;
    for (let i = 0; i < items.length; i += columns) {
      const slice = items.slice(i, i + columns);
      rows.push({ top, height: tile + tileGap, section, items: slice, firstIndex: index + i });
      top += tile + tileGap;
    }
    index += items.length;
  }
  return { columns, tile, rows, height: top };
}

// The rows that meet [from, to), found by halving (rows are in order of `top`).
export function rowsBetween<S, P>(rows: GridRow<S, P>[], from: number, to: number): GridRow<S, P>[] {
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].top + rows[mid].height <= from) lo = mid + 1;
    else hi = mid;
  }
  const out: GridRow<S, P>[] = [];
  for (let i = lo; i < rows.length && rows[i].top < to; ++i) out.push(rows[i]);
  return out;
}
