// What the page tests share: their command line, the page's address on
// disk, scratch folders, the tally of checks, the page's own errors, and the
// downloads a click starts, caught as files.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '../..');

/// NATIVE_VEK WEB_BUILD_DIR ARTEFACT_DIR [LARGE_DUMP] from the command line,
/// the artefact folder made; the usage and status 2 when one is missing.
function pageTestArgs(script, optional = '') {
  const [vek, webBuild, artefacts, large] = process.argv.slice(2);
  if (!vek || !webBuild || !artefacts) {
    console.error(`usage: node ${script} NATIVE_VEK WEB_BUILD_DIR ARTEFACT_DIR${optional}`);
    process.exit(2);
  }
  fs.mkdirSync(artefacts, { recursive: true });
  const pageUrl = 'file://' + path.resolve(webBuild, 'page/index.html');
  return { vek, webBuild, artefacts, large, pageUrl };
}

const scratchDir = (name) => fs.mkdtempSync(path.join(os.tmpdir(), `vek-${name}-`));

/// Counts the checks and keeps the text of each that failed.
function tally() {
  const t = {
    count: 0,
    failures: [],
    check(ok, what) {
      ++t.count;
      if (!ok) t.failures.push(what);
      return ok;
    },
  };
  return t;
}

const sameBytes = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;
const hex = (a) => Buffer.from(a).toString('hex');

/// The System Exclusive messages of a dump, found by their F0 and F7 here
/// rather than by the page's code.
function messagesOf(bytes) {
  const list = [];
  for (let i = 0; i < bytes.length; ++i) {
    if (bytes[i] !== 0xf0) continue;
    const end = bytes.indexOf(0xf7, i);
    list.push(bytes.subarray(i, end + 1));
    i = end;
  }
  return list;
}

/// The page's uncaught errors and its console's errors and warnings, as they
/// come; a console text that `ignore` matches is left out.
function pageErrors(page, ignore = null) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (ignore && ignore.test(m.text())) return;
    if (m.type() === 'error' || m.type() === 'warn') errors.push(m.text());
  });
  return errors;
}

/// Real downloads into `dir`, each under its own id. Returns
/// downloadOf(page, selector): clicks the element and gives the downloaded
/// file's name and bytes.
function catchDownloads(browser, dir) {
  const started = new Map();
  const done = new Map();
  const ready = (async () => {
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
    cdp.on('Browser.downloadWillBegin', (e) => started.set(e.guid, e.suggestedFilename));
    cdp.on('Browser.downloadProgress', (e) => {
      if (e.state === 'completed' || e.state === 'canceled') done.set(e.guid, e.state);
    });
  })();
  // Headless Chromium now and then drops a click's download without a word
  // (seen about once in five runs on a loaded machine), so a click that has
  // started nothing after ten seconds is made again.
  return async (page, selector) => {
    await ready;
    const before = new Set(started.keys());
    const deadline = Date.now() + 60000;
    for (let attempt = 1; ; ++attempt) {
      await page.click(selector);
      const retryAt = Date.now() + 10000;
      for (;;) {
        const fresh = [...started.keys()].filter((g) => !before.has(g));
        const guid = fresh.find((g) => done.has(g));
        if (guid) {
          if (done.get(guid) !== 'completed') throw new Error('download canceled: ' + selector);
          return { name: started.get(guid), data: fs.readFileSync(path.join(dir, guid)) };
        }
        if (Date.now() > deadline) {
          throw new Error(`no download from ${selector} after ${attempt} clicks (${fresh.length} started)`);
        }
        if (fresh.length === 0 && Date.now() > retryAt && attempt < 4) break;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
  };
}

module.exports = {
  root, pageTestArgs, scratchDir, tally, sameBytes, hex, messagesOf, pageErrors, catchDownloads,
};
