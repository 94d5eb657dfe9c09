// The listing tabs (plain, all information, hex dump, SC-like, QYT, check):
// the listing drawn a screenful at a time, and its own search and "go to
// line". Only the lines on screen are in the document, so a listing of a
// hundred megabytes scrolls as easily as a short one. Another text of the
// library's shown the same way (the JSON document) is a listing tab too:
// registerListingTab().

import { $ } from './dom.js';
import { text } from './text.js';
import { registerTab, onDumpLoaded } from './dump.js';

const LISTINGS = [
  { option: '', button: 'tab-plain', file: 'plain', title: 'plain listing', busy: 'Making the plain listing…' },
  { option: 'a', button: 'tab-all', file: 'all', title: 'all information', busy: 'Making the listing with all information…' },
  { option: 'd', button: 'tab-dump', file: 'dump', title: 'hex dump', busy: 'Making the hex dump…' },
  { option: 's', button: 'tab-sc', file: 'sc', title: 'SC-like text', busy: 'Making the SC-like text…' },
  { option: 'q', button: 'tab-qyt', file: 'qyt', title: 'QYT text', busy: 'Making the QYT text…' },
  { option: 'c', button: 'tab-check', file: 'check', title: 'check', busy: 'Checking the dump…' },
];

class LineView {
  constructor(scroller) {
    this.scroller = scroller;
    this.spacer = scroller.querySelector('.spacer-v');
    this.pre = scroller.querySelector('.lines');
    this.bytes = new Uint8Array(0);
    this.starts = new Uint32Array([0]);
    this.maxHeight = 8e6;  // browsers cap an element's height
    this.queued = false;
    this.top = 0;  // the first line on screen, with its fraction
    this.setTop = -1;  // the scrollTop this view last set itself
    this.mark = null;  // { line, from, to }: a found text, highlighted
    scroller.addEventListener('scroll', () => this.onScroll());
    scroller.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
    scroller.addEventListener('keydown', (e) => this.onKey(e));
    new ResizeObserver(() => this.schedule()).observe(scroller);
  }
  get count() {
    return this.starts.length - 1;
  }
  lineHeight() {
    return parseFloat(getComputedStyle(this.pre).lineHeight) || 18;
  }
  /// Past the browsers' height cap, the scroll bar only stands for a fraction
  /// of the listing, and this view moves by lines itself.
  get scaled() {
    return this.count * this.lineHeight() > this.maxHeight;
  }
  pageLines() {
    return Math.max(1, Math.floor((this.scroller.clientHeight || 600) / this.lineHeight()) - 1);
  }
  maxTop() {
    return Math.max(0, this.count + 3 - (this.scroller.clientHeight || 600) / this.lineHeight());
  }
  set(bytes, starts) {
    this.bytes = bytes;
    this.starts = starts;
    this.mark = null;
    this.top = 0;
    this.scroller.scrollTop = 0;
    this.scroller.scrollLeft = 0;
    this.render();
  }
  line(i) {
    let end = this.starts[i + 1];
    if (end > this.starts[i] && this.bytes[end - 1] === 10) --end;
    return text(this.bytes, this.starts[i], end);
  }
  /// Puts `line` (from 0) on screen, a few lines from the top.
  goTo(line, mark = null) {
    this.mark = mark;
    const shown = (this.scroller.clientHeight || 600) / this.lineHeight();
    if (line < this.top || line >= this.top + shown - 1 || mark === null) this.scrollToLine(Math.max(0, line - 3));
    else this.render();
  }
  scrollToLine(top) {
    this.top = Math.min(this.maxTop(), Math.max(0, top));
    if (this.scaled) {
      const room = this.scroller.scrollHeight - this.scroller.clientHeight;
      this.setTop = Math.round((this.top / Math.max(1, this.maxTop())) * room);
      this.scroller.scrollTop = this.setTop;
    } else {
      this.setTop = Math.round(this.top * this.lineHeight());
      this.scroller.scrollTop = this.setTop;
    }
    this.render();
  }
  onScroll() {
    const st = this.scroller.scrollTop;
    if (Math.abs(st - this.setTop) > 1) {
      // Moved by the scroll bar or the browser: the position follows it.
      const room = Math.max(1, this.scroller.scrollHeight - this.scroller.clientHeight);
      this.top = this.scaled ? (st / room) * this.maxTop() : st / this.lineHeight();
      this.setTop = -1;
    }
    this.schedule();
  }
  onWheel(e) {
    if (!this.scaled || e.ctrlKey) return;
    const dy = e.deltaMode === 1 ? e.deltaY : e.deltaMode === 2 ? e.deltaY * this.pageLines() : e.deltaY / this.lineHeight();
    if (dy === 0) return;
    e.preventDefault();
    if (e.deltaX) this.scroller.scrollLeft += e.deltaX;
    this.scrollToLine(this.top + dy);
  }
  onKey(e) {
    if (!this.scaled || e.altKey || e.ctrlKey || e.metaKey) return;
    const page = this.pageLines();
    const to = {
      ArrowDown: this.top + 1,
      ArrowUp: this.top - 1,
      PageDown: this.top + page,
      PageUp: this.top - page,
      ' ': this.top + (e.shiftKey ? -page : page),
      Home: 0,
      End: this.maxTop(),
    }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    this.scrollToLine(Math.round(to));
  }
  schedule() {
    if (this.queued) return;
    this.queued = true;
    requestAnimationFrame(() => {
      this.queued = false;
      this.render();
    });
  }
  render() {
    const lh = this.lineHeight();
    const total = this.count * lh;
    const scaled = total > this.maxHeight;
    this.spacer.style.height = (scaled ? this.maxHeight : total) + 3 * lh + 'px';
    const view = this.scroller.clientHeight || 600;
    const shown = Math.ceil(view / lh) + 2;
    if (!scaled) this.top = this.scroller.scrollTop / lh;
    const first = Math.max(0, Math.min(Math.floor(this.top), this.count - 1));
    const y = scaled ? this.scroller.scrollTop - (this.top - first) * lh : first * lh;
    const last = Math.min(this.count, first + shown);
    this.pre.textContent = '';
    const lines = [];
    const mark = this.mark;
    for (let i = first; i < last; ++i) {
      if (mark && mark.line === i) {
        const l = this.line(i);
        this.pre.append(lines.join('\n') + (lines.length ? '\n' : '') + l.slice(0, mark.from));
        const m = document.createElement('mark');
        m.textContent = l.slice(mark.from, mark.to);
        this.pre.append(m, l.slice(mark.to));
        lines.length = 0;
        lines.push('');
      } else {
        lines.push(this.line(i));
      }
    }
    this.pre.append(lines.join('\n'));
    this.pre.style.top = Math.max(0, y) + 'px';
    this.pre.dataset.first = String(first);
  }
}

// Search and go to line: find-in-page cannot see lines not drawn, so the
// listing's own bytes are searched, a slice at a time to keep the window
// answering.

const finder = {
  query: null,  // the bytes searched for, lower case
  matches: new Uint32Array(1024),
  count: 0,
  done: true,
  current: -1,
  job: 0,
};

function lowerAscii(b) {
  return b >= 65 && b <= 90 ? b + 32 : b;
}

function findStart() {
  const job = ++finder.job;
  const q = new TextEncoder().encode($('find-text').value).map(lowerAscii);
  finder.query = q.length ? q : null;
  finder.count = 0;
  finder.current = -1;
  finder.done = !finder.query;
  const bytes = listingView.bytes;
  // The previous search's match is no match of this one.
  if (listingView.mark) {
    listingView.mark = null;
    listingView.render();
  }
  if (!finder.query) {
    showFindCount();
    return;
  }
  const first = q[0];
  const upper = first >= 97 && first <= 122 ? first - 32 : first;
  let at = 0;
  const slice = 1 << 20;
  const step = () => {
    if (job !== finder.job) return;
    const end = Math.min(bytes.length, at + slice);
    for (let i = at; i < end; ++i) {
      const b = bytes[i];
      if (b !== first && b !== upper) continue;
      let k = 1;
      while (k < q.length && i + k < bytes.length && lowerAscii(bytes[i + k]) === q[k]) ++k;
      if (k < q.length) continue;
      if (finder.count === finder.matches.length) {
        const grown = new Uint32Array(finder.matches.length * 2);
        grown.set(finder.matches);
        finder.matches = grown;
      }
      finder.matches[finder.count++] = i;
      i += q.length - 1;
    }
    at = end;
    if (finder.current < 0 && finder.count) findMove(1, true);
    if (at < bytes.length) {
      showFindCount();
      setTimeout(step, 0);
    } else {
      finder.done = true;
      showFindCount();
    }
  };
  step();
}

function showFindCount() {
  const c = $('find-count');
  if (!finder.query) c.textContent = '';
  else if (!finder.count) c.textContent = finder.done ? 'not found' : 'searching…';
  else c.textContent = `${finder.current + 1} of ${finder.count.toLocaleString('en')}${finder.done ? '' : '…'}`;
}

function lineOf(offset) {
  const starts = listingView.starts;
  let lo = 0;
  let hi = starts.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/// The match `step` away from the current one (from the top of the screen
/// for the first), highlighted and on screen.
function findMove(step, first = false) {
  if (!finder.count) return;
  if (finder.current < 0 || first) {
    const from = listingView.starts[Math.floor(listingView.top)] || 0;
    let i = 0;
    while (i < finder.count && finder.matches[i] < from) ++i;
    finder.current = step > 0 ? i % finder.count : (i - 1 + finder.count) % finder.count;
  } else {
    finder.current = (finder.current + step + finder.count) % finder.count;
  }
  const at = finder.matches[finder.current];
  const line = lineOf(at);
  const start = listingView.starts[line];
  // Characters, not bytes, where the line is shown as UTF-8.
  let end = listingView.starts[line + 1];
  if (end > start && listingView.bytes[end - 1] === 10) --end;
  const bytewise = listingView.line(line).length === end - start;
  const fromChar = bytewise ? at - start : text(listingView.bytes, start, at).length;
  const len = bytewise ? finder.query.length : text(listingView.bytes, at, at + finder.query.length).length;
  listingView.goTo(line, { line, from: fromChar, to: fromChar + len });
  showFindCount();
}

function goToLine() {
  const n = Math.floor(Number($('goto-line').value));
  if (!Number.isFinite(n) || n < 1 || !listingView.count) return;
  const line = Math.min(listingView.count, n) - 1;
  listingView.goTo(line, { line, from: 0, to: listingView.line(line).length });
}

let listingView = null;

const empty = () => listingView.set(new Uint8Array(0), new Uint32Array([0]));

/// A tab whose run's output is shown in the listing's view, with its search
/// and go to line: `tab` as for registerTab() but for its panel and drawing.
export function registerListingTab(tab) {
  registerTab({
    ...tab,
    panel: 'listing-panel',
    // Nothing of the previous listing stays while this one is made.
    begin: empty,
    render(result) {
      listingView.set(result.out, result.outLines);
      findStart();
    },
  });
}

export function initListing() {
  listingView = new LineView($('view'));
  for (const l of LISTINGS) registerListingTab(l);
  onDumpLoaded(empty);
  let findTimer = null;
  $('find-text').addEventListener('input', () => {
    clearTimeout(findTimer);
    findTimer = setTimeout(findStart, 250);
  });
  $('find-text').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (finder.job === 0 || finder.query === null || findTimer) {
        clearTimeout(findTimer);
        findTimer = null;
        findStart();
      } else {
        findMove(e.shiftKey ? -1 : 1);
      }
    } else if (e.key === 'Escape') {
      $('view').focus();
    }
  });
  $('find-next').addEventListener('click', () => findMove(1));
  $('find-prev').addEventListener('click', () => findMove(-1));
  $('goto').addEventListener('click', goToLine);
  $('goto-line').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') goToLine();
  });
  $('view').addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key === 'f') {
      e.preventDefault();
      $('find-text').focus();
      $('find-text').select();
    }
  });
}
