// axe-core (from npm) run inside the page as it stands: every rule of its
// default set, WCAG and best practice alike, on the whole document or on an
// open dialog. The page's own scripts never see it: it runs in an isolated
// world of the test.
'use strict';
const fs = require('fs');

const source = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/// The rules the page breaks right now, each as "rule-id: target, target…"
/// (an empty list when there are none).
async function axeViolations(page) {
  const world = page.mainFrame().isolatedRealm();
  const results = await world.evaluate(async (src) => {
    if (!window.axe) (0, eval)(src);
    // No preload: axe would fetch the style sheets again, which a page from
    // disk may not (the browser would log the refusal as the page's error).
    const r = await window.axe.run(document, { resultTypes: ['violations'], preload: false });
    return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 6).join(', ')}`);
  }, source);
  return results;
}

module.exports = { axeViolations };
