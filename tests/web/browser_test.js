// Loads the built page from disk in headless Chromium, gives it dumps through
// its file input, and checks what a user would see and download against the
// native program's output on the same files.
//   node browser_test.js NATIVE_VEK WEB_BUILD_DIR ARTEFACT_DIR [LARGE_DUMP]
// With a large dump (the 10 MB benchmark dump), also checks that the window
// stays responsive while the longest listing is made and that its end shows.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { runNative } = require('./native');
const { launchChromium } = require('./chromium');
const { axeViolations } = require('./axe');
const { root, pageTestArgs, scratchDir, tally, sameBytes, pageErrors, catchDownloads } = require('./harness');

const { vek, webBuild, artefacts, large, pageUrl } = pageTestArgs('browser_test.js', ' [LARGE_DUMP]');
const LISTING_TABS = ['', 'a', 'd', 's', 'q', 'c'];
const checks = tally();
const { check, failures } = checks;

const native = (bytes, name, mode) => runNative(vek, bytes, name, mode);
const lines = (buf) => {
  const s = Buffer.from(buf).toString('latin1');
  const l = s.split('\n');
  if (s.endsWith('\n')) l.pop();
  return l;
};

async function main() {
  const downloads = scratchDir('downloads');
  const browser = await launchChromium();
  try {
    await run(browser, downloads);
  } finally {
    await browser.close();
    fs.rmSync(downloads, { recursive: true, force: true });
  }
}

/// axe-core's findings on the page as it is now, each a failed check.
async function accessible(page, where) {
  const found = await axeViolations(page);
  check(found.length === 0, `axe-core on ${where}: ${found.join(' | ')}`);
}

async function run(browser, downloadDir) {
  const download = catchDownloads(browser, downloadDir);
  const page = await browser.newPage();
  // The test's own reading of the rolls' pixels draws Chromium's advice.
  const errors = pageErrors(page, /willReadFrequently/);
  await page.setViewport({ width: 1280, height: 900 });
  const downloadOf = (selector) => download(page, selector);

  async function give(file) {
    await (await page.$('#file')).uploadFile(file);
  }
  async function showTab(option, generationName) {
    await page.click(`#tabs button[data-option="${option}"]`);
    await page.waitForFunction(
      (o, n) => document.body.dataset.shown === o && document.body.dataset.busy === 'false' &&
        document.getElementById('fileinfo').textContent.startsWith(n),
      { timeout: 60000 }, option, generationName);
  }
  async function viewLines() {
    return page.$eval('#view .lines', (pre) => ({ first: Number(pre.dataset.first), text: pre.textContent }));
  }

  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready=true]');
  await accessible(page, 'the page before a dump');

  // --- The example dump, every listing tab.
  const examplePath = path.join(root, 'examples/example.syx');
  const example = fs.readFileSync(examplePath);
  await give(examplePath);
  await page.waitForFunction(() => document.body.dataset.shown === 'm' && document.body.dataset.busy === 'false', { timeout: 60000 });
  // The listing came from a worker, not from the window's fallback (which
  // would be silent): the page says so only once the worker has answered, and
  // the browser has the worker.
  const engine = await page.evaluate(() => [document.body.dataset.engine, document.getElementById('engine-kind').textContent]);
  const workers = page.workers().map((w) => w.url());
  check(engine[0] === 'worker' && engine[1] === '(in a worker)' && workers.length === 1 && workers[0].startsWith('blob:'),
    `the engine runs in a worker opened from disk: ${engine}, workers [${workers}]`);
  for (const option of LISTING_TABS) {
    const want = native(example, 'example.syx', option);
    const tag = `tab '${option}'`;
    await showTab(option, 'example.syx');
    const status = Number(await page.$eval('#status', (e) => e.dataset.status));
    check((status & 255) === want.code, `${tag}: status ${status}, native exit ${want.code}`);
    const listing = await downloadOf('#save-listing');
    check(sameBytes(listing.data, want.out), `${tag}: downloaded listing differs from the native output`);
    const suffix = { '': 'plain', a: 'all', d: 'dump', s: 'sc', q: 'qyt', c: 'check' }[option];
    check(listing.name === `example-${suffix}.txt`, `${tag}: listing file name ${listing.name}`);
    const messages = await downloadOf('#save-messages');
    check(sameBytes(messages.data, want.err), `${tag}: downloaded messages differ from the native ones`);
    // What is on screen: the first lines, then the last ones after scrolling.
    const wantLines = lines(want.out);
    let shown = await viewLines();
    let got = shown.text.split('\n');
    check(shown.first === 0 && got.length >= Math.min(20, wantLines.length) &&
      got.every((l, i) => l === wantLines[i]), `${tag}: the view's first lines differ from the listing`);
    await page.$eval('#view', (v) => { v.scrollTop = v.scrollHeight; });
    await page.waitForFunction((n) => Number(document.querySelector('#view .lines').dataset.first) > 0 || n < 40,
      { timeout: 5000 }, wantLines.length);
    shown = await viewLines();
    got = shown.text.split('\n');
    check(got.every((l, i) => l === wantLines[shown.first + i]) && shown.first + got.length === wantLines.length,
      `${tag}: the view's last lines differ from the listing`);
    // The messages as a terminal shows them: the progress counter's last value.
    const panel = await page.$eval('#messages', (e) => e.textContent);
    const lastInput = Buffer.from(want.err).toString('latin1').match(/\rinput = (\d+)(?![^]*\rinput = )/);
    check(panel.includes('*** VEK NORMAL END ***') && lastInput && panel.includes(`\ninput = ${lastInput[1]}\n`) && !panel.includes('\r'),
      `${tag}: messages panel: ${JSON.stringify(panel.slice(0, 200))}`);
    check(await page.$eval('#error', (e) => e.hidden), `${tag}: an error is shown for a normal end`);
    await accessible(page, tag);
  }
  // The check tab's summary: every block read whole and nothing wrong.
  await showTab('c', 'example.syx');
  const checkText = (await viewLines()).text;
  const blocks = Buffer.from(native(example, 'example.syx', '').err).toString('latin1').match(/TOTAL BLOCK COUNT = (\d+)/)[1];
  check(checkText === `${blocks} BLOCKS : 0 CHECK SUM ERROR(S), 0 BYTE COUNT ERROR(S), 0 DATA BYTE ERROR(S)`,
    `check tab: no summary line in ${JSON.stringify(checkText.slice(0, 300))}`);

  // --- MIDI files and piano rolls.
  const midi = native(example, 'example.syx', 'm');
  const noExport = Buffer.from(midi.err).toString('latin1').startsWith('USAGE');
  if (noExport) console.log('SKIPPED: MIDI downloads and piano rolls, as this build of vek has no MIDI export');
  // In the order the run wrote them, as its standard output lists them.
  const written = lines(midi.out).map((l) => l.slice(0, l.indexOf(' : ')));
  midi.files.sort((x, y) => written.indexOf(x.name) - written.indexOf(y.name));
  await showTab('m', 'example.syx');
  if (!noExport) await midiChecks(page, midi, downloadOf);
  await page.evaluate(() => window.scrollTo(0, 0));
  await accessible(page, 'the MIDI tab with its piano rolls');
  await page.screenshot({ path: path.join(artefacts, 'page-midi.png'), fullPage: true });
  await showTab('a', 'example.syx');
  await page.screenshot({ path: path.join(artefacts, 'page-listing.png') });

  // --- Damaged dumps: the error and the status are shown, the listing up to
  // the damage is there.
  const scratch = scratchDir('damaged');
  const badSum = Buffer.from(example);
  badSum[20] = (badSum[20] + 1) & 0x7f;  // a payload byte of block 1: its checksum no longer holds
  const secondHeader = Buffer.from(example);
  secondHeader[example.indexOf(0xf0, 1) + 1] = 0x44;  // the second message is not Yamaha's
  const exampleMidi = native(example, 'example.syx', 'm').files.find((f) => f.name.endsWith('.mid'));
  // Each with the error the page must show (whole, on its own line) and the
  // plain explanation beside it.
  const damaged = [
    { name: 'cut.syx', bytes: example.subarray(0, 1000), tab: '', explain: /cut short/ },
    { name: 'badhead.syx', bytes: Buffer.from(example).fill(0x55, 9, 10), tab: '',
      error: /^BLOCK 1 HEADER ERROR\(1\): 04 0A .{10}\n {25}: 04 0A( [0-9A-F]{2}){10}$/, explain: /header is damaged/ },
    // Control bytes among the header's characters (NUL, SO, backspace, carriage
    // return in place of "LM  "), which the library writes out as they are:
    // shown as pictures of themselves, the carriage return no return, so the
    // block number stays. Four of bytes 2 to 9 differ from their text.
    { name: 'controls.syx', bytes: Buffer.concat([example.subarray(0, 6), Buffer.from([0x00, 0x0e, 0x08, 0x0d]), example.subarray(10)]),
      tab: '', shown: 'BLOCK 1 HEADER ERROR(4): 04 0A \u2400\u240e\u2408\u240d0018SS\n' +
        '                         : 04 0A 00 0E 08 0D 30 30 31 38 53 53',
      panel: /\nBLOCK 1 HEADER ERROR\(4\): 04 0A \u2400\u240e\u2408\u240d0018SS\n/, explain: /header is damaged/ },
    { name: 'second-header.syx', bytes: secondHeader, tab: '', error: /^QY10 HEADER ERROR \( 1 \) : F0 44 [0-9A-F]{2} [0-9A-F]{2}$/,
      panel: /\ninput = 1\nQY10 HEADER ERROR/ },
    { name: 'empty.syx', bytes: Buffer.alloc(0), tab: '', explain: /file is empty/ },
    // On the MIDI tab, a run that wrote no file.
    { name: 'notqy10.syx', bytes: Buffer.from([0xf0, 0x43, 0x10, 0xf7]), tab: 'm', explain: /first one is not a QY10 bulk dump message/ },
    { name: 'picture.png', bytes: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]), tab: '', explain: /picture, not a QY10 bulk dump/ },
    { name: 'notes.txt', bytes: Buffer.from('Songs to keep:\n1. Blue\n'), tab: '', explain: /text file, not a QY10 bulk dump/ },
    { name: 'song.mid', bytes: exampleMidi ? exampleMidi.data : Buffer.from('MThd'), tab: '', explain: /Standard MIDI File/ },
    // No block: the check says 0 blocks, a problem whatever the status.
    { name: 'noblock.syx', bytes: Buffer.from([0xf0, 0x43, 0x00, 0x7e, 0xf7]), tab: 'c', normalEnd: true, anyStatus: true,
      explain: /holds no block/ },
    // The check reads to the end and reports; the run still ends normally.
    { name: 'badsum.syx', bytes: badSum, tab: 'c', normalEnd: true, explain: /checksum/ },
  ];
  for (const d of damaged) {
    const file = path.join(scratch, d.name);
    fs.writeFileSync(file, d.bytes);
    await give(file);
    await showTab(d.tab, d.name);
    const want = native(d.bytes, d.name, d.tab);
    const status = Number(await page.$eval('#status', (e) => e.dataset.status));
    const error = await page.$eval('#error', (e) => (e.hidden ? null : e.textContent));
    // The error is what follows the last progress count, whole (a block
    // header error has two lines).
    const afterProgress = Buffer.from(want.err).toString('latin1').split(/\rinput = \d+|\*\*\* VEK START \*\*\*/).pop();
    const lastMessage = d.normalEnd ? null : afterProgress.split('\n').filter((l) => l.trim() !== '').join('\n');
    check((d.anyStatus || want.code !== 0) && (status & 255) === want.code, `${d.name}: status ${status}, native exit ${want.code}`);
    if (d.shown) check(error === d.shown, `${d.name}: error shown ${JSON.stringify(error)}, not ${JSON.stringify(d.shown)}`);
    else check(error === lastMessage, `${d.name}: error shown ${JSON.stringify(error)}, native ${JSON.stringify(lastMessage)}`);
    if (d.error) check(d.error.test(error || ''), `${d.name}: error shown ${JSON.stringify(error)}`);
    const explained = await page.$eval('#explain', (e) => (e.hidden ? '' : e.textContent));
    if (d.explain) check(d.explain.test(explained), `${d.name}: explanation ${JSON.stringify(explained)}`);
    const statusShown = await page.$eval('#status', (e) => e.textContent);
    check(!/exit status|255/.test(statusShown), `${d.name}: status reads ${JSON.stringify(statusShown)}`);
    if (d.panel) {
      const panel = await page.$eval('#messages', (e) => e.textContent);
      check(d.panel.test(panel), `${d.name}: messages panel ${JSON.stringify(panel)}`);
    }
    if (d.name === 'badsum.syx') {
      const shown = await page.$eval('#view .lines', (e) => e.textContent);
      check(/^BLOCK 1 CHECK SUM ERROR \( [0-9A-F]{2}, expected [0-9A-F]{2} \)\n\d+ BLOCKS : 1 CHECK SUM ERROR\(S\), 0 BYTE COUNT ERROR\(S\), 0 DATA BYTE ERROR\(S\)$/.test(shown),
        `${d.name}: check tab shows ${JSON.stringify(shown)}`);
    }
    const listing = await downloadOf('#save-listing');
    check(sameBytes(listing.data, want.out), `${d.name}: listing differs from the native output`);
    if (d.name === 'picture.png') await page.screenshot({ path: path.join(artefacts, 'page-not-a-dump.png') });
    if (d.name === 'cut.syx') await page.screenshot({ path: path.join(artefacts, 'page-error.png') });
    // A long error line makes the messages scroll sideways.
    if (d.name === 'controls.syx') await accessible(page, 'a block header error');
  }
  fs.rmSync(scratch, { recursive: true });

  await keyboardAndNames(page, give, showTab, downloadOf, example);
  await searchEnds(page, give, showTab, example);

  // --- A phone-sized window: nothing sticks out sideways.
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await give(examplePath);
  await showTab('m', 'example.syx');
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(overflow <= 0, `phone window: the page is ${overflow}px wider than the window`);
  await page.screenshot({ path: path.join(artefacts, 'page-phone.png'), fullPage: true });
  // Every tab in sight, every control a touch target: a box by the label
  // that holds it, which takes its touch.
  const phone = await page.evaluate(() => ({
    tabs: [...document.querySelectorAll('#tabs button')].map((b) => {
      const r = b.getBoundingClientRect();
      return { text: b.textContent, left: r.left, right: r.right };
    }),
    small: [...document.querySelectorAll('button, select, input[type=number], input[type=checkbox], input[type=range]')].filter((b) => {
      const target = b.type === 'checkbox' && b.closest('label') ? b.closest('label') : b;
      const r = target.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && r.height < 44;
    }).map((b) => b.id || b.textContent),
    width: window.innerWidth,
  }));
  check(phone.tabs.every((t) => t.left >= 0 && t.right <= phone.width), `phone window: tabs off screen ${JSON.stringify(phone.tabs)}`);
  check(phone.small.length === 0, `phone window: targets under 44 px: ${phone.small.join(', ')}`);
  await accessible(page, 'the MIDI tab on a phone');
  await showTab('', 'example.syx');
  await page.screenshot({ path: path.join(artefacts, 'page-phone-listing.png') });
  await accessible(page, 'the plain listing on a phone');
  await narrowHeadings(page, give, showTab);

  if (large) await largeDump(page, give, showTab, viewLines, downloadOf);
  check(errors.length === 0, 'page errors: ' + errors.join(' | '));
  await page.close();
  await otherWaysIn(browser);
}

/// The search works a slice of the listing at a time (a megabyte): a match
/// across the end of the first slice and one that ends with it are counted,
/// and so is a match on the listing's last line (which has no newline), with
/// the count shown and the match marked on its line.
async function searchEnds(page, give, showTab, example) {
  const SLICE = 1 << 20;
  const dir = scratchDir('search');
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // The count as the page's search means it: ASCII letters in either case,
  // a match taken up to its end before the next is looked for.
  const countIn = (text, term) => {
    const low = text.replace(/[A-Z]/g, (c) => c.toLowerCase());
    const t = term.replace(/[A-Z]/g, (c) => c.toLowerCase());
    let n = 0;
    for (let i = low.indexOf(t); i >= 0; i = low.indexOf(t, i + t.length)) ++n;
    return n;
  };
  const search = async (term) => {
    await page.$eval('#find-text', (e, t) => {
      e.value = t;
      e.dispatchEvent(new Event('input'));
    }, term);
    await page.focus('#find-text');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !/…|searching/.test(document.getElementById('find-count').textContent), { timeout: 30000 });
    await settle();
  };
  const shown = () => page.evaluate(() => {
    const pre = document.querySelector('#view .lines');
    const mark = pre.querySelector('mark');
    // The line the mark is on: the newlines drawn before it.
    const nodes = [...pre.childNodes];
    const before = mark ? nodes.slice(0, nodes.indexOf(mark)).map((n) => n.textContent).join('').split('\n').length - 1 : -1;
    return { count: document.getElementById('find-count').textContent, mark: mark && mark.textContent, line: Number(pre.dataset.first) + before };
  });

  // Forty copies of the example: a hex dump of 1.4 MB, two slices.
  const name = 'forty.syx';
  const bytes = Buffer.concat(Array(40).fill(example));
  fs.writeFileSync(path.join(dir, name), bytes);
  const text = Buffer.from(native(bytes, name, 'd').out).toString('latin1');
  const lineStart = text.lastIndexOf('\n', SLICE - 1) + 1;
  const lineEnd = text.indexOf('\n', SLICE);
  if (!(text.length > SLICE && lineStart < SLICE - 1 && lineEnd > SLICE + 2)) throw new Error('the hex dump no longer has a line across the first slice\'s end');
  const lineNo = text.slice(0, lineStart).split('\n').length - 1;
  await give(path.join(dir, name));
  await showTab('d', name);
  for (const [what, term] of [['across the end of a slice', text.slice(lineStart, SLICE + 2)], ['ending with a slice', text.slice(lineStart, SLICE)]]) {
    await search(term);
    const got = await shown();
    const want = countIn(text, term);
    check(want === 1 && got.count === '1 of 1' && got.mark === term && got.line === lineNo,
      `search, a match ${what}: ${JSON.stringify(got)}, ${want} in the listing on line ${lineNo + 1}`);
  }

  // The plain listing's last line: its rule of "=", no newline after it;
  // Previous from the first match goes round to the last.
  await give(path.join(root, 'examples/example.syx'));
  await showTab('', 'example.syx');
  const plain = Buffer.from(native(example, 'example.syx', '').out).toString('latin1');
  const lastLine = plain.slice(plain.lastIndexOf('\n') + 1);
  const lastNo = plain.split('\n').length - 1;
  const many = countIn(plain, lastLine);
  await search(lastLine);
  await page.click('#find-prev');
  await settle();
  const got = await shown();
  check(/^=+$/.test(lastLine) && many > 1 && got.count === `${many} of ${many}` && got.mark === lastLine && got.line === lastNo,
    `search, a match on the last line (${lastNo + 1}): ${JSON.stringify(got)}, ${many} in the listing`);
  await page.$eval('#find-text', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
  fs.rmSync(dir, { recursive: true });
}

/// At 320 px, the narrowest phone: every track heading of the example's
/// files whole (wrapped, not cut), and above its roll.
async function narrowHeadings(page, give, showTab) {
  await page.setViewport({ width: 320, height: 640, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await give(path.join(root, 'examples/example.syx'));
  await showTab('m', 'example.syx');
  await page.waitForFunction(() => [...document.querySelectorAll('.midi-file[data-open=true]')].every((f) => f.dataset.ready === 'true'),
    { timeout: 20000 });
  const cut = [];
  let seen = 0;
  const areas = await page.$$eval('.midi-file[data-open=true] .roll-tracks', (a) => a.map((x) => [x.getBoundingClientRect().top + window.scrollY, x.offsetHeight]));
  for (const [top, height] of areas) {
    for (let y = 0; y < height; y += 300) {
      await page.evaluate((t) => window.scrollTo(0, t), top + y);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const found = await page.$$eval('.track', (tracks) => tracks.map((t) => {
        const h = t.querySelector('h3');
        const roll = t.querySelector('.roll-host').getBoundingClientRect();
        return { text: h.textContent, top: t.style.top, wide: h.scrollWidth - h.clientWidth, tall: h.scrollHeight - h.clientHeight,
          over: h.getBoundingClientRect().bottom - roll.top, ellipsis: getComputedStyle(h).textOverflow };
      }));
      for (const f of found) {
        ++seen;
        if (f.wide > 0 || f.tall > 0 || f.over > 0.5 || f.ellipsis === 'ellipsis') cut.push(JSON.stringify(f));
      }
    }
  }
  check(seen > 0 && cut.length === 0, `320 px: ${seen} track headings seen, cut: ${[...new Set(cut)].join(' ')}`);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(artefacts, 'page-320.png'), fullPage: true });
}

/// The tab list as one Tab stop with arrows, Home and End; the labels and
/// live regions; names shown as UTF-8; two files dropped.
async function keyboardAndNames(page, give, showTab, downloadOf, example) {
  await give(path.join(root, 'examples/example.syx'));
  await showTab('', 'example.syx');
  const tabState = () => page.evaluate(() => ({
    selected: document.querySelector('#tabs [aria-selected=true]').dataset.option,
    stops: [...document.querySelectorAll('#tabs button')].filter((b) => b.tabIndex === 0).length,
    focused: document.activeElement.dataset ? document.activeElement.dataset.option : undefined,
  }));
  await page.focus('#tabs button[aria-selected=true]');
  // The last tab, whichever tabs the page has after the listings.
  const last = await page.$$eval('#tabs [role=tab]', (tabs) => tabs[tabs.length - 1].dataset.option);
  for (const [key, want] of [['End', last], ['Home', 'm'], ['ArrowLeft', last], ['ArrowRight', 'm'], ['ArrowRight', ''], ['ArrowRight', 'a']]) {
    await page.keyboard.press(key);
    const t = await tabState();
    check(t.selected === want && t.focused === want && t.stops === 1, `tabs: ${key} gives ${JSON.stringify(t)}, not '${want}'`);
  }
  await page.keyboard.press('Tab');
  check((await page.evaluate(() => document.activeElement.getAttribute('role'))) !== 'tab', 'tabs: Tab stays in the tab list');
  await showTab('a', 'example.syx');
  const a11y = await page.evaluate(() => {
    const tabs = [...document.querySelectorAll('#tabs [role=tab]')];
    const panels = tabs.map((t) => document.getElementById(t.getAttribute('aria-controls')));
    const view = document.getElementById('view');
    view.focus();
    const ring = getComputedStyle(view).outlineStyle;
    return {
      controls: panels.every((p) => p && p.getAttribute('role') === 'tabpanel'),
      labelled: document.getElementById(document.getElementById('listing-panel').getAttribute('aria-labelledby')).dataset.option,
      labels: [document.getElementById('tabs').getAttribute('aria-label'), view.getAttribute('aria-label')],
      live: ['status', 'device-live'].map((id) => document.getElementById(id).getAttribute('aria-live') ||
        document.getElementById(id).getAttribute('role')),
      error: document.getElementById('error').getAttribute('role'),
      ring,
      // The page's own buttons, shown or not, each with a name of its own
      // (a file's Play and Download are told apart by the file's row, the
      // dialog's buttons are named for each question).
      names: [...document.querySelectorAll('button')].filter((b) => !b.closest('#midi-files, dialog'))
        .map((b) => b.getAttribute('aria-label') || b.textContent.trim()),
    };
  });
  const twice = a11y.names.filter((n, i) => a11y.names.indexOf(n) !== i);
  check(twice.length === 0, `buttons sharing a name: ${twice.join(', ')}`);
  check(a11y.controls, 'tabs: aria-controls does not name a tab panel');
  check(a11y.labelled === 'a', `the listing panel is labelled by tab '${a11y.labelled}'`);
  check(a11y.labels[0] && a11y.labels[1] && a11y.labels[0] !== a11y.labels[1], `labels ${a11y.labels}`);
  check(a11y.live.every((v) => v === 'polite' || v === 'status') && a11y.error === 'alert', `live regions ${a11y.live} ${a11y.error}`);
  check(a11y.ring !== 'none', 'no focus ring on the listing');

  // A search that finds nothing leaves nothing highlighted, whatever the
  // search before it found.
  const search = async (term) => {
    // As typed: the field's input event, then Enter.
    await page.$eval('#find-text', (e, t) => {
      e.value = t;
      e.dispatchEvent(new Event('input'));
    }, term);
    await page.focus('#find-text');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !/…|searching/.test(document.getElementById('find-count').textContent), { timeout: 10000 });
    return page.evaluate(() => ({
      count: document.getElementById('find-count').textContent,
      marks: [...document.querySelectorAll('#view .lines mark')].map((m) => m.textContent),
    }));
  };
  const found = await search('INPUT FILE NAME');
  check(found.count === '1 of 1' && found.marks.join() === 'INPUT FILE NAME', `search: ${JSON.stringify(found)}`);
  const nothing = await search('no such text');
  check(nothing.count === 'not found' && nothing.marks.length === 0, `a search that finds nothing: ${JSON.stringify(nothing)}`);
  await page.$eval('#find-text', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });

  // A name beyond ASCII: shown as UTF-8; the listing's bytes stay the native ones.
  const name = 'Mein Lied – ü.syx';
  const dir = scratchDir('names');
  fs.writeFileSync(path.join(dir, name), example);
  await give(path.join(dir, name));
  await showTab('', name);
  const want = native(example, name, '');
  const nameLine = Buffer.from(want.out).toString('utf8').split('\n').find((l) => l.includes('INPUT FILE NAME'));
  check(nameLine.includes(name), 'the native listing names the file in UTF-8');
  const viewText = await page.$eval('#view .lines', (e) => e.textContent);
  check(viewText.split('\n').includes(nameLine), `UTF-8 name: the view shows ${JSON.stringify(viewText.split('\n').find((l) => l.includes('INPUT FILE NAME')))}`);
  const panel = await page.$eval('#messages', (e) => e.textContent);
  const fileinfo = await page.$eval('#fileinfo', (e) => e.textContent);
  check(fileinfo.startsWith(name + ' · '), `UTF-8 name: file line ${fileinfo}`);
  check(!/Ã|â/.test(panel + viewText), 'UTF-8 name: Latin-1 shown');
  const listing = await downloadOf('#save-listing');
  check(sameBytes(listing.data, want.out), 'UTF-8 name: the downloaded listing differs from the native bytes');
  await showTab('m', name);
  const offered = await page.$$eval('#midi-files [data-download]', (b) => b.map((e) => e.dataset.download));
  const wrote = native(example, name, 'm').files.map((f) => f.name);
  check(offered.slice().sort().join('|') === wrote.slice().sort().join('|'), `UTF-8 name: MIDI files ${offered}`);
  const summary = await page.$eval('#midi-summary', (e) => e.textContent);
  check(summary.includes('Mein Lied – ü') && !/Ã|â/.test(summary), 'UTF-8 name: the MIDI summary');
  fs.rmSync(dir, { recursive: true });

  // Two files dropped: the first is taken, and the page says so.
  await page.evaluate((bytes) => {
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(bytes)], 'first.syx'));
    dt.items.add(new File([Uint8Array.from(bytes)], 'second.syx'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [...example]);
  await showTab('m', 'first.syx');
  const notice = await page.$eval('#notice', (e) => (e.hidden ? '' : e.textContent));
  check(/2 files were given: only the first, first\.syx, is opened/.test(notice), `two files dropped: ${JSON.stringify(notice)}`);
}

/// From a static server, a dump dropped on the page, and a browser that
/// gives the page no worker: the plain listing is the same each time.
async function otherWaysIn(browser) {
  const http = require('http');
  const pageDir = path.resolve(webBuild, 'page');
  const server = http.createServer((req, res) => {
    const file = path.join(pageDir, path.normalize(decodeURIComponent(req.url.split('?')[0])).replace(/^\/+/, '') || 'index.html');
    if (!file.startsWith(pageDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    const type = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' }[path.extname(file)] || 'application/octet-stream';
    res.writeHead(200, { 'content-type': type }).end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const example = fs.readFileSync(path.join(root, 'examples/example.syx'));
  const want = native(example, 'dropped.syx', '');
  try {
    for (const way of [
      { url: `http://127.0.0.1:${server.address().port}/index.html`, worker: true, engine: '(in a worker)' },
      { url: pageUrl, worker: false, engine: '(in this window)' },
    ]) {
      const page = await browser.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      if (!way.worker) await page.evaluateOnNewDocument(() => { delete window.Worker; });
      await page.goto(way.url);
      await page.waitForSelector('body[data-ready=true]');
      const tag = `${way.url.slice(0, 4)} ${way.engine}`;
      await page.click('#tabs button[data-option=""]');
      await page.evaluate((bytes) => {
        const dt = new DataTransfer();
        dt.items.add(new File([Uint8Array.from(bytes)], 'dropped.syx'));
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      }, [...example]);
      await page.waitForFunction(() => document.body.dataset.shown === '' && document.body.dataset.busy === 'false', { timeout: 30000 });
      check((await page.$eval('#engine-kind', (e) => e.textContent)) === way.engine, `${tag}: engine kind`);
      const text = await page.$eval('#view .lines', (e) => e.textContent);
      const wantLines = lines(want.out);
      check(text.split('\n').every((l, i) => l === wantLines[i]) && text.includes('INPUT FILE NAME : dropped.syx'),
        `${tag}: the dropped dump's listing differs`);
      check(errors.length === 0, `${tag}: page errors: ${errors.join(' | ')}`);
      await page.close();
    }
  } finally {
    server.close();
  }
}

async function midiChecks(page, midi, downloadOf) {
  const offered = await page.$$eval('#midi-files [data-download]', (b) => b.map((e) => e.dataset.download));
  check(offered.join() === midi.files.map((f) => f.name).join() && midi.files.length > 0,
    `MIDI files offered [${offered}], native wrote [${midi.files.map((f) => f.name)}]`);
  for (const f of midi.files) {
    if (!offered.includes(f.name)) continue;
    const got = await downloadOf(`#midi-files [data-download="${f.name}"]`);
    check(got.name === f.name && sameBytes(got.data, f.data), `MIDI download ${f.name} differs from the native file`);
  }
  if (midi.files.length) {
    const zip = await downloadOf('#save-zip');
    const zipPath = path.join(os.tmpdir(), `vek-test-${process.pid}.zip`);
    fs.writeFileSync(zipPath, zip.data);
    const py = spawnSync('python3', ['-c', `
import sys, zipfile, json, base64
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps([[i.filename, base64.b64encode(z.read(i)).decode()] for i in z.infolist()]))`, zipPath]);
    fs.rmSync(zipPath);
    if (py.error) {
      console.log('python3 not found: the archive is not unpacked');
    } else {
      const entries = py.status === 0 ? JSON.parse(py.stdout) : [];
      check(py.status === 0 && entries.length === midi.files.length &&
        entries.every(([n, b], i) => n === midi.files[i].name && sameBytes(Buffer.from(b, 'base64'), midi.files[i].data)),
        `the archive of all MIDI files does not hold the native files (${py.stderr})`);
    }
    // Every track of the open files is drawn, with notes where the file has
    // them: each file shown whole, then its tracks scrolled into sight.
    const rolls = [];
    const files = await page.$$eval('#midi-files .midi-file[data-open=true]', (d) => d.map((e) => e.dataset.file));
    for (const name of files) {
      const sel = `#midi-files .midi-file[data-file="${name}"]`;
      await page.waitForSelector(`${sel}[data-ready=true]`, { timeout: 20000 });
      await page.$$eval(`${sel} .roll-tools button`, (b) => b.find((x) => x.textContent === 'Whole file').click());
      const trackTops = await page.$eval(`${sel} .roll-tracks`, (a) => a.getBoundingClientRect().top + window.scrollY);
      const areaHeight = await page.$eval(`${sel} .roll-tracks`, (a) => a.offsetHeight);
      const seen = new Map();
      for (let y = 0; y < areaHeight; y += 400) {
        await page.evaluate((top) => window.scrollTo(0, top), trackTops + y);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const drawn = await page.$$eval(`${sel} .track`, (tracks) => tracks.map((t) => {
          const c = t.querySelector('canvas.roll');
          const ctx = c.getContext('2d');
          const d = ctx.getImageData(0, 0, c.width, c.height).data;
          let notePixels = 0;
          for (let i = 0; i < d.length; i += 4) {
            // The note colours are saturated; the grid and background are grey.
            const max = Math.max(d[i], d[i + 1], d[i + 2]);
            const min = Math.min(d[i], d[i + 1], d[i + 2]);
            if (max - min > 30) ++notePixels;
          }
          return { top: t.style.top, title: t.querySelector('h3').textContent, width: c.width, height: c.height, notePixels,
            label: c.getAttribute('aria-label') };
        }));
        for (const r of drawn) seen.set(r.top, r);
      }
      const facts = await page.$eval(`${sel} .facts`, (e) => e.textContent);
      const count = Number(facts.match(/(\d+) tracks?/)[1]);
      check(seen.size === count, `${name}: ${seen.size} tracks drawn, the file has ${count}`);
      rolls.push(...seen.values());
    }
    await page.evaluate(() => window.scrollTo(0, 0));
    // One zoom for all tracks of a file: in, the view holds fewer ticks; the
    // whole file, all of them.
    const song = `#midi-files .midi-file[data-file="${files[0]}"]`;
    const span = () => page.$eval(`${song} .roll-file`, (e) => [Number(e.dataset.firstTick), Number(e.dataset.lastTick)]);
    const press = (label) => page.$$eval(`${song} .roll-tools button`, (b, l) => b.find((x) => x.textContent === l || x.getAttribute('aria-label') === l).click(), label);
    const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const wholeSpan = await span();
    await press('Zoom in');
    await settle();
    const zoomed = await span();
    const widths = await page.$$eval(`${song} canvas.roll`, (c) => c.map((x) => x.style.width));
    check(zoomed[1] - zoomed[0] < wholeSpan[1] - wholeSpan[0] && new Set(widths).size === 1,
      `zoom in: ticks ${zoomed} against ${wholeSpan}, track widths ${widths}`);
    await press('Whole file');
    await settle();
    check((await span()).join() === wholeSpan.join(), 'the whole file again after zooming');
    for (const r of rolls) {
      check(/^Piano roll of .+: (\d+ notes? from bar \d+ to bar \d+|no notes)$/.test(r.label || ''), `piano roll text alternative ${JSON.stringify(r.label)}`);
    }
    check(rolls.length > 0, 'no piano roll drawn');
    for (const r of rolls) {
      const empty = / 0 notes$/.test(r.title);
      check(r.width > 0 && r.height > 0 && (empty ? r.notePixels === 0 : r.notePixels > 0),
        `piano roll "${r.title}": ${r.notePixels} note pixels`);
    }
  }
}

/// Past the browsers' height cap: keys and the wheel move by lines, so every
/// line is reached; go to line and the search see the lines not drawn.
async function longListing(page, wantLines, out) {
  const first = () => page.$eval('#view .lines', (e) => Number(e.dataset.first));
  const shownLines = () => page.$eval('#view .lines', (e) => e.textContent.split('\n'));
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const lh = await page.$eval('#view .lines', (e) => parseFloat(getComputedStyle(e).lineHeight));
  const pageLines = await page.$eval('#view', (v, h) => Math.floor(v.clientHeight / h) - 1, lh);
  await page.focus('#view');
  await page.keyboard.press('Home');
  await settle();
  check((await first()) === 0, 'long listing: Home does not reach the first line');
  // A table of keys and how many lines each moves.
  for (const [key, lines] of [['ArrowDown', 1], ['ArrowDown', 1], ['PageDown', pageLines], ['PageDown', pageLines],
    ['ArrowUp', -1], ['PageUp', -pageLines]]) {
    const before = await first();
    await page.keyboard.press(key);
    await settle();
    const after = await first();
    check(after - before === lines, `long listing: ${key} moved ${after - before} lines, not ${lines}`);
  }
  const before = await first();
  await page.mouse.move(300, 500);
  await page.mouse.wheel({ deltaY: lh * 5 });
  await page.waitForFunction((b) => Number(document.querySelector('#view .lines').dataset.first) !== b, { timeout: 3000 }, before).catch(() => {});
  check((await first()) - before === 5, `long listing: a wheel turn of five lines moved ${(await first()) - before}`);
  let got = await shownLines();
  let at = await first();
  check(got.every((l, i) => l === wantLines[at + i]), 'long listing: lines shown after the keys differ');
  await page.focus('#view');
  await page.keyboard.press('End');
  await settle();
  got = await shownLines();
  at = await first();
  check(at + got.length === wantLines.length && got.every((l, i) => l === wantLines[at + i]), 'long listing: End does not show the last line');
  // Go to line.
  const target = 1234567;
  await page.$eval('#goto-line', (e, n) => { e.value = String(n); }, target);
  await page.click('#goto');
  await settle();
  at = await first();
  got = await shownLines();
  const mark = await page.$eval('#view .lines mark', (m) => m.textContent).catch(() => null);
  check(at <= target - 1 && at + got.length > target - 1 && got[target - 1 - at] === wantLines[target - 1] && mark === wantLines[target - 1],
    `go to line ${target}: view from ${at}, marked ${JSON.stringify(mark)}`);
  // The search counts every match in the listing, and Next and Previous go
  // from one to the next.
  const term = '4239,36';
  const text = Buffer.from(out).toString('latin1');
  const where = [];
  for (let i = text.indexOf(term); i >= 0; i = text.indexOf(term, i + term.length)) where.push(i);
  const lineAt = (offset) => text.slice(0, offset).split('\n').length - 1;
  await page.$eval('#goto-line', (e) => { e.value = '1'; });
  await page.click('#goto');
  await page.type('#find-text', term);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !/…|searching/.test(document.getElementById('find-count').textContent) &&
    document.getElementById('find-count').textContent !== '', { timeout: 60000 });
  const count = await page.$eval('#find-count', (e) => e.textContent);
  check(count === `1 of ${where.length.toLocaleString('en')}`, `search: count ${JSON.stringify(count)}, ${where.length} in the listing`);
  for (const [button, index] of [['#find-next', 1], ['#find-next', 2], ['#find-prev', 1]]) {
    await page.click(button);
    await settle();
    const line = lineAt(where[index]);
    at = await first();
    got = await shownLines();
    const marked = await page.$eval('#view .lines mark', (m) => m.textContent).catch(() => null);
    check(marked === term && got[line - at] === wantLines[line], `search: ${button} to match ${index + 1} (line ${line + 1}), view from ${at}`);
  }
  await page.$eval('#find-text', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
}

async function largeDump(page, give, showTab, viewLines, downloadOf) {
  await page.setViewport({ width: 1280, height: 900 });
  const bytes = fs.readFileSync(large);
  const name = path.basename(large);
  const want = native(bytes, name, 'a');
  // A timer that should fire every 20 ms: its longest gap is how long the
  // window could not answer.
  await page.evaluate(() => {
    window.longestGap = 0;
    let last = performance.now();
    window.gapTimer = setInterval(() => {
      const now = performance.now();
      window.longestGap = Math.max(window.longestGap, now - last);
      last = now;
    }, 20);
  });
  const started = Date.now();
  await give(large);
  await page.waitForFunction((n) => document.getElementById('fileinfo').textContent.startsWith(n), {}, name);
  await showTab('a', name);
  const seconds = (Date.now() - started) / 1000;
  const gap = await page.evaluate(() => {
    clearInterval(window.gapTimer);
    return window.longestGap;
  });
  console.log(`large dump: ${bytes.length} bytes, listing ${want.out.length} bytes in ${seconds.toFixed(1)} s; longest pause ${gap.toFixed(0)} ms`);
  check(gap < 400, `large dump: the window did not answer for ${gap.toFixed(0)} ms`);
  const wantLines = lines(want.out);
  let shown = await viewLines();
  check(shown.first === 0 && shown.text.split('\n').every((l, i) => l === wantLines[i]), 'large dump: first lines differ');
  await page.$eval('#view', (v) => { v.scrollTop = v.scrollHeight; });
  await page.waitForFunction(() => Number(document.querySelector('#view .lines').dataset.first) > 0);
  shown = await viewLines();
  const got = shown.text.split('\n');
  check(shown.first + got.length === wantLines.length && got.every((l, i) => l === wantLines[shown.first + i]),
    `large dump: the last lines differ (view from line ${shown.first}, ${got.length} lines of ${wantLines.length})`);
  // Halfway down, a screenful of consecutive lines of the listing.
  await page.$eval('#view', (v) => { v.scrollTop = v.scrollHeight / 2; });
  await page.waitForFunction((f) => Number(document.querySelector('#view .lines').dataset.first) !== f, {}, shown.first);
  shown = await viewLines();
  check(shown.text.split('\n').every((l, i) => l === wantLines[shown.first + i]), 'large dump: the middle lines differ');
  await longListing(page, wantLines, want.out);
  const listing = await downloadOf('#save-listing');
  check(sameBytes(listing.data, want.out), 'large dump: downloaded listing differs');
  await page.screenshot({ path: path.join(artefacts, 'page-large.png') });
  // While the next tab is made, nothing of this one stays to be mistaken for it.
  await page.click('#tabs button[data-option="d"]');
  await page.waitForFunction(() => document.body.dataset.busy === 'true', { timeout: 5000 });
  const during = await page.evaluate(() => ({
    lines: document.querySelector('#view .lines').textContent,
    messages: document.getElementById('messages').textContent,
    listing: document.getElementById('save-listing').disabled,
    messagesButton: document.getElementById('save-messages').disabled,
    error: document.getElementById('error').hidden,
    status: document.getElementById('status').textContent,
  }));
  check(during.lines === '' && during.messages === '' && during.listing && during.messagesButton && during.error &&
    during.status === 'Making the hex dump…', `while the hex dump is made: ${JSON.stringify(during).slice(0, 300)}`);
  await showTab('d', name);
  await largeMidi(page, showTab, bytes, name);
}

/// The length in ticks of a MIDI file: its longest track's deltas summed.
function smfLength(data) {
  let pos = 8 + data.readUInt32BE(4);
  let longest = 0;
  while (pos + 8 <= data.length) {
    const end = pos + 8 + data.readUInt32BE(pos + 4);
    let p = pos + 8;
    let tick = 0;
    let running = 0;
    const vlq = () => {
      let v = 0;
      for (;;) {
        const b = data[p++];
        v = v * 128 + (b & 0x7f);
        if (b < 0x80) return v;
      }
    };
    while (p < end) {
      tick += vlq();
      let st = data[p];
      if (st >= 0x80) ++p;
      else st = running;
      if (st === 0xff || st === 0xf0 || st === 0xf7) {
        if (st === 0xff) ++p;
        const n = vlq();  // read before p moves on
        p += n;
      } else {
        running = st;
        p += (st & 0xe0) === 0xc0 ? 1 : 2;
      }
    }
    longest = Math.max(longest, tick);
    pos = end;
  }
  return longest;
}

/// The MIDI tab of the large dump: the window answers throughout, its long
/// song's roll keeps a bounded number of canvases however far it is
/// scrolled, and every track and the file's end are reachable.
async function largeMidi(page, showTab, bytes, name) {
  const midi = native(bytes, name, 'm');
  const song = midi.files.reduce((a, f) => (f.data.length > a.data.length ? f : a));
  const trackCount = song.data.readUInt16BE(10) - 1;
  await page.evaluate(() => {
    window.longestGap = 0;
    let last = performance.now();
    window.gapTimer = setInterval(() => {
      const now = performance.now();
      window.longestGap = Math.max(window.longestGap, now - last);
      last = now;
    }, 20);
  });
  await showTab('m', name);
  const sel = `#midi-files .midi-file[data-file="${song.name}"]`;
  await page.waitForSelector(`${sel}[data-ready=true]`, { timeout: 60000 });
  const gap = await page.evaluate(() => window.longestGap);
  console.log(`large dump, MIDI tab: ${midi.files.length} files, the longest ${trackCount} tracks; longest pause ${gap.toFixed(0)} ms`);
  // A quarter of a second is what a user notices; a busy machine's own
  // scheduling alone reaches 100 ms, work held in the window takes seconds.
  check(gap < 250, `large dump: the MIDI tab stopped the window for ${gap.toFixed(0)} ms`);
  // Down the whole song and back: canvases only for what is near the screen.
  const area = await page.$eval(`${sel} .roll-tracks`, (a) => ({ top: a.getBoundingClientRect().top + window.scrollY, height: a.offsetHeight }));
  let most = 0;
  let pixels = 0;
  for (let y = 0; y <= area.height; y += Math.max(2000, Math.floor(area.height / 60))) {
    await page.evaluate((t) => window.scrollTo(0, t), area.top + y);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const n = await page.evaluate(() => {
      const all = [...document.querySelectorAll('canvas')];
      return { count: all.length, pixels: all.reduce((a, c) => a + c.width * c.height, 0) };
    });
    most = Math.max(most, n.count);
    pixels = Math.max(pixels, n.pixels);
  }
  await page.evaluate((t) => window.scrollTo(0, t), area.top + area.height - 300);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const lastTop = await page.$$eval(`${sel} .track`, (t) => Math.max(...t.map((x) => parseFloat(x.style.top))));
  const boxes = await page.$$eval(`${sel} .track`, (t) => t.length);
  check(most < 120 && pixels < 80e6, `large dump roll: up to ${most} canvases, ${(pixels / 1e6).toFixed(1)} M pixels`);
  check(boxes > 0 && lastTop > area.height - 1000, `large dump roll: the last of ${trackCount} tracks not reached`);
  // Sideways to the end: the file's last tick is in sight.
  const length = smfLength(song.data);
  await page.$eval(`${sel} .roll-scroll`, (s) => { s.scrollLeft = s.scrollWidth; });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const lastTick = Number(await page.$eval(`${sel} .roll-file`, (e) => e.dataset.lastTick));
  check(lastTick >= length, `large dump roll: scrolled to the end, the view ends at tick ${lastTick} of ${length}`);
  await page.screenshot({ path: path.join(artefacts, 'page-large-midi.png') });
  await page.evaluate(() => clearInterval(window.gapTimer));
}

main().then(() => {
  for (const f of failures) console.error('FAIL ' + f);
  console.log(`${checks.count} browser checks, ${failures.length} failed; screenshots in ${artefacts}`);
  process.exit(failures.length ? 1 : 0);
}, (e) => {
  console.error(e);
  process.exit(1);
});
