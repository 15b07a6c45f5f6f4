// Checks of what the pages look like, run inside the page.

/**
 * The texts whose contrast with their background is below WCAG AA (4.5:1,
 * 3:1 for large text), for every visible element with text of its own and
 * for placeholders. Disabled controls are exempt, as WCAG has it.
 */
export function lowContrast() {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return [0, 0, 0, 0];
    const [r, g, b, a = '1'] = m[1].split(/[ ,/]+/).filter(Boolean);
    return [Number(r), Number(g), Number(b), Number(a)];
  };
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const luminance = (rgb) => {
    const [r, g, b] = rgb.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The background behind an element: its own and its ancestors' colours, composed.
  const background = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let result = [255, 255, 255, 1];
    for (const layer of layers.reverse()) result = over(layer, result);
    return result;
  };
  const visible = (el) => {
    const s = getComputedStyle(el);
    return (
      s.visibility !== 'hidden' &&
      s.display !== 'none' &&
      Number(s.opacity) > 0 &&
      el.getClientRects().length > 0
    );
  };
  const problems = [];
  for (const el of document.querySelectorAll('body *')) {
    if (el.closest('svg') || !visible(el)) continue;
    if (el.closest(':disabled, [aria-disabled="true"]')) continue;
    const s = getComputedStyle(el);
    const size = parseFloat(s.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
    const need = large ? 3 : 4.5;
    const bg = background(el);
    const ownText = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
    if (ownText) {
      const fg = over(parse(s.color), bg);
      const r = ratio(fg, bg);
      if (r < need)
        problems.push(
          `${r.toFixed(2)} ${el.tagName.toLowerCase()}.${el.className} "${el.textContent.trim().slice(0, 40)}"`,
        );
    }
    if (
      (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') &&
      el.placeholder &&
      el.value === ''
    ) {
      const fg = over(parse(getComputedStyle(el, '::placeholder').color), bg);
      const r = ratio(fg, bg);
      if (r < 4.5)
        problems.push(
          `${r.toFixed(2)} placeholder of ${el.tagName.toLowerCase()} "${el.placeholder.slice(0, 40)}"`,
        );
    }
  }
  return problems;
}

/**
 * What does not fit the window: the page scrolling sideways (except the
 * columns with the task panel, which are meant to), text spilling out of a
 * button or a field's label.
 */
export function overflows() {
  const problems = [];
  const width = document.documentElement.clientWidth;
  if (document.documentElement.scrollWidth > width + 1) {
    problems.push(`page ${document.documentElement.scrollWidth} wider than ${width}`);
  }
  // The element that clips an element sideways, and whether it is the
  // columns beside the task panel, which are meant to scroll sideways.
  const clipper = (el) => {
    for (let e = el.parentElement; e; e = e.parentElement) {
      if (getComputedStyle(e).overflowX !== 'visible') return e;
    }
    return null;
  };
  const name = (el) =>
    `${el.tagName.toLowerCase()}.${el.className} "${el.textContent.trim().slice(0, 30)}"`;
  for (const el of document.querySelectorAll(
    'button, .badge, .pill, .tag, .chip, .field-label, legend, h1, h2, p, dd, input, select, textarea, .today-value, .elapsed, .icon',
  )) {
    if (!el.getClientRects().length) continue;
    if (
      el.scrollWidth > el.clientWidth + 1 &&
      getComputedStyle(el).overflowX === 'visible' &&
      !(el instanceof SVGElement)
    ) {
      problems.push(`${name(el)} spills (${el.scrollWidth} > ${el.clientWidth})`);
    }
    const box = el.getBoundingClientRect();
    const clip = clipper(el);
    if (clip && clip.matches('.with-panel .columns')) continue;
    const right = clip
      ? Math.min(width, clip.getBoundingClientRect().left + clip.clientWidth)
      : width;
    if (box.right > right + 1)
      problems.push(`${name(el)} ends at ${Math.round(box.right)} > ${Math.round(right)}`);
  }
  return problems;
}
