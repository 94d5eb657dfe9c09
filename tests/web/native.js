// The native program, the reference every page test compares with.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

/// Runs VEK on a copy of the dump under the same name, as a user would run
/// it in the dump's directory; for `m`, also the files it wrote there.
function runNative(vek, bytes, name, mode) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vek-native-'));
  fs.writeFileSync(path.join(dir, name), bytes);
  const r = spawnSync(path.resolve(vek), mode === '' ? [name] : [name, mode], { cwd: dir, maxBuffer: 1 << 30 });
  const files = fs.readdirSync(dir).filter((f) => f !== name).sort()
    .map((f) => ({ name: f, data: fs.readFileSync(path.join(dir, f)) }));
  fs.rmSync(dir, { recursive: true });
  return { out: r.stdout, err: r.stderr, code: r.status, files };
}

module.exports = { runNative };
