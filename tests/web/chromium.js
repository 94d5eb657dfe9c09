// Headless Chromium as a user has it: nothing that loosens what a page may do
// (a page opened from disk gets no more than it would in a user's browser).
// The flags here only quiet the browser itself or fit this machine.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

/// A browser with a scratch profile, removed again by close(). EXTRA: flags
/// a test needs, each with its reason where it asks for them.
async function launchChromium(extra = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vek-chromium-'));
  const args = [
    // No GPU on a test machine.
    '--disable-gpu',
    // No first-run pages, updates, sync or other traffic of the browser's own.
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ...extra,
  ];
  // Chromium's sandbox refuses to start as root (CI runs as root); it guards
  // the machine from the page, not what the page may do.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      fs.rmSync(profile, { recursive: true, force: true });
    }
  };
  return browser;
}

module.exports = { launchChromium };
